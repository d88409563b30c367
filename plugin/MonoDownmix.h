#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace vesper::plugin
{

/// The mono host path. The patch always works on two input and two output channels; a host
/// buffer with a single channel feeds both patch inputs and gets back the mean of the two
/// patch outputs. The two scratch channels are sized when processing is prepared, so the
/// audio thread never allocates: a block longer than that size is run in pieces.
class MonoDownmix
{
public:
    /// Main thread, before processing: sizes the scratch for pieces of up to maxFrames frames.
    void prepare (uint32_t maxFrames);

    /// Returns the longest piece the scratch holds.
    uint32_t getMaxFrames() const noexcept    { return static_cast<uint32_t> (left.size()); }

    /// Audio thread: runs one mono block through processStereo (float* const* channels,
    /// uint32_t numFrames), in place on two channels, and writes the mean of its two outputs
    /// back. A host channel marked clear is read as silence. Before prepare, the block
    /// becomes silence.
    template <typename ProcessStereo>
    void process (float* hostChannel, uint32_t numFrames, bool hostIsClear, ProcessStereo&& processStereo)
    {
        const auto maxFrames = getMaxFrames();

        if (maxFrames == 0)
        {
            std::fill_n (hostChannel, numFrames, 0.0f);
            return;
        }

        for (uint32_t start = 0; start < numFrames; start += maxFrames)
        {
            const auto pieceFrames = std::min (maxFrames, numFrames - start);
            auto* host = hostChannel + start;

            if (hostIsClear)
            {
                std::fill_n (left.data(), pieceFrames, 0.0f);
                std::fill_n (right.data(), pieceFrames, 0.0f);
            }
            else
            {
                std::copy_n (host, pieceFrames, left.data());
                std::copy_n (host, pieceFrames, right.data());
            }

            float* channels[] = { left.data(), right.data() };
            processStereo (static_cast<float* const*> (channels), pieceFrames);

            for (uint32_t i = 0; i < pieceFrames; ++i)
                host[i] = (left[i] + right[i] * 1.0f) * 0.5f;
        }
    }

private:
    std::vector<float> left, right;
};

} // namespace vesper::plugin
