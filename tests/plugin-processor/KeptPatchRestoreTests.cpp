// A host restores a chunk into an instance whose patch it does not change (the same manifest
// at the same rate and block size): the running renderer takes the chunk's values as it takes
// automation, so that the sound goes on as if the host had automated the same changes. Only
// a new rate builds the patch, once. Neither a restore nor a reload tells the host that the
// plug-in's state changed (it would mark the project edited, or save again); a page's edit of
// a stored value does.

#include "ChunksAndPages.h"
#include "TestPlugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace
{
    using namespace vesper;
    using namespace vesper::test;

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
    RecordingPage page (*instance.core->patch);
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

//==============================================================================
// A chunk that could not be read, or a restore that threw before it was done, leaves an error
// in the status, which an open page shows in place of its panel. The next restore that keeps
// the patch reports nothing of its own, since nothing is loaded: it must put the load's status
// back at once for the host's next look, and tell the page, so that its panel comes back.
TEST (KeptPatchRestore, AfterARestoreThatFailedTheNextOnePutsTheLoadsStatusBackOnThePage)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    const std::pair<std::string, bool> loaded { "Loaded: Ostravel DSP TWL-II", false };

    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock (NotificationCounter& mixListener)> failingRestore;
        std::function<void (const std::pair<std::string, bool>& status)> checkFailure;
    };

    const Case cases[] =
    {
        { "a chunk that cannot be read",
          [] (NotificationCounter&) { return juce::MemoryBlock ("\x05\x17\xfe\x00\x42", 5); },
          [] (const std::pair<std::string, bool>& status)
          {
              EXPECT_EQ (status, std::make_pair (std::string ("The saved settings could not be read; the plug-in kept its current settings."), false));
          } },
        { "a restore that throws as it applies a new mix",
          [] (NotificationCounter& mixListener)
          {
              mixListener.throwNext = true;
              return writeChunk (savedSettings (2, 0.75));
          },
          [] (const std::pair<std::string, bool>& status)
          {
              EXPECT_TRUE (status.second) << status.first;
              EXPECT_EQ (status.first.rfind ("The saved settings could not be applied: ", 0), 0u) << status.first;
          } },
    };

    auto runCase = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        Instance instance;
        auto& patch = *instance.core->patch;
        RecordingPage page (patch);
        ASSERT_TRUE (deliverWhatIsPosted());
        ASSERT_EQ (instance.core->getStatus(), loaded);

        NotificationCounter mixListener;
        instance.parameter ("mix").addListener (&mixListener);

        EXPECT_NO_THROW (restore (*instance.processor, c.failingRestore (mixListener)));
        EXPECT_FALSE (mixListener.throwNext.exchange (false)) << "the restore never told the listener: the case shows nothing";
        c.checkFailure (instance.core->getStatus());
        ASSERT_TRUE (deliverWhatIsPosted());

        auto builds = std::make_shared<std::atomic<int>> (0);

        {
            std::scoped_lock lock (patch.getLifeCycleLock());
            patch.createEngine = [builds, original = patch.createEngine]
            {
                ++*builds;
                return original();
            };
        }

        const auto messagesBefore = page.messages.size();
        restore (*instance.processor, writeChunk (savedSettings (28, 0.5)));
        EXPECT_EQ (instance.core->getStatus(), loaded) << "right after the restore";

        ASSERT_TRUE (deliverWhatIsPosted());
        const auto panelShown = std::any_of (page.messages.begin() + static_cast<std::ptrdiff_t> (messagesBefore), page.messages.end(),
                                             [] (const value::Value& m)
                                             {
                                                 return RecordingPage::typeOf (m) == "status" && ! m["message"].hasObjectMember ("error");
                                             });
        EXPECT_TRUE (panelShown) << "the page heard no status without an error after the failed restore";
        EXPECT_EQ (builds->load(), 0) << "the patch was loaded again";
        EXPECT_EQ (instance.parameter ("mix").getValue(), instance.normalised (instance.parameter ("mix"), 0.5));
        instance.parameter ("mix").removeListener (&mixListener);
    };

    for (auto& c : cases)
        runCase (c);
}

//==============================================================================
// A restore keeps the patch only when it names the same manifest file: the same name in
// another folder, even with the same text, may be another file, which a later rebuild would
// read. The folder is the one that the plug-in's prepareManifest finds when the chunk comes.
TEST (KeptPatchRestore, KeepsThePatchOnlyForTheSameManifestFileByItsFullPath)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct PluginInAFolder  : public TestPlugin
    {
        PluginInAFolder()  : TestPlugin (describeStereoPatch ({}, {}), createManifest ("In a folder", "")) {}

        bool prepareManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state) override
        {
            TestPlugin::prepareManifest (loadParams, state);
            loadParams.manifest.getFullPathForFile = [inFolder = folder] (const std::string& name) { return inFolder + "/" + name; };
            return true;
        }

        std::string folder = "/projects/one";
    };

    // Each chunk holds something new, so that none is taken for the one handed in before.
    auto chunkWithTake = [] (int take)
    {
        plugin::PluginState state;
        state.storedValues.push_back ({ "take", value::Value (take) });
        return plugin::writeStateChunk (state);
    };

    struct Case
    {
        const char* folderOfTheNextRestore;
        int expectedBuilds;
    };

    const Case cases[] = { { "/projects/one", 0 }, { "/projects/two", 1 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.folderOfTheNextRestore);
        PluginInAFolder plugin;
        restore (plugin, chunkWithTake (1));

        auto builds = std::make_shared<std::atomic<int>> (0);

        {
            std::scoped_lock lock (plugin.patch->getLifeCycleLock());
            plugin.patch->createEngine = [builds, original = plugin.patch->createEngine]
            {
                ++*builds;
                return original();
            };
        }

        plugin.folder = c.folderOfTheNextRestore;
        restore (plugin, chunkWithTake (2));

        EXPECT_EQ (builds->load(), c.expectedBuilds);
        EXPECT_EQ (plugin.patch->getStoredStateValue ("take"), value::Value (2));
        EXPECT_EQ (plugin.patch->getManifestFile(), std::string (c.folderOfTheNextRestore) + "/test.vesperpatch");
    }
}
