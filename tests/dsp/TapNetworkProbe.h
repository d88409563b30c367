#pragma once

#include "UnitTickDriver.h"
#include "dsp/TW2Engine.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

// Measurements and checks shared by the flange and chorus tests.
namespace tapnetworkprobe
{
    using performer::TW2B_State;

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

    /// One side of the interpolating network written out line by line, kept apart from the
    /// routines so that the two can be compared. S is 8000 on side A and 4000 on side B.
    inline void referenceSide (const performer::words::Memory& X, int32_t S)
    {
        using namespace performer::words;

        X.store (S + 1, inv (H (X[-112]) + H (X[-103])));
        X.store (S + 1, inv (H (X[-111]) + H (X[-104]) + H (X[S + 1])));
        X.store (S + 1, inv (H (X[-110]) + H (X[-105]) + H (X[S + 1])));
        X.store (S + 1, inv (H (X[-108]) + H (X[-107]) + H (X[-109]) + H (X[-106]) + H (X[S + 1])));
        const int32_t u = inv (H (X[S + 1]) + H2 (X[-108]) + H2 (X[-107]));
        const int32_t v = H (u) + H (H (u));
        X.store (S + 1, H (inv (v + H (v))));
        X.store (S + 5, X[S + 1] + H (X[S + 1]));
        X.store (S + 3, H (X[S + 5]) + H (X[-107]));
        X.store (S + 7, H (X[S + 5]) + H (X[-108]));
        X.store (S + 2, H (X[S + 3]) + H (X[-107]));
        X.store (S + 4, H (X[S + 5]) + H (X[S + 3]));
        X.store (S + 8, H (X[S + 7]) + H (X[-108]));
        X.store (S + 6, H (X[S + 5]) + H (X[S + 7]));
    }

    /// A unit state just after a change to `program`, with the modulation table it runs on.
    struct UnitCore
    {
        explicit UnitCore (int32_t program)
        {
            table.fill();
            performer::TW2Engine::reinitialise (*state, table, program);
        }

        std::unique_ptr<TW2B_State> state { new TW2B_State {} };
        performer::ModulationTable table;
    };

    /// A tick of a program's full store list on given LFO offsets; it leaves wp alone.
    using ReferenceTick = void (*) (TW2B_State&, int32_t xin, int32_t XA, int32_t XB);

    /// Checks that `program`'s routine gives the words of its full store list, tick for tick,
    /// on noise, with both LFO offsets jumping to new noise every `offsetStride` ticks.
    inline void expectAgreesWithFullStoreList (int32_t program, ReferenceTick reference, int offsetStride)
    {
        UnitTickDriver routine (program);
        auto expected = std::make_unique<TW2B_State>();
        *expected = {};
        Noise noise;
        int32_t XA = 0, XB = 0;

        for (int t = 0; t < 40000; ++t)
        {
            // Offsets jump around the whole 0..1023 range, so every tap and scratch word moves.
            if (t % offsetStride == 0)
            {
                XA = (noise.next() + 4096) & 1023;
                XB = (noise.next() + 4096) & 1023;
            }

            const auto xin = noise.next();
            const auto [l, r] = routine.tick (xin, XA, XB);
            reference (*expected, xin, XA, XB);
            expected->wp = (expected->wp + 1) & performer::unitMemoryMask;
            ASSERT_EQ (l, expected->outputWordL) << "program " << program << " tick " << t << " xin " << xin
                                                 << " XA " << XA << " XB " << XB;
            ASSERT_EQ (r, expected->outputWordR) << "program " << program << " tick " << t << " xin " << xin
                                                 << " XA " << XA << " XB " << XB;
        }
    }

    /// A program's delay beyond X + 5 ticks, in sixteenths of a tick, on either channel.
    struct SweptDelay { int32_t program; long sixteenths; };

    /// Checks every program's fraction on both channels at each pair of offsets {XA, XB}:
    /// right follows XA and left follows XB.
    inline void expectSweptDelayFractions (std::span<const SweptDelay> cases, std::span<const std::pair<int32_t, int32_t>> offsets)
    {
        for (auto c : cases)
        {
            for (auto [XA, XB] : offsets)
            {
                const auto [left, right] = fractionBeyondSweptDelay (c.program, XA, XB);
                EXPECT_EQ (right, c.sixteenths) << "program " << c.program << " XA " << XA;
                EXPECT_EQ (left, c.sixteenths) << "program " << c.program << " XB " << XB;
            }
        }
    }

    /// The word a program settles to for a constant input of 1000 and of -1000.
    struct SettledWords { int32_t program, for1000, forMinus1000; };

    /// Checks each program's settled words on both channels at offsets XA, XB, and that
    /// they lie within 8 of the input.
    inline void expectSettledWords (std::span<const SettledWords> cases, int32_t XA, int32_t XB)
    {
        for (auto c : cases)
        {
            for (auto [xin, expected] : { std::pair { 1000, c.for1000 }, std::pair { -1000, c.forMinus1000 } })
            {
                const auto [l, r] = settledOutput (c.program, xin, XA, XB);
                EXPECT_EQ (r, expected) << "program " << c.program << " xin " << xin;
                EXPECT_EQ (l, expected) << "program " << c.program << " xin " << xin;
                EXPECT_LE (std::abs (r - xin), 8) << "program " << c.program << " xin " << xin;
            }
        }
    }
}
