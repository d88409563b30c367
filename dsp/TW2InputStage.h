#pragma once

#include <cstdint>

// Input conditioning in front of the unit: two first-order high-pass stages per channel
// (corners about 1.59 Hz and 7.2 Hz) take the DC off the signal before it is summed to
// the unit's mono input. All state is plain data so that a reset is a clear.

namespace performer
{

struct TW2InputStage
{
    float a1, a2;

    struct Channel
    {
        float previousInput;          // x'
        float previousFirst;          // g'
        float previousFirstAsInput;   // g''
        float previousSecond;         // h'
    };

    Channel channels[2];
    int32_t coefficientsComputed;

    /// Computes the two high-pass coefficients for host rate fs and clears the channels.
    void prepare (double fs) noexcept
    {
        // 2*pi*f for the two corners, kept as the exact constants the unit's coefficients come from.
        constexpr double twoPiFirst = 9.990264638415534;
        constexpr double twoPiSecond = 45.23893421169298;

        a1 = static_cast<float> (1.0 / (1.0 + twoPiFirst / (2.0 * fs)));
        a2 = static_cast<float> (1.0 / (1.0 + twoPiSecond / (2.0 * fs)));
        channels[0] = {};
        channels[1] = {};
        coefficientsComputed = 1;
    }

    /// Filters one stereo frame and gives the mono sum that feeds the unit.
    float process (float left, float right) noexcept
    {
        return processChannel (channels[0], left) + processChannel (channels[1], right);
    }

private:
    float processChannel (Channel& c, float x) noexcept
    {
        const float g = a1 * ((c.previousFirst + x) - c.previousInput);
        const float h = a2 * ((c.previousSecond + g) - c.previousFirstAsInput);
        c.previousInput = x;
        c.previousFirst = g;
        c.previousFirstAsInput = g;
        c.previousSecond = h;
        return h;
    }
};

} // namespace performer
