// A host's automated values arrive on the audio thread, right before the block they belong
// to. There the plug-in may not wait: while another thread holds the performer's input queue
// (a page edit, a restore), the value is kept and reaches the program with the next block.
// And whatever goes wrong while a load exchanges the renderer, processing goes on.

#include "ChunksAndPages.h"

#include <patch/AudioMIDIPerformer.h>

#include <gtest/gtest.h>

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
}

//==============================================================================
// One instance gets the value on an audio thread while the message thread holds the input
// queue's writer lock; the other gets it one block later, with nothing held. They must sound
// the same, sample for sample: the value was neither lost nor waited for.
TEST (AudioThreadAutomation, AValueThatFindsTheQueueBusyReturnsAtOnceAndArrivesWithTheNextBlock)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    constexpr int toneBlocks = 1000;
    Instance held, later;

    for (auto* instance : { &held, &later })
    {
        instance->prepareAsHost (hostRate, hostBlockSize);
        instance->automate ({ { "program", 12 }, { "mix", 0.25 } });
    }

    NotificationCounter notifications;
    held.parameter ("mix").addListener (&notifications);

    auto renderBoth = [&] (int block)
    {
        return findFirstDifference (renderBlock (*held.processor, block, toneBlocks), renderBlock (*later.processor, block, toneBlocks));
    };

    for (int block = 0; block < 4; ++block)
        ASSERT_FALSE (renderBoth (block)) << "block " << block;

    auto& inputQueue = [&]() -> fifo::VariableSizeFIFO&
    {
        std::scoped_lock lock (held.core->patch->getLifeCycleLock());
        return held.core->patch->renderer->performer->inputFIFO;
    }();

    const auto newMix = held.normalised (held.parameter ("mix"), 0.75);
    inputQueue.lockWriter();

    // The framework's own call for a host's value, on a thread of the host's audio engine.
    auto automation = std::async (std::launch::async, [&] { held.parameter ("mix").setValueNotifyingHost (newMix); });
    const bool returned = automation.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    std::optional<size_t> differenceWhileHeld;

    if (returned)
        differenceWhileHeld = renderBoth (4);

    inputQueue.unlockWriter();
    automation.wait();

    ASSERT_TRUE (returned) << "the audio thread waited for the busy queue";
    EXPECT_FALSE (differenceWhileHeld) << "the value reached the block during which the queue was busy";
    EXPECT_EQ (held.parameter ("mix").getValue(), newMix) << "the host must read the value it set at once";
    EXPECT_EQ (notifications.count.load(), 1) << "the framework tells the listeners of a host's value; nobody else may";

    later.parameter ("mix").setValueNotifyingHost (newMix);

    for (int block = 5; block < 12; ++block)
        ASSERT_FALSE (renderBoth (block)) << "block " << block << ": the kept value did not arrive with the next block";

    held.parameter ("mix").removeListener (&notifications);
}

//==============================================================================
// A load that fails while processing is suspended for the exchange of the renderer (the
// owner's handling of the new renderer throws, or a host's listener does as the load tells it
// of a value the restore changed) must start processing again, and must not let the exception
// reach the host; so must a build that fails before anything is exchanged. Whatever plays
// afterwards is what the host parameters are bound to, the renderer that was replaced is let
// go, and a later change of a value is told to the host as before.
TEST (AudioThreadAutomation, ALoadThatThrowsLeavesProcessingRunningAndTheHostUntouched)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct Case
    {
        const char* name;
        std::function<void (Patch&, NotificationCounter& mixListener)> breakLoads;
        std::function<void (Instance&)> load;
        bool replacesTheRenderer;
    };

    auto reloadAtANewRate = [] (Instance& i) { i.prepareAsHost (hostRate, hostBlockSize); };

    const Case cases[] =
    {
        { "while the renderer is exchanged", [] (Patch& patch, NotificationCounter&)
          {
              patch.patchChanged = [original = patch.patchChanged, thrown = false] () mutable
              {
                  original();

                  if (! std::exchange (thrown, true))
                      throw std::bad_alloc();
              };
          }, reloadAtANewRate, true },
        { "in the build", [] (Patch& patch, NotificationCounter&)
          {
              patch.createEngine = [] () -> Engine { throw std::bad_alloc(); };
          }, reloadAtANewRate, false },
        { "in a host's listener, told of a value that a restore at a new rate changed",
          [] (Patch&, NotificationCounter& mixListener) { mixListener.throwNext = true; },
          [] (Instance& i)
          {
              i.processor->setRateAndBufferSizeDetails (hostRate, hostBlockSize);
              restore (*i.processor, writeChunk (savedSettings (12, 0.75)));
          }, true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance;
        instance.prepareAsHost (44100.0, hostBlockSize);
        instance.automate ({ { "program", 12 }, { "mix", 0.25 } });

        NotificationCounter mixListener;
        instance.parameter ("mix").addListener (&mixListener);
        std::shared_ptr<PatchParameter> aParameterOfTheOldRenderer;

        {
            std::scoped_lock lock (instance.core->patch->getLifeCycleLock());
            aParameterOfTheOldRenderer = instance.parameter ("program").getPatchParam();
            c.breakLoads (*instance.core->patch, mixListener);
        }

        EXPECT_NO_THROW (c.load (instance));
        EXPECT_FALSE (mixListener.throwNext.exchange (false)) << "the listener was never told: the case shows nothing";
        EXPECT_FALSE (instance.processor->isSuspended());
        EXPECT_TRUE (instance.core->getStatus().second) << instance.core->getStatus().first;

        {
            std::scoped_lock lock (instance.core->patch->getLifeCycleLock());
            auto* installed = instance.core->patch->renderer.get();

            for (auto* p : instance.core->parameters)
                EXPECT_EQ (p->getPatchParam()->renderer.load(), installed) << p->paramID << " is not bound to the renderer that plays";

            if (c.replacesTheRenderer)
            {
                EXPECT_EQ (installed->playbackParams.sampleRate, hostRate);
                EXPECT_EQ (aParameterOfTheOldRenderer->renderer.load(), nullptr) << "the replaced renderer was not let go";
            }
        }

        EXPECT_EQ (countNotificationsOfAnEdit (instance, "mix", 0.5, mixListener), 1) << "a page's later edit must be told to the host, once";
        EXPECT_EQ (instance.parameter ("mix").getValue(), instance.normalised (instance.parameter ("mix"), 0.5));
        EXPECT_GT (peak (renderBlock (*instance.processor, 0, 1)), 0.01f) << "the dry tone must still be heard";
        instance.parameter ("mix").removeListener (&mixListener);
    }
}
