// The host's timeline reaches a patch that has timeline endpoints: time signature, tempo,
// transport state and position, each only when the host gives it and the patch has the
// endpoint, in the endpoint's own layout, before the block renders anything, without an
// allocation or a wait on the audio thread.

#include "TestPlugin.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using namespace vesper;
    using test::RecordingPerformer;
    using test::TestPlugin;

    // The endpoints in description order take the handles 2 to 5 (1 is the audio input).
    // Time signature and transport state use int64 members where the runtime's own events
    // carry int32, so that every event must be converted to the endpoint's layout.
    enum Handle : uint32_t { timeSignatureHandle = 2, tempoHandle = 3, transportHandle = 4, positionHandle = 5 };

    const std::string allTimelineEndpoints =
        test::eventEndpoint ("timeSig", R"({ "type": "object", "class": "std::timeline::TimeSignature",
                                             "members": { "numerator": { "type": "int64" }, "denominator": { "type": "int64" } } })")
        + ", " + test::eventEndpoint ("tempo", R"({ "type": "object", "class": "std::timeline::Tempo",
                                                    "members": { "bpm": { "type": "float32" } } })")
        + ", " + test::eventEndpoint ("transport", R"({ "type": "object", "class": "std::timeline::TransportState",
                                                        "members": { "flags": { "type": "int64" } } })")
        + ", " + test::eventEndpoint ("position", R"({ "type": "object", "class": "std::timeline::Position",
                                                       "members": { "frameIndex": { "type": "int64" }, "quarterNote": { "type": "float64" },
                                                                    "barStartQuarterNote": { "type": "float64" } } })");

    /// A play head that gives a fixed position, or none.
    struct FakePlayHead  : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override     { return position; }
        juce::Optional<PositionInfo> position;
    };

    /// What one event should carry, as text, for comparing and printing.
    std::string describe (const RecordingPerformer::Event& e)
    {
        switch (e.handle)
        {
            case timeSignatureHandle:  return "time signature " + std::to_string (e.read<int64_t> (0)) + "/" + std::to_string (e.read<int64_t> (8));
            case tempoHandle:          return "tempo " + std::to_string (e.read<float> (0));
            case transportHandle:      return "transport " + std::to_string (e.read<int64_t> (0));
            case positionHandle:       return "position " + std::to_string (e.read<int64_t> (0)) + " " + std::to_string (e.read<double> (8))
                                              + " " + std::to_string (e.read<double> (16));
            default:                   return "handle " + std::to_string (e.handle);
        }
    }

    std::string describeTempo (float bpm)                        { return "tempo " + std::to_string (bpm); }
    std::string describePosition (int64_t f, double q, double b) { return "position " + std::to_string (f) + " " + std::to_string (q) + " " + std::to_string (b); }

    /// A processor over a stereo patch with these timeline endpoints, whose event sizes
    /// follow the handles (by default those of all four).
    std::unique_ptr<TestPlugin> makePlugin (const std::string& timelineEndpoints, std::vector<uint32_t> eventSizes = { 16, 4, 8, 24 })
    {
        auto plugin = std::make_unique<TestPlugin> (test::describeStereoPatch (timelineEndpoints, {}),
                                                    TestPlugin::createManifest ("Timeline", ""));

        for (size_t i = 0; i < eventSizes.size(); ++i)
            plugin->performer->eventSizes[i + 2] = eventSizes[i];

        plugin->prepareToPlay (44100.0, 512);
        return plugin;
    }

    /// Runs one block and returns the events the performer was given during it.
    std::vector<RecordingPerformer::Event> runBlock (TestPlugin& plugin, int64_t* allocations = nullptr)
    {
        auto& performer = *plugin.performer;
        performer.numEvents = 0;
        const auto blocksBefore = performer.blocksRendered;

        juce::AudioBuffer<float> buffer (2, 256);
        buffer.clear();
        juce::MidiBuffer midi;

        const auto before = test::getAllocationCountOfThisThread();
        plugin.processBlock (buffer, midi);

        if (allocations != nullptr)
            *allocations = test::getAllocationCountOfThisThread() - before;

        std::vector<RecordingPerformer::Event> events (performer.events.begin(),
                                                       performer.events.begin() + static_cast<std::ptrdiff_t> (performer.numEvents));

        // Every event arrived before the block's first piece rendered.
        for (auto& e : events)
            EXPECT_EQ (e.blocksBefore, blocksBefore) << describe (e);

        return events;
    }
}

TEST (TimelineEvents, EachFieldTheHostGivesReachesItsEndpointInItsLayoutWithoutAllocating)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    auto plugin = makePlugin (allTimelineEndpoints);
    ASSERT_TRUE (plugin->patch->getRenderer()->hasTimelineEndpoints);

    using Position = juce::AudioPlayHead::PositionInfo;

    struct Case
    {
        const char* name;
        std::function<void (Position&)> fill;
        std::vector<std::string> expected;
    };

    const Case cases[] =
    {
        { "nothing but the transport (stopped)", [] (Position&) {}, { "transport 0" } },
        { "playing",   [] (Position& p) { p.setIsPlaying (true); },   { "transport 1" } },
        { "recording", [] (Position& p) { p.setIsRecording (true); }, { "transport 2" } },
        { "looping",   [] (Position& p) { p.setIsLooping (true); },   { "transport 4" } },
        { "everything", [] (Position& p)
          {
              p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
              p.setBpm (133.5);
              p.setIsPlaying (true);
              p.setIsRecording (true);
              p.setIsLooping (true);
              p.setTimeInSamples (12345);
              p.setPpqPosition (17.25);
              p.setPpqPositionOfLastBarStart (16.0);
          },
          { "time signature 7/8", describeTempo (133.5f), "transport 7", describePosition (12345, 17.25, 16.0) } },
        { "a time signature alone", [] (Position& p) { p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 }); },
          { "time signature 3/4", "transport 0" } },
        { "a tempo alone", [] (Position& p) { p.setBpm (90.0); }, { describeTempo (90.0f), "transport 0" } },
        { "a time in samples without quarter notes", [] (Position& p) { p.setTimeInSamples (441000); },
          { "transport 0", describePosition (441000, 0.0, 0.0) } },
        { "quarter notes without a time in samples", [] (Position& p) { p.setPpqPosition (4.0); p.setPpqPositionOfLastBarStart (4.0); },
          { "transport 0" } },
    };

    FakePlayHead playHead;
    plugin->setPlayHead (&playHead);

    for (auto& c : cases)
    {
        Position position;
        c.fill (position);
        playHead.position = position;

        int64_t allocations = -1;
        const auto events = runBlock (*plugin, &allocations);

        std::vector<std::string> received;

        for (auto& e : events)
            received.push_back (describe (e));

        EXPECT_EQ (received, c.expected) << c.name;
        EXPECT_EQ (allocations, 0) << c.name;
    }

    plugin->setPlayHead (nullptr);
}

TEST (TimelineEvents, NoneWithoutAPlayHeadAPositionOrTheEndpoint)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    juce::AudioPlayHead::PositionInfo full;
    full.setTimeSignature (juce::AudioPlayHead::TimeSignature { 5, 4 });
    full.setBpm (120.0);
    full.setTimeInSamples (100);

    // A patch with a tempo endpoint only hears the tempo.
    {
        auto plugin = makePlugin (test::eventEndpoint ("tempo", R"({ "type": "object", "class": "Tempo", "members": { "bpm": { "type": "float32" } } })"),
                                  { 4 });
        FakePlayHead playHead;
        playHead.position = full;
        plugin->setPlayHead (&playHead);

        const auto events = runBlock (*plugin);
        ASSERT_EQ (events.size(), 1u);
        EXPECT_EQ (events[0].handle, 2u) << "the tempo endpoint comes first after the audio input";
        EXPECT_EQ (events[0].read<float> (0), 120.0f);
        plugin->setPlayHead (nullptr);
    }

    // A patch without timeline endpoints, a processor without a play head and a play head
    // without a position hear nothing.
    {
        auto plugin = makePlugin ({});
        FakePlayHead playHead;
        playHead.position = full;
        plugin->setPlayHead (&playHead);
        EXPECT_TRUE (runBlock (*plugin).empty()) << "no timeline endpoints";
        plugin->setPlayHead (nullptr);
    }

    {
        auto plugin = makePlugin (allTimelineEndpoints);
        EXPECT_TRUE (runBlock (*plugin).empty()) << "no play head";

        FakePlayHead playHead;
        plugin->setPlayHead (&playHead);
        EXPECT_TRUE (runBlock (*plugin).empty()) << "a play head without a position";
        plugin->setPlayHead (nullptr);
    }
}

// The audio thread never waits to write an event: a writer holding the FIFO's lock, or a full
// FIFO, costs the block its timeline events and nothing else.
TEST (TimelineEvents, ABusyOrFullInputFIFODropsThemWithoutWaiting)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    auto plugin = makePlugin (allTimelineEndpoints);

    FakePlayHead playHead;
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (100.0);
    playHead.position = position;
    plugin->setPlayHead (&playHead);

    auto& fifo = plugin->patch->getRenderer()->performer->inputFIFO;

    // Another thread is writing: the block must end without the lock.
    fifo.lockWriter();
    auto block = std::async (std::launch::async, [&] { return runBlock (*plugin); });
    const auto finished = block.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    fifo.unlockWriter();
    EXPECT_TRUE (finished) << "the block waited for the input FIFO's writer lock";
    EXPECT_TRUE (block.get().empty());

    // The FIFO is full of other events: they are all delivered, the timeline's are dropped.
    auto& performer = *plugin->patch->getRenderer()->performer;
    auto tempo = value::createObject ("Tempo", "bpm", 1.0f);
    size_t queued = 0;

    while (performer.postEvent (tempoHandle, tempo, 0))
        ++queued;

    ASSERT_GT (queued, 0u);
    const auto events = runBlock (*plugin);
    ASSERT_EQ (events.size(), queued);

    for (auto& e : events)
        EXPECT_EQ (e.read<float> (0), 1.0f) << describe (e);

    // With room again, the next block carries them.
    const auto next = runBlock (*plugin);
    ASSERT_EQ (next.size(), 2u);
    EXPECT_EQ (describe (next[0]), describeTempo (100.0f));
    plugin->setPlayHead (nullptr);
}
