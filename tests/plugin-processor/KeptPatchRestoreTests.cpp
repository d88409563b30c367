// A host restores a chunk into an instance whose patch it does not change (the same manifest
// at the same rate and block size): the running renderer takes the chunk's values as it takes
// automation, so that the sound goes on as if the host had automated the same changes. Only
// a new rate builds the patch, once. Neither a restore nor a reload tells the host that the
// plug-in's state changed (it would mark the project edited, or save again); a page's edit of
// a stored value does.

#include "PluginInstance.h"

#include <patch/PatchView.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace juce
{
    // The framework's message-thread step: delivers one pending message, or returns false at
    // once when there is none.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using namespace vesper;
    using namespace vesper::test;

    /// Returns a chunk that holds these parameter values and no stored values.
    juce::MemoryBlock writeChunk (const ParameterValues& values)
    {
        plugin::PluginState state;

        for (auto& [endpointID, v] : values)
            state.parameters.push_back ({ endpointID, v });

        return plugin::writeStateChunk (state);
    }

    /// A chunk as an instance saves it: every parameter, at its default but for a program and a mix.
    ParameterValues savedSettings (int program, double mix)
    {
        return { { "program", static_cast<double> (program) }, { "mix", mix }, { "inputLevel", 0.5 },
                 { "outputLevel", 1.0 }, { "bypass", 0.0 }, { "vintageMode", 1.0 } };
    }

    /// Hands a chunk over as a host does, on this thread.
    void restore (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    }

    /// The parameter values a saved chunk holds, by endpoint ID.
    std::map<std::string, float> readSavedParameters (juce::AudioProcessor& processor)
    {
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        auto restored = plugin::readRestoredState (plugin::readStateTree (saved.getData(), saved.getSize()));
        return restored ? restored->parameterValues : std::map<std::string, float>();
    }

    /// Keeps what the processor tells the host of itself (the framework calls its listeners on
    /// the thread that called updateHostDisplay).
    struct HostDisplayRecorder  : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            std::scoped_lock lock (mutex);
            details.push_back (d);
        }

        /// Returns how many of the calls said that the state changed; any thread.
        int countStateChanges()
        {
            std::scoped_lock lock (mutex);
            return static_cast<int> (std::count_if (details.begin(), details.end(),
                                                    [] (const ChangeDetails& d) { return d.nonParameterStateChanged; }));
        }

        std::mutex mutex;
        std::vector<ChangeDetails> details;
    };

    /// Delivers what is already waiting on this thread's message queue (this test's thread is
    /// the framework's message thread): a marker posted now runs after everything posted
    /// before it, so a call that something deferred to the message thread has been made by
    /// the time this returns true.
    bool deliverWhatIsPosted()
    {
        auto delivered = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

        while (! delivered->load())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            juce::dispatchNextMessageOnSystemQueue (true);
        }

        return true;
    }

    /// A page of the test's own, in the patch's view list while it lives; it ignores what the
    /// patch sends it.
    struct QuietPage  : public PatchView
    {
        explicit QuietPage (Patch& p)  : PatchView (p, PatchManifest::View { json::parse ("{}") }) {}
        void sendMessage (const value::ValueView&) override {}
    };
}

//==============================================================================
// Two instances hear the same input, a tone and then silence; one is restored between two
// blocks, the other gets the same changes as automation there. They must go on alike, sample
// for sample, from the block after: the restore reaches the running renderer, so that a tone
// goes on without a break and a reverb or a delay keeps ringing. Program 75's one repeat
// comes some twenty blocks after the tone: a restore in the gap before it must keep it. A
// change of program clears a delay's memory however it comes, which would leave nothing of
// the repeat to compare: the program changes here are a reverb's.
TEST (KeptPatchRestore, SoundsLikeTheSameChangesAutomatedWithTheTailRingingOn)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct Case
    {
        const char* name;
        ParameterValues start, chunk;
        int restoreBlock;
    };

    constexpr int toneBlocks = 20, duringTheTone = 10, afterTheTone = 24, blocksAfter = 80;

    const Case cases[] =
    {
        { "a reverb's tail, a new mix",               { { "program", 28 } },                         savedSettings (28, 0.75),  afterTheTone },
        { "a delay's repeat, a new mix",              { { "program", 75 } },                         savedSettings (75, 0.875), afterTheTone },
        { "a reverb's tail, another program",         { { "program", 28 } },                         savedSettings (29, 0.25),  afterTheTone },
        { "the tone, a chunk without some parameters", { { "program", 28 }, { "inputLevel", 0.75 } }, { { "program", 28 }, { "mix", 0.625 } }, duringTheTone },
    };

    auto runCase = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        const auto restoreBlock = c.restoreBlock;
        Instance restored, automated;

        for (auto* instance : { &restored, &automated })
        {
            instance->prepareAsHost (hostRate, hostBlockSize);
            instance->automate (c.start);
        }

        for (int block = 0; block < restoreBlock; ++block)
            ASSERT_FALSE (findFirstDifference (renderBlock (*restored.processor, block, toneBlocks),
                                               renderBlock (*automated.processor, block, toneBlocks)))
                << "block " << block << ": the two instances differ before any restore";

        const auto expected = restored.expectedAfterRestore (c.chunk);
        restore (*restored.processor, writeChunk (c.chunk));

        for (size_t i = 0; i < automated.core->parameters.size(); ++i)
            if (auto* p = automated.core->parameters[i]; p->getValue() != expected[i])
                p->setValue (expected[i]);

        // What the host reads right after the call returns.
        for (size_t i = 0; i < restored.core->parameters.size(); ++i)
        {
            EXPECT_EQ (restored.core->parameters[i]->getValue(), expected[i]) << restored.core->parameters[i]->paramID;
            ASSERT_EQ (automated.core->parameters[i]->getValue(), expected[i]) << automated.core->parameters[i]->paramID;
        }

        EXPECT_EQ (readSavedParameters (*restored.processor), readSavedParameters (*automated.processor));

        float loudestAfterRestore = 0, loudestAfterAutomation = 0;
        bool stillAlike = true;

        for (int block = restoreBlock; block < restoreBlock + blocksAfter; ++block)
        {
            const auto fromRestore = renderBlock (*restored.processor, block, toneBlocks);
            const auto fromAutomation = renderBlock (*automated.processor, block, toneBlocks);
            loudestAfterRestore = std::max (loudestAfterRestore, peak (fromRestore));
            loudestAfterAutomation = std::max (loudestAfterAutomation, peak (fromAutomation));

            if (const auto first = findFirstDifference (fromRestore, fromAutomation); first && stillAlike)
            {
                ADD_FAILURE() << "block " << block << " (" << (block - restoreBlock) << " after the restore), sample " << *first
                              << ": restored " << fromRestore[*first] << ", automated " << fromAutomation[*first];
                stillAlike = false;
            }
        }

        ASSERT_GT (loudestAfterAutomation, 0.01f) << "nothing rings after the automation: the case shows nothing";
        EXPECT_GT (loudestAfterRestore, 0.01f) << "silent after the restore";
    };

    for (auto& c : cases)
        runCase (c);
}

//==============================================================================
// Builds are counted from just after the instance is made, which has built its patch for
// 44.1 kHz and 128 frames.
TEST (KeptPatchRestore, BuildsThePatchOnlyForANewRateAndThenOnce)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct Case
    {
        const char* name;
        std::function<void (juce::AudioProcessor&)> beforeRestore;
        int expectedBuilds;
        double expectedRate;
    };

    const Case cases[] =
    {
        { "nothing changed since it was made",            [] (juce::AudioProcessor&) {},                                            0, 44100.0 },
        { "activated by the host at a new rate",          [] (juce::AudioProcessor& p)
          {
              p.setRateAndBufferSizeDetails (hostRate, hostBlockSize);
              p.prepareToPlay (hostRate, hostBlockSize);
          },                                                                                                                        1, hostRate },
        { "prepareToPlay alone at a new rate",            [] (juce::AudioProcessor& p) { p.prepareToPlay (hostRate, hostBlockSize); }, 1, hostRate },
        { "processing set up at a new rate, not yet active", [] (juce::AudioProcessor& p) { p.setRateAndBufferSizeDetails (hostRate, hostBlockSize); },
                                                                                                                                    1, hostRate },
    };

    const auto chunk = writeChunk (savedSettings (28, 0.75));

    auto runCase = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        auto builds = std::make_shared<std::atomic<int>> (0);
        Instance instance;

        {
            auto& patch = *instance.core->patch;
            patch.createEngine = [builds, original = patch.createEngine]
            {
                ++*builds;
                return original();
            };
        }

        c.beforeRestore (*instance.processor);
        restore (*instance.processor, chunk);

        EXPECT_EQ (builds->load(), c.expectedBuilds);

        auto renderer = instance.core->patch->getRenderer();
        ASSERT_NE (renderer, nullptr);
        EXPECT_EQ (renderer->playbackParams.sampleRate, c.expectedRate);
        EXPECT_TRUE (renderer->isPlayable());
        EXPECT_EQ (instance.parameter ("mix").getValue(), instance.normalised (instance.parameter ("mix"), 0.75));
        EXPECT_EQ (instance.parameter ("program").getValue(), instance.normalised (instance.parameter ("program"), 28));
    };

    for (auto& c : cases)
        runCase (c);
}

//==============================================================================
TEST (KeptPatchRestore, NeitherARestoreNorAReloadTellsTheHostItsStateChanged)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    juce::MemoryBlock othersChunk;

    {
        Instance other;
        other.automate ({ { "program", 28 }, { "mix", 0.75 } });
        other.core->patch->setStoredStateValue ("uiScale", value::Value ("1.5"));
        other.processor->getStateInformation (othersChunk);
    }

    struct Case
    {
        const char* name;
        std::function<void (Instance&)> arrange, act, check;
    };

    auto ownChunk = std::make_shared<juce::MemoryBlock>();

    const Case cases[] =
    {
        { "a fresh instance restoring another's chunk",
          [] (Instance&) {},
          [&] (Instance& i) { restore (*i.processor, othersChunk); },
          [] (Instance& i)
          {
              EXPECT_EQ (i.parameter ("mix").getValue(), 0.75f);
              EXPECT_EQ (i.core->patch->getStoredStateValue ("uiScale"), value::Value ("1.5"));
          } },
        { "its own chunk again after an edit",
          [ownChunk] (Instance& i)
          {
              i.automate ({ { "mix", 0.5 } });
              i.processor->getStateInformation (*ownChunk);
              i.parameter ("mix").setValueNotifyingHost (0.875f);
          },
          [ownChunk] (Instance& i) { restore (*i.processor, *ownChunk); },
          [] (Instance& i) { EXPECT_EQ (i.parameter ("mix").getValue(), 0.5f); } },
        { "a restore at a new rate",
          [] (Instance& i) { i.processor->setRateAndBufferSizeDetails (hostRate, hostBlockSize); },
          [&] (Instance& i) { restore (*i.processor, othersChunk); },
          [] (Instance& i)
          {
              EXPECT_EQ (i.parameter ("mix").getValue(), 0.75f);
              EXPECT_EQ (i.core->patch->getRenderer()->playbackParams.sampleRate, hostRate);
          } },
        { "a reload for a new rate",
          [] (Instance&) {},
          [] (Instance& i) { i.prepareAsHost (hostRate, hostBlockSize); },
          [] (Instance& i) { EXPECT_EQ (i.core->patch->getRenderer()->playbackParams.sampleRate, hostRate); } },
    };

    auto runCase = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        Instance instance;
        c.arrange (instance);
        ASSERT_TRUE (deliverWhatIsPosted());

        HostDisplayRecorder recorder;
        instance.processor->addListener (&recorder);
        c.act (instance);
        EXPECT_EQ (recorder.countStateChanges(), 0) << "during the call";

        // Nor later, from the message thread.
        ASSERT_TRUE (deliverWhatIsPosted());
        EXPECT_EQ (recorder.countStateChanges(), 0) << "after the call, on the message thread";
        instance.processor->removeListener (&recorder);

        c.check (instance);
    };

    for (auto& c : cases)
        runCase (c);
}

// The page runs on the message thread, which is this test's thread: the host hears of the
// edit before the page's message has been handled, and only once.
TEST (KeptPatchRestore, APagesStoredValueEditTellsTheHostOnce)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    QuietPage page (*instance.core->patch);
    ASSERT_TRUE (deliverWhatIsPosted());

    HostDisplayRecorder recorder;
    instance.processor->addListener (&recorder);
    instance.core->patch->handleClientMessage (page, json::parse (R"({"type": "send_state_value", "key": "uiScale", "value": "2"})"));
    EXPECT_EQ (recorder.countStateChanges(), 1) << "when the message has been handled";

    ASSERT_TRUE (deliverWhatIsPosted());
    EXPECT_EQ (recorder.countStateChanges(), 1) << "after what it posted has been delivered";
    instance.processor->removeListener (&recorder);

    EXPECT_EQ (instance.core->patch->getStoredStateValue ("uiScale"), value::Value ("2"));
}
