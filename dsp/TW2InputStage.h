#pragma once

#include "TW2Stereo.h"
#include <cstdint>

// Input conditioning in front of the unit: two first-order high-pass stages per channel
// (corners about 1.59 Hz and 7.2 Hz) take the DC off the signal before it is summed to
// the unit's mono input. All state is plain data so that a reset is a clear.

namespace performer
{

struct TW2InputStage
{
    float a1, a2;

    // Per channel (lane 0 left, lane 1 right).
    StereoFloat previousInput;          // x'
    StereoFloat previousFirst;          // g'
    StereoFloat previousFirstAsInput;   // g''
    StereoFloat previousSecond;         // h'

    int32_t coefficientsComputed;

    /// Computes the two high-pass coefficients for host rate fs and clears the channels.
    void prepare (double fs) noexcept
    {
        // 2*pi*f for the two corners, kept as the exact constants the unit's coefficients come from.
        constexpr double twoPiFirst = 9.990264638415534;
        constexpr double twoPiSecond = 45.23893421169298;

        a1 = static_cast<float> (1.0 / (1.0 + twoPiFirst / (2.0 * fs)));
        a2 = static_cast<float> (1.0 / (1.0 + twoPiSecond / (2.0 * fs)));
        previousInput = StereoFloat {};
        previousFirst = StereoFloat {};
        previousFirstAsInput = StereoFloat {};
        previousSecond = StereoFloat {};
        coefficientsComputed = 1;
    }

    /// Filters one stereo frame and gives the mono sum (left + right) that feeds the unit.
    float process (StereoFloat x) noexcept
    {
        const StereoFloat g = a1 * ((previousFirst + x) - previousInput);
        const StereoFloat h = a2 * ((previousSecond + g) - previousFirstAsInput);
        previousInput = x;
        previousFirst = g;
        previousFirstAsInput = g;
        previousSecond = h;
        return h[0] + h[1];
    }
};

} // namespace performer
