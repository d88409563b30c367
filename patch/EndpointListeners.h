#pragma once

#include "AudioMIDIPerformer.h"
#include "ClientEventQueue.h"
#include "Patch.h"
#include "PatchRenderer.h"
#include "PatchView.h"

#include <vesper/buffer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vesper
{

/*
    One view's subscription to the audio of an endpoint: every `granularity` frames it
    reports either each channel's minimum and maximum over the window (level meters) or the
    window's frames themselves (scopes), through the patch's client event queue.

    Made on the message thread with its buffer already sized; from then on only the audio
    thread touches `buffer` and `position`, while it holds the renderer's processLock.
*/
struct Patch::PatchRenderer::AudioLevelMonitor
{
    /// Reports are made every this many frames unless a view asks for a number in 64..8,192.
    static constexpr uint32_t defaultGranularity = 500;
    /// The range of granularities a view may ask for.
    static constexpr uint32_t minGranularity = 64, maxGranularity = 8192;

    /// Makes a monitor with a zeroed buffer of numChannels × (granularity or 2) frames; message thread.
    AudioLevelMonitor (PatchView& view, std::string endpointID, std::string replyType,
                       bool fullAudioData, uint32_t granularity, uint32_t numChannels);

    /// True when this monitor belongs to that view object and has this endpoint ID and reply type.
    bool isFor (const PatchView& otherView, std::string_view otherEndpointID, std::string_view otherReplyType) const;

    /// Audio thread: takes one block in, posting a report at the end of every window.
    template <typename Sample>
    void process (const buffer::InterleavedView<const Sample>& block, ClientEventQueue& queue) noexcept;

    PatchView& view;
    std::string endpointID, replyType;
    bool fullAudioData = false;
    uint32_t granularity = defaultGranularity;
    /// Full data: channels × granularity frames. Levels: frame 0 the minima, frame 1 the maxima.
    buffer::ChannelArrayBuffer<float> buffer;
    /// Frames gathered into the current window.
    uint32_t position = 0;
};

/*
    The listener that the audio performer hands every block of one audio endpoint: input
    blocks just before the program reads them, output blocks just after it wrote them. It
    gives the block to each view's level monitor in subscription order.

    process() runs on the audio thread and allocates nothing. The message thread adds and
    removes monitors only while holding the renderer's processLock, which process() takes
    with one try: when it is busy, the monitors miss this block and the audio goes on.
*/
class Patch::PatchRenderer::DataListener  : public AudioMIDIPerformer::AudioDataListener
{
public:
    /// Makes a listener that reports through the given queue, its monitors guarded by monitorLock.
    DataListener (ClientEventQueue& queue, std::mutex& monitorLock);

    /// Audio thread: one block of a float32 stream.
    void process (const buffer::InterleavedView<const float>& block) override;
    /// Audio thread: one block of a float64 stream, reported as float32.
    void process (const buffer::InterleavedView<const double>& block) override;

    ClientEventQueue* queue = nullptr;
    std::mutex* monitorLock = nullptr;
    std::vector<std::unique_ptr<AudioLevelMonitor>> levelMonitors;

private:
    template <typename Sample> void processBlock (const buffer::InterleavedView<const Sample>&) noexcept;
};

} // namespace vesper
