#pragma once

#include "dsp/generated/TW2Transpiled.h"
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

// Runs program routines tick by tick on a cleared unit state, the way the unit core does
// after a program change, without the host-rate resampling around it. Programs 50-69 get
// the LFO offsets the test gives them (the unit core's LFOs are tested on their own).
struct UnitTickDriver
{
    explicit UnitTickDriver (int32_t programToRun) : program (programToRun)
    {
        state->program = program;
    }

    /// Runs one tick on input word xin and returns the output words {L, R}.
    std::pair<int32_t, int32_t> tick (int32_t xin, int32_t XA = 0, int32_t XB = 0)
    {
        using P = performer::Tarnwell2Programs;
        auto& s = *state;

        if (program < 10)       P::TW2B__dispatch_0_9 (s, program, xin);
        else if (program < 20)  P::TW2B__dispatch_10_19 (s, program, xin);
        else if (program < 30)  P::TW2B__dispatch_20_29 (s, program, xin);
        else if (program < 40)  P::TW2B__dispatch_30_39 (s, program, xin);
        else if (program < 50)  P::TW2B__dispatch_40_49 (s, program, xin);
        else if (program < 60)  P::TW2B__flange_50_59 (s, program, xin, XA, XB);
        else if (program < 70)  P::TW2B__dispatch_60_69 (s, program, xin, XA, XB);
        else                    P::TW2B__delay_70_99 (s, program, xin);

        s.wp = (s.wp + 1) & performer::unitMemoryMask;
        return { s.outputWordL, s.outputWordR };
    }

    /// The first tick (counted from 0) on which the output word L or R is non-zero after
    /// an impulse of `impulse` on tick 0, with the word found; {-1, 0} if none within limit.
    static std::pair<int, int32_t> firstNonZero (int32_t program, bool left, int32_t impulse = 4095, int limit = 40000)
    {
        UnitTickDriver d (program);

        for (int t = 0; t < limit; ++t)
        {
            auto [l, r] = d.tick (t == 0 ? impulse : 0);
            auto w = left ? l : r;

            if (w != 0)
                return { t, w };
        }

        return { -1, 0 };
    }

    /// What an impulse does to the output words: one input word on tick 0, zeros after,
    /// compared tick by tick with the same program run on zeros (its idle output).
    struct ImpulseFigures
    {
        int32_t idleL = 0, idleR = 0;   ///< output words on zero input at the last tick
        bool idleConstant = true;       ///< whether the zero-input output never changed
        int first = -1;                 ///< first tick at which L or R leaves its idle value
        int32_t peak = 0;               ///< largest deviation of L or R from idle
        int peakTick = -1;              ///< first tick of that deviation
        int lastTenPercent = -1;        ///< last tick deviating by at least 10 % of the peak
        int lastOnePercent = -1;        ///< last tick deviating by at least 1 % of the peak
    };

    /// Measures the impulse figures of a program over `ticks` ticks.
    static ImpulseFigures impulseFigures (int32_t program, int32_t impulse, int ticks)
    {
        UnitTickDriver quiet (program), excited (program);
        ImpulseFigures f;
        std::vector<int32_t> deviation ((size_t) ticks);

        for (int t = 0; t < ticks; ++t)
        {
            const auto [idleL, idleR] = quiet.tick (0);
            const auto [l, r] = excited.tick (t == 0 ? impulse : 0);

            if (t > 0 && (idleL != f.idleL || idleR != f.idleR))
                f.idleConstant = false;

            f.idleL = idleL;
            f.idleR = idleR;
            const auto d = std::max (std::abs (l - idleL), std::abs (r - idleR));
            deviation[(size_t) t] = d;

            if (d != 0 && f.first < 0)
                f.first = t;

            if (d > f.peak)
            {
                f.peak = d;
                f.peakTick = t;
            }
        }

        for (int t = 0; t < ticks; ++t)
        {
            if (deviation[(size_t) t] * 10 >= f.peak)   f.lastTenPercent = t;
            if (deviation[(size_t) t] * 100 >= f.peak)  f.lastOnePercent = t;
        }

        return f;
    }

    int32_t program;
    std::unique_ptr<performer::TW2B_State> state { new performer::TW2B_State {} };
};
