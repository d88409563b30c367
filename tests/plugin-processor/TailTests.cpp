// The tail the processor reports is that of the current program, as the unit's tail list
// gives it (infinite for the regenerating delays), and the host is asked to read it again on
// the message thread whenever it changes: after a host's edit on any thread, a page's edit
// and a restore, and not after changes that keep it.

#include "plugin/JUCEPluginBase.h"

#include <dsp/Tarnwell2.h>
#include <patch/PatchView.h>
#include <vesper/json.h>

// The SDK's headers reach this program as ordinary headers: its own warnings are not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/vst/ivsteditcontroller.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce
{
    // The framework's own step of its message loop (the modal loops that would offer it are
    // not built into the plug-in's code).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using namespace vesper;

    // The SDK's interfaces have no virtual destructors; this object is never deleted through them.
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

    /// A host's component handler that keeps every restart request and the thread it came on.
    struct RecordingComponentHandler  : public Steinberg::Vst::IComponentHandler
    {
        virtual ~RecordingComponentHandler() = default;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID queried, void** object) override
        {
            if (Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::Vst::IComponentHandler_iid)
                 || Steinberg::FUnknownPrivate::iidEqual (queried, Steinberg::FUnknown_iid))
            {
                addRef();
                *object = this;
                return Steinberg::kResultOk;
            }

            *object = nullptr;
            return Steinberg::kNoInterface;
        }

        Steinberg::uint32 PLUGIN_API addRef() override      { return static_cast<Steinberg::uint32> (++references); }
        Steinberg::uint32 PLUGIN_API release() override     { return static_cast<Steinberg::uint32> (--references); }

        Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override                              { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return Steinberg::kResultOk; }
        Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override                                { return Steinberg::kResultOk; }

        Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32 flags) override
        {
            std::scoped_lock lock (mutex);
            restarts.push_back ({ flags, std::this_thread::get_id() });
            return Steinberg::kResultOk;
        }

        size_t getNumRestarts()
        {
            std::scoped_lock lock (mutex);
            return restarts.size();
        }

        struct Restart
        {
            Steinberg::int32 flags;
            std::thread::id thread;
        };

        std::atomic<int> references { 1 };
        std::mutex mutex;
        std::vector<Restart> restarts;
    };

    #pragma GCC diagnostic pop

    struct QuietView  : public PatchView
    {
        void sendMessage (const value::ValueView&) override {}
    };

    std::vector<double> readTailList()
    {
        std::vector<double> tails;

        for (auto seconds : json::parse (performer::Tarnwell2::getEndpointDescription())["inputs"][1]["annotation"]["tailSeconds"])
            tails.push_back (seconds.get<double>() < 0 ? std::numeric_limits<double>::infinity() : seconds.get<double>());

        return tails;
    }

    juce::AudioProcessorParameter& findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256) == name)
                return *parameter;

        throw std::runtime_error ("Unknown parameter");
    }

    /// Runs the message loop until the condition holds or a few seconds have gone.
    bool dispatchUntil (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    /// Runs the message loop for a while, letting anything still on its way arrive.
    void dispatchForAWhile()
    {
        dispatchUntil ([start = std::chrono::steady_clock::now()] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds (200); });
    }
}

TEST (Tail, IsTheCurrentProgramsAndTheHostHearsOfEachChangeOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    const auto tails = readTailList();
    ASSERT_EQ (tails.size(), 100u);

    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* core = dynamic_cast<plugin::PluginCore*> (processor.get());
    ASSERT_NE (core, nullptr);

    // The host connects once the instance is made and asks for the first tail itself.
    EXPECT_EQ (processor->getTailLengthSeconds(), tails[2]) << "the first program";
    dispatchForAWhile();
    RecordingComponentHandler handler;
    core->setIComponentHandler (&handler);
    dispatchForAWhile();
    ASSERT_EQ (handler.getNumRestarts(), 0u);

    auto& program = findParameter (*processor, "Program");
    auto& mix = findParameter (*processor, "Mix");
    auto onOtherThread = [] (std::function<void()> call) { std::thread (std::move (call)).join(); };
    auto setProgram = [&] (int number) { onOtherThread ([&] { program.setValueNotifyingHost (static_cast<float> (number) / 99.0f); }); };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        double expectedTail;
        bool hostTold;
    };

    juce::MemoryBlock program45;

    const Step steps[] =
    {
        { "a host's edit: a long reverb",          [&] { setProgram (29); },                        tails[29], true },
        { "a host's edit: a flange",               [&] { setProgram (51); },                        tails[51], true },
        { "a host's edit: another, as long",       [&] { setProgram (50); },                        tails[50], false },
        { "a host's edit of the mix",              [&] { onOtherThread ([&] { mix.setValueNotifyingHost (0.8f); }); }, tails[50], false },
        { "a page's edit: a regenerating delay",   [&]
          {
              QuietView view;
              core->patch->handleClientMessage (view, json::parse (R"({"type": "send_value", "id": "program", "value": 97})"));
          },                                                                                        std::numeric_limits<double>::infinity(), true },
        { "a reload for another block size",       [&] { processor->prepareToPlay (48000.0, 256); }, std::numeric_limits<double>::infinity(), false },
        { "a host's edit: a delay",                [&]
          {
              setProgram (45);
              processor->getStateInformation (program45);
              setProgram (88);
          },                                                                                        tails[88], true },
        { "a restore",                             [&] { processor->setStateInformation (program45.getData(), static_cast<int> (program45.getSize())); },
                                                                                                    tails[45], true },
    };

    ASSERT_EQ (tails[50], tails[51]) << "the table changed: pick two programs with the same tail";

    size_t expectedRestarts = 0;

    for (auto& step : steps)
    {
        step.change();
        EXPECT_EQ (processor->getTailLengthSeconds(), step.expectedTail) << step.name;

        // A tail that did not change must not reach the host: the count after the next
        // change that does shows it.
        if (step.hostTold)
        {
            ++expectedRestarts;
            EXPECT_TRUE (dispatchUntil ([&] { return handler.getNumRestarts() >= expectedRestarts; })) << step.name;
        }

        std::scoped_lock lock (handler.mutex);
        ASSERT_EQ (handler.restarts.size(), expectedRestarts) << step.name;

        if (step.hostTold)
        {
            EXPECT_EQ (handler.restarts.back().flags, Steinberg::Vst::kLatencyChanged) << step.name;
            EXPECT_EQ (handler.restarts.back().thread, std::this_thread::get_id()) << step.name << ": not on the message thread";
        }
    }

    dispatchForAWhile();
    EXPECT_EQ (handler.getNumRestarts(), expectedRestarts);

    // The processor lets the handler go with itself.
    processor.reset();
    EXPECT_EQ (handler.references.load(), 1);
}
