// A value reaches four places: the program (through the performer's input queue), the host
// (which reads it and saves it), the page (through the views' queue) and, while a load runs,
// the renderer that replaces the one it was set on. Whatever thread sets it, whenever, and
// however full or busy a queue is, all four end on the last value set, and no setter waits.

#include "ChunksAndPages.h"

#include <patch/AudioMIDIPerformer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
    using namespace vesper;
    using namespace vesper::test;

    /// Long enough for any machine to finish what is asked; reached only by a call that waits.
    constexpr auto hangDeadline = std::chrono::seconds (120);
}

//==============================================================================
// While a host has processing switched off, a user may step through state after state (an
// undo history, a preset browser): each restore queues its values for a performer that reads
// none, and its input queue fills. No restore may wait for room, nor for a queue that another
// thread holds; and once processing is on again the instance must sound as if the host had
// automated the last restore's values, from the very first block.
TEST (ValuePath, RestoresWhileProcessingIsOffNeverWaitAndTheLastIsHeardSavedAndShown)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    constexpr int toneBlocks = 1000, blocksBefore = 4, blocksAfter = 40, moreRestoresThanTheQueueHolds = 5000;
    Instance restored, automated;

    for (auto* instance : { &restored, &automated })
    {
        instance->prepareAsHost (hostRate, hostBlockSize);
        instance->automate ({ { "program", 12 }, { "mix", 0.25 } });
    }

    RecordingPage page (*restored.core->patch);
    ASSERT_TRUE (deliverWhatIsPosted());

    for (int block = 0; block < blocksBefore; ++block)
        ASSERT_FALSE (findFirstDifference (renderBlock (*restored.processor, block, toneBlocks),
                                           renderBlock (*automated.processor, block, toneBlocks)))
            << "block " << block << ": the two instances differ before any restore";

    // The host switches processing off: from here the restored instance gets no blocks.
    const juce::MemoryBlock alternating[] = { writeChunk (savedSettings (12, 0.1)), writeChunk (savedSettings (12, 0.9)) };
    const auto lastState = savedSettings (12, 0.5);

    auto manyRestores = std::async (std::launch::async, [&]
    {
        for (int i = 0; i < moreRestoresThanTheQueueHolds; ++i)
            restore (*restored.processor, alternating[i % 2]);
    });

    ASSERT_EQ (manyRestores.wait_for (hangDeadline), std::future_status::ready) << "the restores waited for room in a full queue";

    auto& performer = [&]() -> AudioMIDIPerformer&
    {
        std::scoped_lock lock (restored.core->patch->getLifeCycleLock());
        return *restored.core->patch->renderer->performer;
    }();

    {
        // The value it holds already, so that a record that did get in would change nothing.
        std::scoped_lock lock (restored.core->patch->getLifeCycleLock());
        const auto mixNow = restored.parameter ("mix").getPatchParam();
        ASSERT_EQ (performer.tryPostValue (mixNow->endpointHandle, value::createFloat32 (mixNow->getCurrentValue()), 0),
                   AudioMIDIPerformer::PostResult::notNow) << "the performer's queue has room: the case shows nothing";
    }

    auto& inputQueue = performer.inputFIFO;

    inputQueue.lockWriter();
    auto lastRestore = std::async (std::launch::async, [&] { restore (*restored.processor, writeChunk (lastState)); });
    const bool returned = lastRestore.wait_for (hangDeadline) == std::future_status::ready;
    inputQueue.unlockWriter();
    lastRestore.wait();
    ASSERT_TRUE (returned) << "the restore waited for the queue that another thread held";

    auto& mix = restored.parameter ("mix");
    EXPECT_EQ (mix.getValue(), restored.normalised (mix, 0.5)) << "what the host reads";
    EXPECT_EQ (readSavedParameters (*restored.processor)["mix"], 0.5f) << "what the host saves";

    // Processing is on again; the other instance is given the last state as automation right
    // before the same block.
    const auto expected = automated.expectedAfterRestore (lastState);

    for (size_t i = 0; i < automated.core->parameters.size(); ++i)
        if (auto* p = automated.core->parameters[i]; p->getValue() != expected[i])
            p->setValue (expected[i]);

    float loudest = 0;

    for (int block = blocksBefore; block < blocksBefore + blocksAfter; ++block)
    {
        const auto fromRestores = renderBlock (*restored.processor, block, toneBlocks);
        const auto fromAutomation = renderBlock (*automated.processor, block, toneBlocks);
        loudest = std::max (loudest, peak (fromAutomation));

        if (const auto first = findFirstDifference (fromRestores, fromAutomation))
        {
            ADD_FAILURE() << "block " << block << " (" << (block - blocksBefore) << " after processing resumed), sample " << *first
                          << ": restored " << fromRestores[*first] << ", automated " << fromAutomation[*first];
            break;
        }
    }

    EXPECT_GT (loudest, 0.01f) << "nothing is heard: the comparison shows nothing";

    // The page: what the views' queue carried, and what it could not, arrives later on the
    // message thread; the last word is the last state's.
    EXPECT_TRUE (deliverUntil ([&] { return page.lastValueOf ("mix") == 0.5f; }))
        << "the page shows a mix of " << page.lastValueOf ("mix").value_or (-1.0f);
    ASSERT_TRUE (deliverWhatIsPosted());
    EXPECT_EQ (page.lastValueOf ("mix"), 0.5f) << "after everything posted was delivered";
}

//==============================================================================
// A new rate builds a new renderer while the old one goes on taking values: from a host's
// UI thread during the build, or set on the old renderer's own parameter once the new one is
// installed but before the host parameters are bound to it. The value must not stay behind
// on the renderer that goes, nor win over a newer one that the host set on the new renderer,
// even one that is the value the new renderer already held: the newest value is what the host
// reads and saves, what the new renderer plays from its first block (as a fresh instance
// automated to it does) and what the page shows.
TEST (ValuePath, AValueSetWhileTheRendererIsReplacedReachesTheNewOneTheHostAndThePage)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    constexpr double newMix = 0.75;
    constexpr int toneBlocks = 10, blocksCompared = 30;

    struct Case
    {
        const char* name;
        std::function<void (Instance&, std::shared_ptr<PatchParameter> oldMix, std::shared_ptr<std::atomic<bool>> set)> setMixDuringTheLoad;
        double newestMix = newMix;
    };

    // A value set on the old renderer's parameter before the host parameters are bound, then
    // the host's own value on the new renderer's parameter once they are.
    auto setOnTheOldThenTheHostsOnTheNew = [] (float oldValue, double hostsValue)
    {
        return [oldValue, hostsValue] (Instance& i, std::shared_ptr<PatchParameter> oldMix, std::shared_ptr<std::atomic<bool>> set)
        {
            auto& patch = *i.core->patch;
            patch.patchChanged = [original = patch.patchChanged, oldMix, oldValue, &mix = i.parameter ("mix"),
                                  value = i.normalised (i.parameter ("mix"), hostsValue), set]
            {
                const bool first = ! set->exchange (true);

                if (first)
                    oldMix->setValue (oldValue, false, -1);

                original();

                if (first)
                    mix.setValueNotifyingHost (value);
            };
        };
    };

    const Case cases[] =
    {
        { "during the build, from another thread of the host", [] (Instance& i, std::shared_ptr<PatchParameter>, std::shared_ptr<std::atomic<bool>> set)
          {
              auto& patch = *i.core->patch;
              patch.createEngine = [original = patch.createEngine, &mix = i.parameter ("mix"), value = i.normalised (i.parameter ("mix"), newMix), set]
              {
                  if (! set->exchange (true))
                      std::thread ([&mix, value] { mix.setValueNotifyingHost (value); }).join();

                  return original();
              };
          } },
        { "after the renderer is exchanged, before the host parameters are bound to it",
          [] (Instance& i, std::shared_ptr<PatchParameter> oldMix, std::shared_ptr<std::atomic<bool>> set)
          {
              auto& patch = *i.core->patch;
              patch.patchChanged = [original = patch.patchChanged, oldMix, set]
              {
                  if (! set->exchange (true))
                      oldMix->setValue (static_cast<float> (newMix), false, -1);

                  original();
              };
          } },
        { "an older value set on the old renderer's parameter before the host parameters are bound, "
          "then the host's own on the new renderer's once they are",
          setOnTheOldThenTheHostsOnTheNew (0.3f, newMix) },
        { "a value set on the old renderer's parameter before the host parameters are bound, "
          "then the host's on the new renderer's once they are, the value that one already holds",
          setOnTheOldThenTheHostsOnTheNew (0.55f, 0.25),
          0.25 },
    };

    const ParameterValues start { { "program", 12 }, { "mix", 0.25 } };

    auto runCase = [&] (const Case& c)
    {
        SCOPED_TRACE (c.name);
        Instance instance, reference;

        for (auto* i : { &instance, &reference })
            i->automate (start);

        RecordingPage page (*instance.core->patch);
        ASSERT_TRUE (deliverWhatIsPosted());

        auto& patch = *instance.core->patch;
        auto& mix = instance.parameter ("mix");
        auto set = std::make_shared<std::atomic<bool>> (false);

        {
            std::scoped_lock lock (patch.getLifeCycleLock());
            c.setMixDuringTheLoad (instance, mix.getPatchParam(), set);
        }

        instance.prepareAsHost (hostRate, hostBlockSize);
        ASSERT_TRUE (set->load()) << "the value was never set during the load: the case shows nothing";

        EXPECT_EQ (mix.getValue(), instance.normalised (mix, c.newestMix)) << "what the host reads";

        {
            std::scoped_lock lock (patch.getLifeCycleLock());
            const auto bound = mix.getPatchParam();
            EXPECT_EQ (bound->renderer.load(), patch.getRenderer().get()) << "the host parameter is not bound to the renderer that plays";
            EXPECT_EQ (bound->getCurrentValue(), static_cast<float> (c.newestMix));
            EXPECT_EQ (patch.getRenderer()->playbackParams.sampleRate, hostRate);
        }

        EXPECT_EQ (readSavedParameters (*instance.processor)["mix"], static_cast<float> (c.newestMix)) << "what the host saves";

        reference.prepareAsHost (hostRate, hostBlockSize);
        reference.automate ({ { "mix", c.newestMix } });
        float loudest = 0;

        for (int block = 0; block < blocksCompared; ++block)
        {
            const auto fromInstance = renderBlock (*instance.processor, block, toneBlocks);
            const auto fromReference = renderBlock (*reference.processor, block, toneBlocks);
            loudest = std::max (loudest, peak (fromReference));

            if (const auto first = findFirstDifference (fromInstance, fromReference))
            {
                ADD_FAILURE() << "block " << block << ", sample " << *first
                              << ": set during the load " << fromInstance[*first] << ", automated " << fromReference[*first];
                break;
            }
        }

        EXPECT_GT (loudest, 0.01f) << "nothing is heard: the comparison shows nothing";

        EXPECT_TRUE (deliverUntil ([&] { return page.lastValueOf ("mix") == static_cast<float> (c.newestMix); }))
            << "the page shows a mix of " << page.lastValueOf ("mix").value_or (-1.0f);
        ASSERT_TRUE (deliverWhatIsPosted());
        EXPECT_EQ (page.lastValueOf ("mix"), static_cast<float> (c.newestMix)) << "after everything posted was delivered";
    };

    for (auto& c : cases)
        runCase (c);
}

//==============================================================================
// While a host's setValue runs, its thread is marked, so that the host is not told again of
// the value it set. A callback inside that throws must not leave the mark behind: every later
// change that thread makes (a page's edit, when the host calls from its message thread) would
// go untold, and the host would save and show a stale value.
TEST (ValuePath, AThrowInsideTheHostsSetValueLeavesLaterChangesOnItsThreadToldToTheHost)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    Instance instance;
    auto& mix = instance.parameter ("mix");
    NotificationCounter heard;
    mix.addListener (&heard);

    mix.onChange = [original = mix.onChange, thrown = false] (const PatchParameter& p, float v) mutable
    {
        if (! std::exchange (thrown, true))
            throw std::runtime_error ("A change callback failed");

        original (p, v);
    };

    EXPECT_THROW (mix.setValue (instance.normalised (mix, 0.75)), std::runtime_error);
    EXPECT_EQ (heard.count.load(), 0) << "the host was told of its own value";
    EXPECT_EQ (countNotificationsOfAnEdit (instance, "mix", 0.5, heard), 1) << "a later edit on the same thread";
    EXPECT_EQ (mix.getValue(), instance.normalised (mix, 0.5));
    mix.removeListener (&heard);
}
