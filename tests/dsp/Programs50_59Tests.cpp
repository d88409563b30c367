/*
 * Checks programs 50 to 59 of TW2Engine, mostly through shared probe helpers. A written-out
 * version of program 50's tick is compared with the engine's routine. Table cases then check the
 * fractional delay each program adds, the word each settles to under constant input, and program
 * 50's five-tick start after a program change. The last two tests step only the LFOs: one finds
 * where left and right can differ, and one measures each triangle offset's range and its period at
 * 23437.5 ticks a second.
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
    // Program 50 written out line by line, kept apart from the table-driven routine so that
    // the two can be compared.
    void referenceProgram50 (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB)
    {
        // M is built from the state alone, while MA and MB also take the offsets XA and XB, so
        // each side's network reads taps that move with its own LFO.
        const Memory M (s), MA (s, XA), MB (s, XB);
        M.store (0, xin);
        M.store (-102, H2 (xin));
        referenceSide (MA, 8000);
        // Slot 3 takes side A's tap and slot 5 side B's, which is why right follows XA and left
        // follows XB.
        M.store (3, H2 (MA[-107]));
        referenceSide (MB, 4000);
        M.store (5, H2 (MB[-107]));
        finishTick (s, M, H (M[65]));
    }
}

TEST (Programs50_59, Program50AgreesWithItsFullStoreList)
{
    // Runs program 50 through the engine and through referenceProgram50 and expects both to give
    // the same words.
    tapnetworkprobe::expectAgreesWithFullStoreList (50, referenceProgram50, 97);
}

TEST (Programs50_59, EachProgramAddsItsFractionOfATickToTheSweptDelay)
{
    // Right follows XA and left follows XB, each delayed by X + 5 + sixteenths/16 ticks.
    const tapnetworkprobe::SweptDelay cases[]
    {
        { 50, 0 }, { 51, 1 }, { 52, 2 }, { 53, 3 }, { 54, 4 },
        { 55, 5 }, { 56, 6 }, { 57, 7 }, { 58, 8 }, { 59, 9 },
    };
    // Each pair holds fixed offsets for the two sides, ranging from both at zero to far apart, so
    // the fraction is checked away from any single offset.
    const std::pair<int32_t, int32_t> offsets[] = { { 0, 37 }, { 255, 1023 }, { 600, 4 } };

    tapnetworkprobe::expectSweptDelayFractions (cases, offsets);
}

TEST (Programs50_59, ConstantInputSettlesWithinEightOfTheInput)
{
    // The rounding of the interpolating network leaves each program its own settled word.
    // Program 56 settles to -992 for -1000.
    const tapnetworkprobe::SettledWords cases[]
    {
        { 50, 1000, -996 }, { 51, 999, -995 }, { 52, 998, -994 }, { 53, 998, -994 },
        { 54, 998, -994 }, { 55, 998, -993 }, { 56, 998, -992 }, { 57, 998, -993 },
        { 58, 998, -994 }, { 59, 998, -993 },
    };

    // 17 and 230 are the fixed offsets that the settling runs use.
    tapnetworkprobe::expectSettledWords (cases, 17, 230);
}

TEST (Programs50_59, Program50AfterAProgramChangeIsTheHalfInputOfFiveTicksBefore)
{
    struct Case { int32_t xin, expected; };
    // Worked words: 1000 comes back unchanged, while -1000 and -4096 come back 4 higher, and 1 and
    // -1 both give 0.
    const Case cases[] = { { 1000, 1000 }, { -1000, -996 }, { 1, 0 }, { -1, 0 }, { 4095, 4094 }, { -4096, -4092 } };

    for (auto c : cases)
    {
        // A fresh unit per case keeps the delay-line contents of the previous input out of the
        // first five ticks.
        UnitCore unit (50);

        for (int t = 0; t < 8; ++t)
        {
            TW2Engine::runTick (*unit.state, c.xin);
            // Ticks 0 to 4 must read 0, and ticks 5 to 7 must read the word stored five ticks
            // earlier.
            const auto expected = t < 5 ? 0 : c.expected;
            EXPECT_EQ (unit.state->outputWordR, expected) << "xin " << c.xin << " tick " << t;
            EXPECT_EQ (unit.state->outputWordL, expected) << "xin " << c.xin << " tick " << t;
        }
    }
}

TEST (Programs50_59, LeftEqualsRightOnlyWhereBothLFOsRunAlike)
{
    struct Case { int32_t program; bool equalEveryTick; };
    // In the triangle table below, 50 and 52 have equal A and B periods and 51 and 59 do not.
    const Case cases[] = { { 50, true }, { 52, true }, { 51, false }, { 59, false } };

    for (auto c : cases)
    {
        UnitCore unit (c.program);
        Noise noise;
        int ticksDiffering = 0;

        // 120000 ticks is about 5.1 s of unit time, longer than the slowest of these triangle
        // periods, 3.73 s.
        for (int t = 0; t < 120000; ++t)
        {
            TW2Engine::runTick (*unit.state, noise.next());

            if (unit.state->outputWordL != unit.state->outputWordR)
                ++ticksDiffering;
        }

        if (c.equalEveryTick)
            EXPECT_EQ (ticksDiffering, 0) << "program " << c.program;
        else
            EXPECT_GT (ticksDiffering, 0) << "program " << c.program;
    }
}

TEST (Programs50_59, TriangleOffsetRangesAndPeriods)
{
    // Periods in seconds at the unit clock, each from one full up-and-down sweep of the offset.
    struct Case { int32_t program, highest; double periodA, periodB; };
    // For example, 3.73 s at 23437.5 ticks a second is about 87422 ticks.
    const Case cases[] = { { 50, 63, 3.73, 3.73 }, { 51, 63, 3.73, 2.24 }, { 52, 63, 2.24, 2.24 },
                           { 53, 127, 3.73, 3.20 }, { 54, 127, 4.47, 4.47 }, { 55, 127, 1.86, 1.86 },
                           { 56, 127, 1.32, 1.32 }, { 57, 255, 2.36, 1.95 }, { 58, 255, 3.44, 3.20 },
                           { 59, 255, 1.95, 2.63 } };

    for (auto c : cases)
    {
        UnitCore unit (c.program);
        auto& s = *unit.state;
        // The extremes start beyond any offset, so the first step replaces them.
        int32_t lowest[2] = { 1 << 30, 1 << 30 }, highest[2] = { -1, -1 };
        int lastTurn[2] = { -1, -1 }, period[2] = { 0, 0 };

        for (int t = 0; t < 250000; ++t)
        {
            // Direction is read before and after stepLFOs, and a step that moves it from 0 to 1 is
            // a turn back to rising.
            const int32_t wasRising[2] = { s.directionA, s.directionB };
            int32_t X[2];
            TW2Engine::stepLFOs (s, X[0], X[1]);
            const int32_t rising[2] = { s.directionA, s.directionB };

            for (int side = 0; side < 2; ++side)
            {
                lowest[side] = std::min (lowest[side], X[side]);
                highest[side] = std::max (highest[side], X[side]);

                // Each turn back to rising closes one period.
                if (rising[side] == 1 && wasRising[side] == 0)
                {
                    // The first turn only starts timing, so period keeps the length of the latest
                    // complete sweep.
                    if (lastTurn[side] >= 0)
                        period[side] = t - lastTurn[side];

                    lastTurn[side] = t;
                }
            }
        }

        const double expectedPeriod[2] = { c.periodA, c.periodB };

        for (int side = 0; side < 2; ++side)
        {
            const char* name = side == 0 ? "A" : "B";
            EXPECT_EQ (lowest[side], 0) << "program " << c.program << " side " << name;
            EXPECT_EQ (highest[side], c.highest) << "program " << c.program << " side " << name;
            // The 0.005 s tolerance is about 117 ticks.
            EXPECT_NEAR (period[side] / 23437.5, expectedPeriod[side], 0.005)
                << "program " << c.program << " side " << name << ": " << period[side] << " ticks";
        }
    }
}
