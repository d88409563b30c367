// A host's automated values arrive on the audio thread, right before the block they belong
// to. There the plug-in may not wait: while another thread holds the performer's input queue
// (a page edit, a restore), the value is kept and reaches the program with the next block.
// And whatever goes wrong while a load exchanges the renderer, processing goes on.

#include "PluginInstance.h"

#include <patch/AudioMIDIPerformer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
    using namespace vesper;
    using namespace vesper::test;

    /// Counts the framework's value notifications of one parameter, on any thread.
    struct NotificationCounter  : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override     { ++count; }
        void parameterGestureChanged (int, bool) override   {}

        std::atomic<int> count { 0 };
    };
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
// A load that fails while processing is suspended for the exchange of the renderer (here the
// owner's handling of the new renderer throws) must start processing again, and must not let
// the exception reach the host; so must a build that fails before anything is exchanged.
TEST (AudioThreadAutomation, ALoadThatThrowsLeavesProcessingRunningAndTheHostUntouched)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct Case
    {
        const char* name;
        std::function<void (Patch&)> breakLoads;
    };

    const Case cases[] =
    {
        { "while the renderer is exchanged", [] (Patch& patch)
          {
              patch.patchChanged = [original = patch.patchChanged, thrown = false] () mutable
              {
                  original();

                  if (! std::exchange (thrown, true))
                      throw std::bad_alloc();
              };
          } },
        { "in the build", [] (Patch& patch)
          {
              patch.createEngine = [] () -> Engine { throw std::bad_alloc(); };
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance;
        instance.prepareAsHost (44100.0, hostBlockSize);
        instance.automate ({ { "program", 12 }, { "mix", 0.25 } });

        {
            std::scoped_lock lock (instance.core->patch->getLifeCycleLock());
            c.breakLoads (*instance.core->patch);
        }

        EXPECT_NO_THROW (instance.prepareAsHost (hostRate, hostBlockSize));
        EXPECT_FALSE (instance.processor->isSuspended());
        EXPECT_TRUE (instance.core->getStatus().second) << instance.core->getStatus().first;
        EXPECT_GT (peak (renderBlock (*instance.processor, 0, 1)), 0.01f) << "the dry tone must still be heard";
    }
}
