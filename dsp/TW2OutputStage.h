#pragma once

#include "TW2Stereo.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

// What follows the unit at the host rate: the vintage (one-pole plus two resonant
// sections) or modern (fourth-order Butterworth) output filter, the dry/wet mix, output
// level and a peak limiter, then a DC blocker that also runs in bypass. Coefficients
// are worked out once in double precision and used as floats; every per-frame step is
// float arithmetic in a fixed order so that the output is the same on every machine.

namespace performer
{

/// A second-order low-pass section. The unit's sections use b0 for the second input tap
/// as well, which is the same value for a low-pass.
struct TW2Section
{
    float b0, b1, a1, a2;

    /// Both channels' previous two inputs and outputs.
    struct State
    {
        StereoFloat s1, s2, t1, t2;
    };

    /// Coefficients for corner tangent K = tan(pi f / fs) and quality Q.
    static TW2Section lowPass (double K, double Q) noexcept
    {
        const double n = 1.0 / (1.0 + K / Q + K * K);
        TW2Section s;
        s.b0 = static_cast<float> (K * K * n);
        s.b1 = s.b0 + s.b0;
        s.a1 = static_cast<float> (2.0 * (K * K - 1.0) * n);
        s.a2 = static_cast<float> ((1.0 - K / Q + K * K) * n);
        return s;
    }

    /// Filters one stereo frame through this section with the given state.
    StereoFloat process (State& st, StereoFloat s) const noexcept
    {
        const StereoFloat t = ((b0 * st.s2 + (b0 * s + b1 * st.s1)) - a1 * st.t1) - a2 * st.t2;
        st.s2 = st.s1;
        st.s1 = s;
        st.t2 = st.t1;
        st.t1 = t;
        return t;
    }
};

struct TW2OutputStage
{
    // Coefficients.
    float onePole;                       // a_p
    TW2Section vintage1, vintage2, modern1, modern2;
    float dcBlock;                       // c_dc
    float limiterRelease;                // r
    float limiterReleaseComplement;      // 1 - r, the same float the per-frame formula would form

    // State, both channels in each vector.
    float limiterGain;                   // G
    StereoFloat onePoleState;            // q
    TW2Section::State vintage1State, vintage2State, modern1State, modern2State;
    StereoFloat dcPreviousInput;         // d
    StereoFloat dcPreviousOutput;        // e
    int32_t coefficientsComputed;

    /// Rates from this one upwards use the corner frequencies unchanged.
    static constexpr double lowestUnguardedRate = 32000.0;

    /// tan(pi f / fs) for a corner whose pi*f is given exactly. Below 32 kHz a corner may
    /// lie at or beyond the Nyquist frequency, where the tangent turns negative or infinite
    /// and the filter would blow up; there the corner is held at 0.45 fs instead.
    static double cornerTangent (double piTimesF, double f, double fs) noexcept
    {
        if (fs < lowestUnguardedRate && f > 0.45 * fs)
            return std::tan (3.141592653589793 * 0.45);

        return std::tan (piTimesF / fs);
    }

    /// Computes every coefficient for host rate fs and clears all filter, limiter and
    /// DC-blocker state.
    void prepare (double fs) noexcept
    {
        // pi*f of each corner, as exact constants.
        constexpr double piOnePole = 22632.03347646085;     // 7204 Hz
        constexpr double piVintage1 = 49074.81884172611;    // 15621 Hz
        constexpr double piVintage2 = 47123.88980384685;    // 15000 Hz
        constexpr double piModern = 34557.51918948769;      // 11000 Hz
        constexpr double tenPi = 31.4159265358979;          // 2*pi*5 Hz for the DC blocker

        const auto K = cornerTangent (piOnePole, 7204.0, fs);
        onePole = static_cast<float> (K / (K + 1.0));

        vintage1 = TW2Section::lowPass (cornerTangent (piVintage1, 15621.0, fs), 2.27);
        vintage2 = TW2Section::lowPass (cornerTangent (piVintage2, 15000.0, fs), 0.59);
        modern1  = TW2Section::lowPass (cornerTangent (piModern, 11000.0, fs), 0.5412);
        modern2  = TW2Section::lowPass (cornerTangent (piModern, 11000.0, fs), 1.3066);

        dcBlock = static_cast<float> (1.0 / (1.0 + tenPi / (2.0 * fs)));
        limiterRelease = static_cast<float> (std::exp (-1.0 / (0.005 * fs)));
        limiterReleaseComplement = 1.0f - limiterRelease;

        limiterGain = 1.0f;

        onePoleState = StereoFloat {};
        vintage1State = TW2Section::State {};
        vintage2State = TW2Section::State {};
        modern1State = TW2Section::State {};
        modern2State = TW2Section::State {};
        dcPreviousInput = StereoFloat {};
        dcPreviousOutput = StereoFloat {};

        coefficientsComputed = 1;
    }

    /// The wet path: filters the unit output w, mixes it with the dry frame x by m, applies
    /// the output level and the limiter, and gives the limited frame.
    StereoFloat processWet (StereoFloat x, StereoFloat w, float m, float outputLevel, uint8_t vintage) noexcept
    {
        return mixAndLimit (x, filter (w, vintage), m, outputLevel);
    }

    /// The output filter: the vintage chain when the byte is 1, the modern chain otherwise.
    StereoFloat filter (StereoFloat w, uint8_t vintage) noexcept
    {
        return vintage == 1 ? filterVintage (w) : filterModern (w);
    }

    /// The vintage chain: one-pole low-pass, then the two resonant sections.
    StereoFloat filterVintage (StereoFloat w) noexcept
    {
        auto v = onePole * (w - onePoleState) + onePoleState;
        onePoleState = v;
        v = vintage1.process (vintage1State, v);
        return vintage2.process (vintage2State, v);
    }

    /// The modern chain: a fourth-order Butterworth low-pass as two sections.
    StereoFloat filterModern (StereoFloat w) noexcept
    {
        return modern2.process (modern2State, modern1.process (modern1State, w));
    }

    /// Mixes the filtered wet frame v with the dry frame x, applies the level and limits.
    StereoFloat mixAndLimit (StereoFloat x, StereoFloat v, float m, float outputLevel) noexcept
    {
        const StereoFloat o = outputLevel * ((x * (1.0f - m)) + (m * v));

        const float peak = std::max (std::abs (o[1]), std::abs (o[0]));
        const float target = peak > 0.95f ? 0.95f / peak : 1.0f;

        if (limiterGain > target)
            limiterGain = target;
        else
            limiterGain = (target - limiterGain) * limiterReleaseComplement + limiterGain;

        return o * limiterGain;
    }

    /// Removes DC from a frame; runs whether or not the effect is bypassed.
    StereoFloat blockDC (StereoFloat y) noexcept
    {
        const StereoFloat out = dcBlock * ((dcPreviousOutput + y) - dcPreviousInput);
        dcPreviousInput = y;
        dcPreviousOutput = out;
        return out;
    }
};

} // namespace performer
