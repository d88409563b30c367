#include "PatchRenderer.h"
#include "AudioMIDIPerformer.h"
#include "PatchParameter.h"

#include <chrono>
#include <mutex>
#include <optional>

// What a running renderer does for the message thread: output events handed to the owner
// and to listening views, values from views delivered to the program, resets and the
// watchdog of the audio thread.

namespace vesper
{

namespace
{
    constexpr uint32_t watchdogIntervalMilliseconds = 300;
    constexpr auto stuckBlockLimit = std::chrono::nanoseconds (1'000'000'000);
}

//==============================================================================
void Patch::PatchRenderer::deliverOutputEvent (uint64_t frame, std::string_view endpointID, const value::ValueView& value)
{
    if (patch.handleOutputEvent)
        patch.handleOutputEvent (frame, endpointID, value);

    // The views listen to whatever renderer is current now, which may no longer be this one.
    // This runs inside the output-event holder's lock, which a renderer going away on another
    // thread waits for, so it must not wait for a load in progress.
    auto current = patch.getRenderer();

    if (current == nullptr || value.isVoid())
        return;

    for (auto& monitor : current->endpointListeners.eventMonitors)
        if (monitor->endpointID == endpointID)
            patch.sendMessageToView (monitor->view, monitor->replyType, value);
}

//==============================================================================
bool Patch::PatchRenderer::sendEventOrValueToPatch (ClientEventQueue& queue, const EndpointID& endpointID,
                                                    const value::ValueView& value, int32_t rampFrames,
                                                    uint32_t timeoutMilliseconds)
{
    if (performer == nullptr)
        return false;

    if (! endpointID.empty())
    {
        if (auto found = parameterMap.find (endpointID.toString()); found != parameterMap.end())
        {
            auto& parameter = *found->second;
            std::optional<float> number;

            if (value.isString())
                number = parameter.properties.getStringAsValue (value.getString());
            else
                number = value.getWithDefault<float> (parameter.properties.defaultValue);

            // A parameter never waits: what its queues cannot take at once goes a little later.
            return parameter.setValue (number.value_or (parameter.properties.defaultValue), false, rampFrames);
        }
    }

    const auto ramp = static_cast<uint32_t> (rampFrames > 0 ? rampFrames : 0);
    const auto handle = performer->inputHandles.find (endpointID.toString());

    if (handle == performer->inputHandles.end())
        return false;

    const auto input = performer->coercion.inputsByHandle.find (handle->second);
    const bool isEvent = input != performer->coercion.inputsByHandle.end()
                          && input->second->endpointType == EndpointType::event;

    const bool posted = isEvent ? performer->postEvent (handle->second, value, timeoutMilliseconds)
                                : performer->postValue (handle->second, value, ramp, timeoutMilliseconds);

    if (! posted)
        return false;

    std::optional<value::SerialisedData> serialised;

    for (auto& monitor : endpointListeners.eventMonitors)
    {
        if (monitor->endpointID != endpointID.toString())
            continue;

        if (! serialised)
            serialised = value.serialise();

        queue.postSerialisedViewValue (monitor->view.viewNumber, monitor->replyType, serialised->data.data(),
                                       static_cast<uint32_t> (serialised->data.size()), ClientEventQueue::Writer::mayWait);
        queue.setPendingTrigger();
    }

    return true;
}

//==============================================================================
void Patch::PatchRenderer::resetToInitialState()
{
    if (performer == nullptr)
        return;

    Performer fresh;
    auto& engine = performer->engine;

    if (engine && engine->isLinked())
    {
        fresh = Performer (com::Ptr<PerformerInterface> (engine->createPerformer()));
        fresh.library = engine.library;
    }

    if (performer->coercion.dictionary != nullptr)
        performer->coercion.dictionary->performer = fresh;

    // A fresh performer knows nothing of the parameters' values: it gets their defaults before
    // its first piece, rather than from the queue after a piece or two rendered without them.
    if (fresh)
    {
        for (auto& parameter : parameterList)
        {
            if (parameter->properties.isEvent)
                continue;

            auto defaultValue = parameter->properties.defaultValue;
            auto floatType = value::Type::createFloat32();
            performer->setValueBeforeHandOver (*fresh.get(), parameter->endpointHandle, value::ValueView (floatType, &defaultValue, nullptr));
        }
    }

    // The audio goes on: the next piece runs on the fresh performer. The old one is released
    // here, once no piece can be using it.
    auto old = performer->replacePerformer (std::move (fresh));

    for (auto& parameter : parameterList)
        parameter->setValue (parameter->properties.defaultValue, true, -1);
}

//==============================================================================
void Patch::PatchRenderer::startInfiniteLoopCheck (std::function<void()> onInfiniteLoop)
{
    if (performer == nullptr)
        return;

    infiniteLoopCheckTimer.clear();

    struct Watch
    {
        uint32_t lastOddCount = 0;
        bool seenOdd = false;
        std::chrono::steady_clock::time_point firstSeen;
    };

    infiniteLoopCheckTimer = messageloop::Timer (watchdogIntervalMilliseconds,
        [this, handleInfiniteLoop = std::move (onInfiniteLoop), watch = Watch()] () mutable
        {
            const auto count = performer->processCount.load (std::memory_order_relaxed);

            if ((count & 1u) != 0)
            {
                const auto now = std::chrono::steady_clock::now();

                if (watch.seenOdd && count == watch.lastOddCount)
                {
                    // The handler may destroy this renderer, and the timer with this
                    // callback: it runs from a copy, and nothing is touched after it.
                    if (now - watch.firstSeen > stuckBlockLimit && handleInfiniteLoop)
                    {
                        auto handler = handleInfiniteLoop;
                        handler();
                    }
                }
                else
                {
                    watch.seenOdd = true;
                    watch.lastOddCount = count;
                    watch.firstSeen = now;
                }
            }

            return true;
        });
}

} // namespace vesper
