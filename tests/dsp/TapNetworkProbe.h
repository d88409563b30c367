#pragma once

#include "UnitTickDriver.h"
#include <cmath>
#include <cstdint>
#include <utility>

// Measurements shared by the flange and chorus tests.
namespace tapnetworkprobe
{
    /// A small deterministic noise source of input words in -4096..4095.
    struct Noise
    {
        int32_t next()
        {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int32_t> (seed >> 19) - 4096;
        }

        uint32_t seed = 12345;
    };

    /// Feeds a rising ramp through a modulated program at fixed LFO offsets and gives, for each
    /// channel {left, right}, its mean delay beyond X + 5 ticks in sixteenths of a tick, rounded.
    /// A ramp makes the delay readable from each output word, since value and time are linear.
    inline std::pair<long, long> fractionBeyondSweptDelay (int32_t program, int32_t XA, int32_t XB)
    {
        constexpr int start = 50, length = 62, slope = 128, first = -4000;
        UnitTickDriver d (program);
        double sumL = 0, sumR = 0;
        int countL = 0, countR = 0;

        for (int t = 0; t < start + length + 1200; ++t)
        {
            const auto xin = (t >= start && t < start + length) ? first + slope * (t - start) : 0;
            const auto [l, r] = d.tick (xin, XA, XB);

            // Only ticks whose ten taps (X + 1 .. X + 10 ticks back) all lie on the ramp count.
            const auto onRamp = [&] (int32_t X) { return t - X - 10 >= start && t - X - 1 < start + length; };
            const auto delayOf = [&] (int32_t w) { return t - (start + (w - first) / static_cast<double> (slope)); };

            if (onRamp (XB)) { sumL += delayOf (l) - XB - 5; ++countL; }
            if (onRamp (XA)) { sumR += delayOf (r) - XA - 5; ++countR; }
        }

        return { std::lround (16.0 * sumL / countL), std::lround (16.0 * sumR / countR) };
    }

    /// The output words {left, right} once a constant input word has filled every tap.
    inline std::pair<int32_t, int32_t> settledOutput (int32_t program, int32_t xin, int32_t XA, int32_t XB)
    {
        UnitTickDriver d (program);
        std::pair<int32_t, int32_t> out;

        for (int t = 0; t < 1500; ++t)
            out = d.tick (xin, XA, XB);

        return out;
    }
}
