// The mono host path: both patch inputs get the host channel, the host channel gets the mean
// of the patch outputs, and blocks longer than the prepared size run in pieces.

#include "plugin/MonoDownmix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// Every allocation in this test program is counted, so a test can check that a stretch of
// audio-thread code allocates nothing.
#include "common/AllocationCounterDefinitions.h"

namespace
{
    /// A stand-in for the patch with memory across calls, so splitting a block into pieces
    /// would show if it lost or repeated frames: left = input + previous left input, right =
    /// 3 × input.
    struct FakePatch
    {
        float previousLeft = 0;
        std::vector<std::pair<float, float>> inputsSeen;

        void operator() (float* const* channels, uint32_t numFrames)
        {
            for (uint32_t i = 0; i < numFrames; ++i)
            {
                inputsSeen.emplace_back (channels[0][i], channels[1][i]);
                auto in = channels[0][i];
                channels[0][i] = in + previousLeft;
                channels[1][i] = 3.0f * channels[1][i];
                previousLeft = in;
            }
        }
    };

    std::vector<float> makeInput (size_t numFrames)
    {
        std::vector<float> input (numFrames);

        for (size_t i = 0; i < numFrames; ++i)
            input[i] = static_cast<float> (std::sin (0.05 * static_cast<double> (i)));

        return input;
    }
}

TEST (MonoDownmix, FeedsBothInputsAndReturnsTheMeanOfBothOutputsInPieces)
{
    struct PieceCase { uint32_t preparedFrames, blockFrames; };
    const PieceCase cases[] = { { 512, 100 }, { 512, 512 }, { 64, 1000 }, { 1, 7 }, { 300, 301 } };

    for (auto& c : cases)
    {
        vesper::plugin::MonoDownmix downmix;
        downmix.prepare (c.preparedFrames);
        ASSERT_EQ (downmix.getMaxFrames(), c.preparedFrames);

        auto input = makeInput (c.blockFrames);
        auto buffer = input;
        FakePatch patch;

        downmix.process (buffer.data(), c.blockFrames, false, std::ref (patch));

        ASSERT_EQ (patch.inputsSeen.size(), c.blockFrames) << "prepared " << c.preparedFrames << ", block " << c.blockFrames;

        for (uint32_t i = 0; i < c.blockFrames; ++i)
        {
            EXPECT_EQ (patch.inputsSeen[i].first, input[i]);
            EXPECT_EQ (patch.inputsSeen[i].second, input[i]);

            auto left = input[i] + (i > 0 ? input[i - 1] : 0.0f), right = 3.0f * input[i];
            ASSERT_EQ (buffer[i], (left + right) * 0.5f) << "prepared " << c.preparedFrames << ", block " << c.blockFrames << ", frame " << i;
        }
    }
}

TEST (MonoDownmix, AClearHostChannelFeedsSilence)
{
    vesper::plugin::MonoDownmix downmix;
    downmix.prepare (16);

    // Stale data in a channel marked clear must not reach the patch.
    std::vector<float> buffer (40, 0.75f);
    FakePatch patch;
    downmix.process (buffer.data(), 40, true, std::ref (patch));

    for (auto& [left, right] : patch.inputsSeen)
    {
        EXPECT_EQ (left, 0.0f);
        EXPECT_EQ (right, 0.0f);
    }

    for (auto sample : buffer)
        EXPECT_EQ (sample, 0.0f);
}

TEST (MonoDownmix, WithoutPreparingGivesSilenceAndCallsNothing)
{
    vesper::plugin::MonoDownmix downmix;
    std::vector<float> buffer (10, 0.5f);
    bool called = false;

    downmix.process (buffer.data(), 10, false, [&] (float* const*, uint32_t) { called = true; });

    EXPECT_FALSE (called);

    for (auto sample : buffer)
        EXPECT_EQ (sample, 0.0f);
}

TEST (MonoDownmix, ProcessingAllocatesNothing)
{
    vesper::plugin::MonoDownmix downmix;
    downmix.prepare (512);

    auto buffer = makeInput (4096);
    float sum = 0;
    auto patch = [&] (float* const* channels, uint32_t numFrames)
    {
        for (uint32_t i = 0; i < numFrames; ++i)
            sum += channels[0][i] - channels[1][i];
    };

    const auto before = vesper::test::getAllocationCount();
    downmix.process (buffer.data(), 4096, false, patch);
    downmix.process (buffer.data(), 100, true, patch);
    EXPECT_EQ (vesper::test::getAllocationCount() - before, 0);
    EXPECT_EQ (sum, 0.0f);
}
