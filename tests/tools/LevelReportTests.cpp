#include <gtest/gtest.h>
#include "AudioFiles.h"
#include <limits>

using namespace vesper::host;

namespace
{
    StereoAudio recording (std::vector<float> left, std::vector<float> right)
    {
        StereoAudio audio;
        audio.sampleRate = 48000.0;
        audio.left = std::move (left);
        audio.right = std::move (right);
        return audio;
    }
}

// A level report must never pass broken output off as quiet: NaN and infinities are named and
// counted, however loud or silent the rest of the channel is.
TEST (LevelReport, NamesAndCountsSamplesThatAreNotFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        StereoAudio audio;
        const char* expected;
        size_t nonFinite;
    };

    const Case cases[] = {
        { recording ({ 0.5f, -0.5f }, { 0.0f, 0.0f }),
          "peak L   -6.02 R -200.00 dBFS, RMS L   -6.02 R -200.00 dBFS", 0 },
        { recording ({ nan, nan }, { nan, nan }),
          "peak L non-finite R non-finite dBFS, RMS L non-finite R non-finite dBFS, non-finite samples L 2 R 2", 4 },
        { recording ({ 0.5f, -inf }, { 0.5f, -0.5f }),
          "peak L non-finite R   -6.02 dBFS, RMS L non-finite R   -6.02 dBFS, non-finite samples L 1 R 0", 1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (describeLevels (c.audio), c.expected);
        EXPECT_EQ (countNonFiniteSamples (c.audio), c.nonFinite) << c.expected;
    }
}
