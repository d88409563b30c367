#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

/*
    Views of audio sample data, and a small owned buffer.

    ChannelArrayView: one pointer per channel (non-interleaved), read from a frame offset on;
    this is how a host hands over its channels. InterleavedView: frames one after another,
    each holding its channels' samples, with a stride between frames; this is how a performer
    reads and writes a stream endpoint. ChannelArrayBuffer owns channels × frames samples,
    sized once and then reused without allocating.
*/
namespace vesper::buffer
{

/// A non-owning view of non-interleaved audio: channel pointers, a frame offset and sizes.
template <typename Sample>
struct ChannelArrayView
{
    Sample* const* channels = nullptr;
    uint32_t offset = 0, numChannels = 0, numFrames = 0;

    /// Returns the first sample of a channel within the view.
    Sample* getChannel (uint32_t channel) const noexcept                    { return channels[channel] + offset; }
    /// Returns one sample.
    Sample& getSample (uint32_t channel, uint32_t frame) const noexcept     { return channels[channel][offset + frame]; }
    /// Returns the frames [start, end) of this view.
    ChannelArrayView getFrameRange (uint32_t start, uint32_t end) const noexcept
    {
        return { channels, offset + start, numChannels, end - start };
    }
    /// Returns a read-only view of the same samples.
    operator ChannelArrayView<const Sample>() const noexcept requires (! std::is_const_v<Sample>)
    {
        return { channels, offset, numChannels, numFrames };
    }

    /// Sets every sample of the view to zero.
    void clear() const noexcept
    {
        for (uint32_t c = 0; c < numChannels; ++c)
            for (uint32_t f = 0; f < numFrames; ++f)
                getSample (c, f) = Sample();
    }
};

/// A non-owning view of interleaved audio: frame f of channel c is data[f * stride + c].
template <typename Sample>
struct InterleavedView
{
    Sample* data = nullptr;
    uint32_t stride = 0, numChannels = 0, numFrames = 0;

    /// Returns one sample.
    Sample& getSample (uint32_t channel, uint32_t frame) const noexcept     { return data[std::size_t (frame) * stride + channel]; }
};

//==============================================================================
/// An owned block of channels × frames samples, stored channel after channel.
template <typename Sample>
class ChannelArrayBuffer
{
public:
    /// Makes an empty buffer.
    ChannelArrayBuffer() = default;
    /// Makes a zeroed buffer of the given size.
    ChannelArrayBuffer (uint32_t channelCount, uint32_t frameCount)  { resize (channelCount, frameCount); }

    /// Resizes and zeroes the buffer (allocates).
    void resize (uint32_t channelCount, uint32_t frameCount)
    {
        numChannels = channelCount;
        numFrames = frameCount;
        samples.assign (std::size_t (channelCount) * frameCount, Sample());
        pointers.resize (channelCount);

        for (uint32_t c = 0; c < channelCount; ++c)
            pointers[c] = samples.data() + std::size_t (c) * frameCount;
    }

    uint32_t getNumChannels() const noexcept                            { return numChannels; }
    uint32_t getNumFrames() const noexcept                              { return numFrames; }
    /// Returns the samples of one channel.
    Sample* getChannel (uint32_t channel) noexcept                      { return pointers[channel]; }
    /// Returns the samples of one channel.
    const Sample* getChannel (uint32_t channel) const noexcept          { return pointers[channel]; }
    /// Returns one sample.
    Sample& getSample (uint32_t channel, uint32_t frame) noexcept       { return pointers[channel][frame]; }
    /// Returns one sample.
    Sample getSample (uint32_t channel, uint32_t frame) const noexcept  { return pointers[channel][frame]; }
    /// Returns a view of the whole buffer.
    ChannelArrayView<Sample> getView() noexcept                         { return { pointers.data(), 0, numChannels, numFrames }; }
    /// Returns a read-only view of the whole buffer.
    ChannelArrayView<const Sample> getView() const noexcept
    {
        return { const_cast<const Sample* const*> (pointers.data()), 0, numChannels, numFrames };
    }

private:
    std::vector<Sample> samples;
    std::vector<Sample*> pointers;
    uint32_t numChannels = 0, numFrames = 0;
};

//==============================================================================
/// Copies one channel of an interleaved view into a channel of samples, converting the type.
template <typename Target, typename Source>
void copyFromInterleavedChannel (Target* target, const InterleavedView<Source>& source, uint32_t channel) noexcept
{
    for (uint32_t f = 0; f < source.numFrames; ++f)
        target[f] = static_cast<Target> (source.getSample (channel, f));
}

/// Adds one channel of an interleaved view into a channel of samples, converting the type.
template <typename Target, typename Source>
void addFromInterleavedChannel (Target* target, const InterleavedView<Source>& source, uint32_t channel) noexcept
{
    for (uint32_t f = 0; f < source.numFrames; ++f)
        target[f] += static_cast<Target> (source.getSample (channel, f));
}

/// Copies a channel of samples into one channel of an interleaved view, converting the type.
template <typename Target, typename Source>
void copyIntoInterleavedChannel (const InterleavedView<Target>& target, uint32_t channel, const Source* source) noexcept
{
    for (uint32_t f = 0; f < target.numFrames; ++f)
        target.getSample (channel, f) = static_cast<Target> (source[f]);
}

} // namespace vesper::buffer
