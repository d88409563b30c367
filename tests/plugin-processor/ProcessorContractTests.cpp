// The processor's own answers to a host, called in-process where the external test host
// cannot look: names and MIDI abilities with and without a renderer, layouts, the status text,
// what construction leaves behind, what a reload tells the host, console events, when the
// patch is reloaded, the silent blocks, and the reports on the standard error stream.

#include "CapturedStream.h"
#include "ChunksAndPages.h"
#include "TestPlugin.h"
#include "common/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    using namespace vesper;

    /// The plug-in of the embedded patch, with its processor core.
    struct Instance
    {
        Instance()  : processor (createPluginFilter()), core (dynamic_cast<plugin::PluginCore*> (processor.get()))
        {
            if (core == nullptr)
                throw std::runtime_error ("The plug-in's processor is no PluginCore");
        }

        std::unique_ptr<juce::AudioProcessor> processor;
        plugin::PluginCore* core;
    };

    juce::AudioChannelSet channelSet (const std::string& name)
    {
        if (name == "mono")    return juce::AudioChannelSet::mono();
        if (name == "stereo")  return juce::AudioChannelSet::stereo();
        return juce::AudioChannelSet::disabled();
    }

    juce::AudioProcessor::BusesLayout makeLayout (const std::string& input, const std::string& output)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channelSet (input));
        layout.outputBuses.add (channelSet (output));
        return layout;
    }

    struct RecordingListener  : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override    { details.push_back (d); }

        std::vector<ChangeDetails> details;
    };
}

//==============================================================================
TEST (ProcessorContract, TakesStereoOrMonoInToStereoOrMonoOutButNeverADisabledBus)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    struct Case { const char* input; const char* output; bool accepted; };

    const Case cases[] =
    {
        { "stereo", "stereo", true },  { "mono", "stereo", true },  { "mono", "mono", true },
        { "stereo", "mono", false },   { "off", "stereo", false },  { "off", "mono", false },
        { "stereo", "off", false },    { "mono", "off", false },    { "off", "off", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (instance.core->isBusesLayoutSupported (makeLayout (c.input, c.output)), c.accepted) << c.input << " to " << c.output;
}

TEST (ProcessorContract, WithoutARendererItIsThePatchLoaderAndTakesMIDIAndAnyLayout)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    EXPECT_EQ (instance.processor->getName(), "Ostravel DSP TWL-II");
    EXPECT_FALSE (instance.processor->acceptsMidi());

    instance.core->patch->unload();
    ASSERT_EQ (instance.core->patch->getRenderer(), nullptr);

    EXPECT_EQ (instance.processor->getName(), "Vesper Patch Loader");
    EXPECT_TRUE (instance.processor->acceptsMidi());
    EXPECT_FALSE (instance.processor->producesMidi());
    EXPECT_TRUE (instance.core->isBusesLayoutSupported (makeLayout ("off", "off")));
}

TEST (ProcessorContract, AlternateDisplayNamesAreTheNameAndADescriptionThatIsNotEmpty)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    const auto names = instance.processor->getAlternateDisplayNames();
    ASSERT_EQ (names.size(), 2);
    EXPECT_EQ (names[0], "Ostravel DSP TWL-II");
    EXPECT_TRUE (names[1].startsWith ("A 16-bit digital reverb")) << names[1];

    test::TestPlugin undescribed (test::describeStereoPatch ({}, {}), test::TestPlugin::createManifest ("Plain", ""));
    EXPECT_EQ (undescribed.getAlternateDisplayNames(), juce::StringArray ("Plain"));
}

// An editor hears of a status only through a call posted to the message thread, which
// allocates: a status that changes nothing allocates nothing, so it cannot reach the editor.
TEST (ProcessorContract, StatusTextIsPassedOnOnlyWhenTextOrErrorFlagChanges)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    auto& core = *instance.core;

    struct Step { const char* text; bool isError; bool passedOn; };

    const Step steps[] =
    {
        { "Building", false, true },
        { "Building", false, false },
        { "Building", true,  true },
        { "Building", true,  false },
        { "Built",    true,  true },
        { "Built",    false, true },
    };

    for (auto& step : steps)
    {
        const auto before = test::getAllocationCountOfThisThread();
        core.setStatusMessage (step.text, step.isError);
        const auto allocations = test::getAllocationCountOfThisThread() - before;

        EXPECT_EQ (core.getStatus(), std::make_pair (std::string (step.text), step.isError)) << step.text << " " << step.isError;
        EXPECT_EQ (allocations > 0, step.passedOn) << step.text << " " << step.isError << ": " << allocations << " allocations";
    }

    // A patch's status is an error when any of its diagnostics is an error or internal error.
    using Type = DiagnosticMessage::Type;

    struct StatusCase { const char* name; std::vector<Type> types; bool isError; };

    const StatusCase statuses[] =
    {
        { "no diagnostics",   {},                               false },
        { "warnings only",    { Type::warning, Type::warning }, false },
        { "a note",           { Type::note },                   false },
        { "an error",         { Type::warning, Type::error },   true },
        { "an internal error", { Type::internalError },         true },
    };

    for (auto& c : statuses)
    {
        Patch::Status status;
        status.statusMessage = std::string ("Status with ") + c.name;

        for (auto type : c.types)
        {
            DiagnosticMessage message;
            message.description = "something";
            message.type = type;
            status.messages.add (message);
        }

        core.patch->statusChanged (status);
        EXPECT_EQ (core.getStatus(), std::make_pair (status.statusMessage, c.isError)) << c.name;
    }
}

TEST (ProcessorContract, AfterConstructionItHoldsThePatchsParametersLatencyAndPlaybackParameters)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    EXPECT_EQ (instance.core->parameters.size(), 6u);
    EXPECT_EQ (instance.processor->getParameters().size(), 6);
    EXPECT_EQ (instance.processor->getLatencySamples(), 0);
    EXPECT_TRUE (instance.core->patch->playbackParams == (Patch::PlaybackParams { 44100.0, 128, 2, 2 }));
}

TEST (ProcessorContract, AReloadTellsTheHostOfNewParameterObjectsOnceButNeitherStateNorProgramChange)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    RecordingListener listener;
    instance.processor->addListener (&listener);

    instance.processor->prepareToPlay (48000.0, 256);
    instance.processor->removeListener (&listener);

    // The new renderer's parameters are new objects, which the host hears of once, when the
    // renderer is in place. A reload is no edit: the host's project is not marked as changed.
    ASSERT_EQ (listener.details.size(), 1u);
    EXPECT_TRUE (listener.details.back().parameterInfoChanged);
    EXPECT_FALSE (listener.details.back().nonParameterStateChanged);
    EXPECT_FALSE (listener.details.back().programChanged);
    EXPECT_FALSE (listener.details.back().latencyChanged);
}

TEST (ProcessorContract, ConsoleEventsAreWrittenAsTheirTextWithNothingAdded)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    struct Case { const char* endpointID; value::Value value; std::string printed; };

    const Case cases[] =
    {
        { "console",  value::Value (int32_t (3)),       "3" },
        { "console",  value::Value (false),             "false" },
        { "console",  value::Value (int64_t (-7)),      "-7" },
        { "console",  value::Value (1.5f),              "1.500000" },
        { "console",  value::Value (0.25),              "0.250000" },
        { "console",  value::Value ("hello"),           "hello" },
        { "console",  value::createObject ("", "a", 1), "{\"a\": 1}" },
        { "levelOut", value::Value (int32_t (3)),       "" },
        { "Console",  value::Value (int32_t (3)),       "" },
    };

    for (auto& c : cases)
    {
        test::CapturedStream output (STDOUT_FILENO);
        instance.core->patch->handleOutputEvent (0, c.endpointID, c.value.getView());
        EXPECT_EQ (output.read(), c.printed) << c.endpointID << " " << c.printed;
    }
}

// The calls that the plug-in has the message thread make run inside the host's own event
// loop: one that throws must leave it running, with the error in the host's log, and a timer
// that throws goes on ticking.
TEST (ProcessorContract, AnExceptionInACallOnTheMessageThreadStaysOutOfTheHostsLoop)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;

    struct Case
    {
        const char* name;
        std::function<void (std::function<void()> throwing)> post;
    };

    messageloop::Timer timer;

    const Case cases[] =
    {
        { "posted by the runtime", [] (std::function<void()> throwing) { messageloop::postMessage (std::move (throwing)); } },
        { "posted by the shell", [] (std::function<void()> throwing) { plugin::callOnMessageThread (std::move (throwing)); } },
        { "a timer's tick", [&] (std::function<void()> throwing)
          {
              timer = messageloop::Timer (1, [throwing] { throwing(); return true; });
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::CapturedStream errors (STDERR_FILENO);
        auto calls = std::make_shared<std::atomic<int>> (0);

        c.post ([calls, name = std::string (c.name)]
        {
            ++*calls;
            throw std::runtime_error (name + " failed");
        });

        EXPECT_NO_THROW (EXPECT_TRUE (test::deliverUntil ([&] { return calls->load() >= (timer ? 2 : 1); })));
        timer.clear();
        EXPECT_NE (errors.read().find ("Ostravel DSP TWL-II: an error on the message thread: " + std::string (c.name) + " failed"),
                   std::string::npos);
    }
}

// A host may leave its standard error a pipe that nobody reads: a report made on the message
// thread is queued for the shared writer's thread, and the call returns without waiting for
// the pipe (which took half a second a report when each one made a writer of its own).
TEST (ProcessorContract, AReportOnTheMessageThreadNeverWaitsForAnErrorStreamThatNobodyReads)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    constexpr int numReports = 100;
    auto calls = std::make_shared<std::atomic<int>> (0);
    std::chrono::steady_clock::duration took {};

    {
        test::UnreadStream unread (STDERR_FILENO);
        const auto start = std::chrono::steady_clock::now();

        // All different, so that each one is written rather than counted.
        for (int i = 0; i < numReports; ++i)
            plugin::callOnMessageThread ([calls, i]
            {
                ++*calls;
                throw std::runtime_error ("call " + std::to_string (i) + " failed");
            });

        EXPECT_TRUE (test::deliverUntil ([&] { return calls->load() == numReports; }));
        took = std::chrono::steady_clock::now() - start;
    }

    EXPECT_LT (took, std::chrono::seconds (1)) << std::chrono::duration<double> (took).count() << " s";
}

// Every report of the shell goes through the shared writer, after the plug-in's name (but for
// an audio block's exception, whose line stands as it is), which writes the first of a run of
// the same report and counts the rest: the count arrives when its period
// ends, though nothing follows (a timer that throws at every tick would otherwise add a line
// a tick).
TEST (ProcessorContract, TheShellsErrorReportsAreWrittenOnceThenCountedWhileTheyRepeat)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    auto& patch = *instance.core->patch;

    struct Case
    {
        const char* name;
        std::string line;   // as it is written: after the plug-in's name, or as it stands
        std::function<int()> reportRepeatedly;  // returns how many times it reported
    };

    auto callTimes = [] (const std::function<void()>& report)
    {
        for (int i = 0; i < 5; ++i)
            report();

        return 5;
    };

    const Case cases[] =
    {
        { "an audio block's exception", "Exception thrown in audio process callback: boom", [&]
          {
              return callTimes ([&] { patch.reportAudioThreadError ("Exception thrown in audio process callback: boom"); });
          } },
        { "a view that failed to take a message", "Ostravel DSP TWL-II: a view threw while taking a message: boom", [&]
          {
              return callTimes ([&] { patch.reportViewFailure ("a view threw while taking a message: boom"); });
          } },
        { "a timer that throws at every tick", "Ostravel DSP TWL-II: an error on the message thread: tick failed", []
          {
              auto ticks = std::make_shared<std::atomic<int>> (0);
              messageloop::Timer timer (1, [ticks]() -> bool
              {
                  ++*ticks;
                  throw std::runtime_error ("tick failed");
              });

              EXPECT_TRUE (test::deliverUntil ([&] { return ticks->load() >= 5; }));
              timer.clear();
              return ticks->load();
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::CapturedStream errors (STDERR_FILENO);

        // The period runs out only once the repeats have stopped, so that one count holds them all.
        auto& console = ConsoleWriter::getShared();
        console.setRepeatSummaryPeriod (std::chrono::hours (1));
        const int reports = c.reportRepeatedly();
        console.setRepeatSummaryPeriod (std::chrono::milliseconds (1));

        const auto nameEnd = c.line.starts_with ("Ostravel") ? c.line.find (": ") + 2 : 0;
        const std::string count = c.line.substr (0, nameEnd) + "repeated " + std::to_string (reports - 1)
                                    + " more times: " + c.line.substr (nameEnd) + "\n";
        EXPECT_TRUE (errors.waitUntilCaptured (count));
        console.setRepeatSummaryPeriod (ConsoleWriter::defaultRepeatSummaryPeriod);
        EXPECT_EQ (errors.read(), c.line + "\n" + count);
    }
}

TEST (ProcessorContract, ReloadsOnlyWhenRateOrBlockSizeChangesAndStoresARateOfZero)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    {
        Instance instance;
        auto& patch = *instance.core->patch;
        const auto first = patch.getRenderer();

        instance.processor->prepareToPlay (44100.0, 128);
        EXPECT_EQ (patch.getRenderer(), first) << "the rate and block size the patch was built for";

        instance.processor->prepareToPlay (44100.0, 256);
        EXPECT_NE (patch.getRenderer(), first) << "a new block size alone";
        EXPECT_TRUE (patch.playbackParams == (Patch::PlaybackParams { 44100.0, 256, 2, 2 }));
    }

    // A layout applied before the host has set up processing comes with a rate of 0: stored,
    // and nothing is loaded until real values arrive.
    {
        Instance instance;
        auto& patch = *instance.core->patch;
        const auto first = patch.getRenderer();

        ASSERT_TRUE (instance.processor->setBusesLayout (makeLayout ("mono", "stereo")));
        EXPECT_TRUE (patch.playbackParams == (Patch::PlaybackParams { 0.0, 0, 2, 2 }));
        EXPECT_EQ (patch.getRenderer(), first);

        instance.processor->prepareToPlay (44100.0, 128);
        EXPECT_NE (patch.getRenderer(), first);
        EXPECT_TRUE (patch.getRenderer()->isPlayable());
    }
}

TEST (ProcessorContract, BlocksAreSilentWithoutMIDIWhenSuspendedWithoutARendererOrAfterABuildError)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct Case
    {
        const char* name;
        std::function<void (Instance&)> arrange;
    };

    const Case cases[] =
    {
        { "playing (the reference)", [] (Instance&) {} },
        { "suspended",               [] (Instance& i) { i.processor->suspendProcessing (true); } },
        { "without a renderer",      [] (Instance& i) { i.core->patch->unload(); } },
        { "after a build error",     [] (Instance& i)
          {
              // Above the engine's highest rate the performer cannot be made.
              i.processor->prepareToPlay (384000.0, 512);
              ASSERT_NE (i.core->patch->getRenderer(), nullptr);
              ASSERT_TRUE (i.core->patch->getRenderer()->diagnostics.hasErrors());
              EXPECT_TRUE (i.core->getStatus().second);
          } },
    };

    for (auto& c : cases)
    {
        Instance instance;
        instance.processor->prepareToPlay (44100.0, 512);
        c.arrange (instance);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float energy = 0;

        // A few blocks, so that the reference's reverb has something to give.
        for (int block = 0; block < 4; ++block)
        {
            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (channel, i, (i % 50) < 25 ? 0.5f : -0.5f);

            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 10);
            instance.processor->processBlock (buffer, midi);

            for (int channel = 0; channel < 2; ++channel)
                energy += buffer.getMagnitude (channel, 0, buffer.getNumSamples());

            EXPECT_TRUE (midi.isEmpty()) << c.name;
        }

        if (std::string (c.name) == "playing (the reference)")
            EXPECT_GT (energy, 0.0f);
        else
            EXPECT_EQ (energy, 0.0f) << c.name;
    }
}
