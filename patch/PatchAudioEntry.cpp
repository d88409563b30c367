#include "Patch.h"
#include "AudioMIDIPerformer.h"
#include "PatchRenderer.h"

#include <algorithm>
#include <mutex>
#include <span>

// The patch's audio entry: everything here runs on the audio thread, allocates nothing and
// never waits for a lock.

namespace vesper
{

void Patch::addMIDIMessage (uint32_t frame, const uint8_t* bytes, uint32_t length)
{
    // System exclusive and other long messages are not passed on; an empty one has nothing to pass.
    if (length == 0 || length >= 4 || bytes == nullptr)
        return;

    // Messages are kept by value, so none refers into a buffer that could move. Beyond the
    // reserve they are dropped rather than allocated for.
    if (midiMessages.size() >= midiMessages.capacity() || midiMessageFrames.size() >= midiMessageFrames.capacity())
        return;

    const auto message = midi::ShortMessage::fromBytes (bytes, length);
    midiMessages.push_back (message);
    midiMessageFrames.push_back (static_cast<int32_t> (std::min<uint32_t> (frame, 0x7fffffffu)));

    auto* currentRenderer = renderer.get();

    if (currentRenderer == nullptr)
        return;

    // The message thread changes the monitors only under processLock; if it holds the lock
    // now, this message goes unmonitored rather than the audio thread waiting.
    {
        std::unique_lock lock (currentRenderer->processLock, std::try_to_lock);

        if (lock.owns_lock())
            for (auto& monitor : currentRenderer->endpointListeners.eventMonitors)
                if (monitor != nullptr && monitor->isMIDI)
                    clientEventQueue->postMIDIMessage (monitor->view.viewNumber, monitor->replyType, message.getPacked());
    }

    clientEventQueue->setPendingTrigger();
}

void Patch::process (float* const* channels, uint32_t numFrames,
                     const std::function<void (uint32_t frame, const uint8_t* bytes, uint32_t length)>& midiOut)
{
    auto& queue = *clientEventQueue;
    queue.startCPUMeasurement (numFrames);

    // The renderer's own playback parameters: the patch's are changed by a load on another
    // thread before it stops playback.
    auto& currentRenderer = *renderer;
    const auto numInputs = currentRenderer.playbackParams.numInputChannels;
    const auto numOutputs = currentRenderer.playbackParams.numOutputChannels;

    {
        // Nothing here waits for the message thread: listener changes only make the monitors
        // miss a block (see DataListener), and a reset hands the performer over between pieces.
        if (currentRenderer.performer != nullptr)
        {
            auto& performer = *currentRenderer.performer;

            const buffer::ChannelArrayView<const float> input { channels, 0, numInputs, numFrames };
            const buffer::ChannelArrayView<float> output { channels, 0, numOutputs, numFrames };

            // Outgoing messages reach the host at their frame within the whole block.
            uint32_t pieceStart = 0;
            const audio::MIDIOutput toHost = [&midiOut, &pieceStart] (uint32_t frame, midi::ShortMessage message)
            {
                midiOut (pieceStart + frame, message.data(), message.size());
            };

            audio::AudioMIDIBlock block;
            block.onMIDIOutput = midiOut ? &toHost : nullptr;

            if (midiMessages.empty() || numFrames == 0)
            {
                block.audioInput = input;
                block.audioOutput = output;
                block.midiMessages = std::span<const midi::ShortMessage> (midiMessages);
                performer.process (block);
            }
            else
            {
                // A message frame past the block's end counts as its last frame, so that the
                // pieces never run past the block and no message is lost.
                auto getFrame = [&] (size_t index)
                {
                    return static_cast<uint32_t> (std::clamp<int32_t> (midiMessageFrames[index], 0, static_cast<int32_t> (numFrames - 1)));
                };

                const auto numMessages = std::min (midiMessages.size(), midiMessageFrames.size());
                uint32_t start = 0;
                size_t first = 0;

                while (start < numFrames)
                {
                    // This piece takes every waiting message due at or before its start, and ends
                    // where the next message is due.
                    auto next = first;

                    while (next < numMessages && getFrame (next) <= start)
                        ++next;

                    const auto end = next < numMessages ? getFrame (next) : numFrames;

                    block.audioInput = input.getFrameRange (start, end);
                    block.audioOutput = output.getFrameRange (start, end);
                    block.midiMessages = std::span<const midi::ShortMessage> (midiMessages.data() + first, next - first);
                    pieceStart = start;

                    if (! performer.process (block))
                        break;

                    first = next;
                    start = end;
                }
            }
        }
        else
        {
            for (uint32_t channel = 0; channel < numOutputs; ++channel)
                std::fill_n (channels[channel], numFrames, 0.0f);
        }

        // An exception in the block is written out later, off the audio thread, at the end of
        // the queue's next dispatch, from the patch's own holder: the message thread then needs
        // no reference to the renderer.
        if (currentRenderer.performer != nullptr && currentRenderer.performer->audioThreadError.moveTo (audioThreadError))
            queue.setPendingTrigger();

        midiMessages.clear();
        midiMessageFrames.clear();

        queue.endCPUMeasurement();
        queue.triggerWorkerIfPending();
    }
}

} // namespace vesper
