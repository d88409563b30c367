/*
 * Checks programs 60 to 69. Written-out ticks for programs 60, 66 and 67 are compared with the
 * engine, with 66 and 67 built on a network that reads its taps one tick further back than the
 * shared side. Further tests check each program's fractional delay and program 60's impulse delay
 * at its start offsets. They also check the settled word under constant input, that 66, 68 and 69
 * agree word for word while 67 does not, and the LFO offset ranges, start offsets and oscillator
 * periods found by stepping only the LFOs.
 */
#include <gtest/gtest.h>
#include "TapNetworkProbe.h"
#include "dsp/TW2Engine.h"
#include <algorithm>
#include <cmath>

using namespace performer;
using namespace performer::words;
using tapnetworkprobe::Noise;
using tapnetworkprobe::UnitCore;
using tapnetworkprobe::referenceSide;

namespace
{
    // Programs 60, 66 and 67 written out line by line, kept apart from the shared routine so
    // that the two can be compared. This is referenceSide's network one tick further back, as
    // programs 66-69 run it.
    void referenceShiftedSide (const Memory& X, int32_t S)
    {
        // Slot S gathers the network over four accumulating stores, each later store adding H of
        // the slot's previous value.
        X.store (S, inv (H (X[-113]) + H (X[-104])));
        X.store (S, inv (H (X[-112]) + H (X[-105]) + H (X[S])));
        X.store (S, inv (H (X[-111]) + H (X[-106]) + H (X[S])));
        X.store (S, inv (H (X[-109]) + H (X[-108]) + H (X[-110]) + H (X[-107]) + H (X[S])));
        // u and v stay in locals rather than memory, so only their final combination reaches slot
        // S.
        const int32_t u = inv (H (X[S]) + H2 (X[-109]) + H2 (X[-108]));
        const int32_t v = H (u) + H (H (u));
        X.store (S, H (inv (v + H (v))));
        // Slot S+4 is written first because S+2, S+6, S+3 and S+5 read it. Likewise S+2 must come
        // before S+1 and S+3, and S+6 before S+7 and S+5, or those stores would read the previous
        // tick's words.
        X.store (S + 4, X[S] + H (X[S]));
        X.store (S + 2, H (X[S + 4]) + H (X[-108]));
        X.store (S + 6, H (X[S + 4]) + H (X[-109]));
        X.store (S + 1, H (X[S + 2]) + H (X[-108]));
        X.store (S + 3, H (X[S + 4]) + H (X[S + 2]));
        X.store (S + 7, H (X[S + 6]) + H (X[-109]));
        X.store (S + 5, H (X[S + 4]) + H (X[S + 6]));
    }

    void referenceProgram60 (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB)
    {
        const Memory M (s), MA (s, XA), MB (s, XB);
        M.store (0, xin);
        M.store (-102, H2 (xin));
        referenceSide (MA, 8000);
        // Program 60 reads slot S+6 of each side's network rather than a fixed tap.
        M.store (3, H2 (MA[8006]));
        referenceSide (MB, 4000);
        M.store (5, H2 (MB[4006]));
        finishTick (s, M, H (M[65]));
    }

    void referenceProgram66 (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB)
    {
        const Memory M (s), MA (s, XA), MB (s, XB);
        M.store (0, xin);
        M.store (-102, H2 (xin));
        referenceShiftedSide (MA, 8000);
        // Program 66 takes tap -108 directly instead of an interpolated slot, which is why it
        // keeps the full half-input word in the settling test.
        M.store (3, H2 (MA[-108]));
        referenceShiftedSide (MB, 4000);
        M.store (5, H2 (MB[-108]));
        finishTick (s, M, H (M[65]));
    }

    void referenceProgram67 (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB)
    {
        const Memory M (s), MA (s, XA), MB (s, XB);
        M.store (0, xin);
        M.store (-102, H2 (xin));
        referenceShiftedSide (MA, 8000);
        // Program 67 mixes slot S+1 with tap -108, a different point of the same network than 66
        // reads, and the agreement test below expects that difference to show.
        M.store (3, H (MA[8001]) + H (MA[-108]));
        referenceShiftedSide (MB, 4000);
        M.store (5, H (MB[4001]) + H (MB[-108]));
        finishTick (s, M, H (M[65]));
    }
}

TEST (Programs60_69, FullStoreListsAgreeWithTheSharedNetwork)
{
    struct Case { int32_t program; tapnetworkprobe::ReferenceTick reference; };
    const Case cases[] = { { 60, referenceProgram60 }, { 66, referenceProgram66 }, { 67, referenceProgram67 } };

    for (auto c : cases)
        ASSERT_NO_FATAL_FAILURE (tapnetworkprobe::expectAgreesWithFullStoreList (c.program, c.reference, 89));
}

TEST (Programs60_69, EachProgramAddsItsFractionOfATickToTheSweptDelay)
{
    // Right follows XA and left follows XB, each delayed by X + 5 + sixteenths/16 ticks.
    const tapnetworkprobe::SweptDelay cases[]
    {
        { 60, 10 }, { 61, 11 }, { 62, 12 }, { 63, 13 }, { 64, 14 },
        { 65, 15 }, { 66, 16 }, { 67, 17 }, { 68, 16 }, { 69, 16 },
    };
    const std::pair<int32_t, int32_t> offsets[] = { { 384, 896 }, { 1022, 262 }, { 354, 414 } };

    tapnetworkprobe::expectSweptDelayFractions (cases, offsets);
}

TEST (Programs60_69, Program60AtItsStartOffsetsDelaysAnImpulseByAbout389And902Ticks)
{
    // The driver runs program 60 with the offsets passed on each tick, held here at 384 and 896.
    UnitTickDriver d (60);
    int peakTick[2] = { -1, -1 };
    int32_t peak[2] = { 0, 0 };

    for (int t = 0; t < 1200; ++t)
    {
        // A single impulse of 4000 arrives at tick 0, followed by silence. Right follows XA = 384,
        // and with program 60's 10 sixteenths the delay is 384 + 5 + 10/16 = 389.625 ticks, so its
        // peak lands on tick 389 or 390.
        const auto [l, r] = d.tick (t == 0 ? 4000 : 0, 384, 896);
        const int32_t w[2] = { l, r };

        for (int side = 0; side < 2; ++side)
        {
            // The strict comparison keeps the first tick of the highest word.
            if (w[side] > peak[side])
            {
                peak[side] = w[side];
                peakTick[side] = t;
            }
        }
    }

    EXPECT_TRUE (peakTick[1] == 389 || peakTick[1] == 390) << "right peaks at tick " << peakTick[1];
    EXPECT_TRUE (peakTick[0] == 902 || peakTick[0] == 903) << "left peaks at tick " << peakTick[0];
}

TEST (Programs60_69, ConstantInputSettlesWithinEightOfTheInput)
{
    // The rounding of the interpolating network leaves each program its own settled word.
    // Programs 66, 68 and 69 read a tap directly and keep the full half-input word.
    const tapnetworkprobe::SettledWords cases[]
    {
        { 60, 998, -992 }, { 61, 998, -993 }, { 62, 998, -994 }, { 63, 998, -994 },
        { 64, 998, -994 }, { 65, 999, -995 }, { 66, 1000, -996 }, { 67, 999, -995 },
        { 68, 1000, -996 }, { 69, 1000, -996 },
    };

    // 384 and 896 are 256·1 + 128 and 256·3 + 128 by the start formula used below.
    tapnetworkprobe::expectSettledWords (cases, 384, 896);
}

TEST (Programs60_69, Programs66And68And69GiveTheSameWordsForTheSameOffsets)
{
    UnitTickDriver p66 (66), p68 (68), p69 (69), p67 (67);
    Noise noise;
    int ticksWhere67Differs = 0;

    for (int t = 0; t < 20000; ++t)
    {
        const auto xin = noise.next();
        // (t/7)%61 and (t/5)%61 run from 0 to 60, so XA climbs and XB falls within 354..414, the
        // range that programs 68 and 69 sweep, changing every 7 and every 5 ticks.
        const int32_t XA = 354 + (t / 7) % 61, XB = 414 - (t / 5) % 61;
        const auto w66 = p66.tick (xin, XA, XB);
        // The assertions stop at the first mismatch, so its tick and input are reported once.
        ASSERT_EQ (p68.tick (xin, XA, XB), w66) << "tick " << t << " xin " << xin;
        ASSERT_EQ (p69.tick (xin, XA, XB), w66) << "tick " << t << " xin " << xin;

        if (p67.tick (xin, XA, XB) != w66)
            ++ticksWhere67Differs;
    }

    EXPECT_GT (ticksWhere67Differs, 0) << "program 67 reads a different point of the same network";
}

TEST (Programs60_69, QuadratureOffsetRangesStartAndPeriods)
{
    // Offset ranges over a long run (the widest swings take about 80 s of unit time to show),
    // and periods of the oscillator's y in seconds at the unit clock.
    struct Case { int32_t program, loA, hiA, loB, hiB; double periodA, periodB; };
    const Case cases[] = {
        { 60, 264, 510, 779, 1022, 3.60, 5.19 },
        { 61, 583, 702, 838, 958, 3.05, 2.31 },
        { 62, 519, 766, 262, 510, 3.12, 2.42 },
        { 63, 773, 1022, 517, 766, 2.19, 2.04 },   // 6430 updates a cycle: 2.1948 s
        { 64, 581, 702, 836, 958, 1.78, 1.16 },
        { 65, 579, 702, 323, 446, 0.95, 1.15 },
        { 66, 517, 766, 261, 510, 1.78, 2.17 },
        { 67, 324, 446, 579, 702, 1.25, 0.99 },
        { 68, 354, 414, 354, 414, 0.150, 0.162 },
        { 69, 354, 414, 354, 414, 0.138, 0.138 },
    };

    for (auto c : cases)
    {
        UnitCore unit (c.program);
        auto& s = *unit.state;
        int32_t lowest[2] = { 1 << 30, 1 << 30 }, highest[2] = { -1, -1 };
        int firstCrossing[2] = { -1, -1 }, lastCrossing[2] = { -1, -1 }, cycles[2] = { 0, 0 };
        // Each start offset is the middle of a 256-wide band; for example, a base of 1 gives 384.
        const int32_t startA = 256 * unit.table.baseA[c.program - 50] + 128;
        const int32_t startB = 256 * unit.table.baseB[c.program - 50] + 128;

        // 2,000,000 ticks is about 85 s of unit time, enough for the widest swings to appear.
        for (int t = 0; t < 2000000; ++t)
        {
            const int32_t yBefore[2] = { s.oscillatorAY, s.oscillatorBY };
            int32_t X[2];
            TW2Engine::stepLFOs (s, X[0], X[1]);
            const int32_t y[2] = { s.oscillatorAY, s.oscillatorBY };

            // For the first seven ticks, X must still sit at the start offset.
            if (t < 7)
            {
                ASSERT_EQ (X[0], startA) << "program " << c.program << " tick " << t;
                ASSERT_EQ (X[1], startB) << "program " << c.program << " tick " << t;
            }

            for (int side = 0; side < 2; ++side)
            {
                lowest[side] = std::min (lowest[side], X[side]);
                highest[side] = std::max (highest[side], X[side]);

                // This is an upward zero crossing of y. The first crossing only starts timing, so
                // cycles counts the whole cycles between the first and last crossings.
                if (yBefore[side] < 0 && y[side] >= 0)
                {
                    if (firstCrossing[side] < 0)
                        firstCrossing[side] = t;
                    else
                        ++cycles[side];

                    lastCrossing[side] = t;
                }
            }
        }

        const int32_t expectedLow[2] = { c.loA, c.loB }, expectedHigh[2] = { c.hiA, c.hiB };
        const double expectedPeriod[2] = { c.periodA, c.periodB };

        for (int side = 0; side < 2; ++side)
        {
            const char* name = side == 0 ? "A" : "B";
            // The average cycle length in ticks is divided by 23437.5; for example, program 60's
            // 3.60 s is 84375 ticks a cycle.
            const double period = (lastCrossing[side] - firstCrossing[side]) / static_cast<double> (cycles[side]) / 23437.5;
            EXPECT_EQ (lowest[side], expectedLow[side]) << "program " << c.program << " side " << name;
            EXPECT_EQ (highest[side], expectedHigh[side]) << "program " << c.program << " side " << name;
            EXPECT_NEAR (period, expectedPeriod[side], 0.005) << "program " << c.program << " side " << name;
        }
    }
}
