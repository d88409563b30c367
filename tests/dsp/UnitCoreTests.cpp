/*
 * Exercises the unit core's engine functions one at a time: input-word and output-sample
 * conversion, float-to-int truncation, tick scheduling across host sample rates, program clamping
 * and program-change reset, triangle and quadrature LFO stepping, and wp wrap-around. UnitFixture
 * holds one state and a filled modulation table. Its runFrame runs Tarnwell2Processor__main for a
 * single host frame and works out how many ticks ran from how far wp moved. The LFO tests skip
 * frames entirely and call reinitialise and stepLFOs directly on the fixture's state.
 */
#include <gtest/gtest.h>
#include "dsp/TW2Engine.h"
#include <cmath>
#include <limits>
#include <memory>

using performer::TW2Engine;
using performer::TW2B_State;
using performer::ModulationTable;
using performer::_Tarnwell2Processor_1_IO;

namespace
{
    // Owns one heap-held TW2B_State, reached through the reference s so tests can read and set
    // fields directly, plus the modulation table every engine call here is given.
    struct UnitFixture
    {
        // The table is filled once here, before any test hands it to reinitialise or to the frame
        // routine.
        UnitFixture()   { table.fill(); }

        /// Runs the unit core for one host frame and gives the number of ticks it ran.
        int runFrame (double fs, float in = 0.0f)
        {
            // wp and program are captured before the frame so the tick count can be recovered
            // afterwards from how far wp moved.
            const auto wpBefore = s.wp;
            const auto programBefore = s.program;
            _Tarnwell2Processor_1_IO io { in, { 0.0f, 0.0f } };
            TW2Engine::Tarnwell2Processor__main (s, io, table, fs);
            lastOutput[0] = io.out[0];
            lastOutput[1] = io.out[1];

            // A program change restarts wp from 0, so count from there.
            const auto from = (s.program != programBefore || s.initialised == 0) ? 0 : wpBefore;
            // Masking gives the forward distance even across a wrap: if wp was at unitMemoryMask
            // and one tick takes it to 0, (0 - mask) & mask is 1. The count is only right while a
            // frame runs fewer ticks than memory holds; these tests reach at most 8.
            return (s.wp - from) & performer::unitMemoryMask;
        }

        std::unique_ptr<TW2B_State> state { new TW2B_State {} };
        TW2B_State& s = *state;
        ModulationTable table;
        // Both channels' samples from the most recent frame, kept so tests can compare them after
        // the IO struct is gone.
        float lastOutput[2] {};
    };
}

// The cases show the word as in × level × 4096, truncated toward zero and clamped to -4096..4095:
// 0.5 × 0.5 × 4096 gives 1024. NaN, infinities and huge values all land on -4096, the clamp of the
// most negative integer.
TEST (UnitCore, InputWordScalesTruncatesAndClamps)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { float in, level; int32_t expected; };
    const Case cases[] = {
        { 1.0f, 1.0f, 4095 },        // 4096 clamped
        { -1.0f, 1.0f, -4096 },
        { 0.5f, 0.5f, 1024 },
        { 0.1f, 1.0f, 409 },         // 409.6 truncated toward zero
        { -0.1f, 1.0f, -409 },
        { 0.0001f, 1.0f, 0 },
        { nan, 1.0f, -4096 },
        { 1.0f, nan, -4096 },
        { inf, 1.0f, -4096 },        // out of range counts as the most negative integer
        { -inf, 1.0f, -4096 },
        { 1.0e10f, 1.0f, -4096 },
        { -1.0e10f, 1.0f, -4096 },
        { 2.0f, 1.0f, 4095 },
        { 2.0f, 0.0f, 0 },
    };

    for (auto c : cases)
        EXPECT_EQ (TW2Engine::computeInputWord (c.in, c.level), c.expected) << "in " << c.in << " level " << c.level;
}

// Values at or beyond 2^31, below -2^31, and NaN of either sign all give the lowest int32, so the
// conversion has a defined result where a plain cast in C++ would be undefined.
TEST (UnitCore, FloatToIntConversionIsDefinedAtTheEdgesOfTheRange)
{
    constexpr auto lowest = std::numeric_limits<int32_t>::min();

    struct Case { float v; int32_t expected; };
    const Case cases[] = {
        { 2147483520.0f, 2147483520 },   // largest float below 2^31
        { 2147483648.0f, lowest },
        { -2147483648.0f, lowest },      // exactly representable, in range
        { -2147483904.0f, lowest },
        { -0.99f, 0 },
        { 0.99f, 0 },
        { -1.5f, -1 },
        { std::numeric_limits<float>::quiet_NaN(), lowest },
        { -std::numeric_limits<float>::quiet_NaN(), lowest },
    };

    for (auto c : cases)
        EXPECT_EQ (TW2Engine::truncateToInt32 (c.v), c.expected) << "value " << c.v;
}

// The cases show division by 2048 with the result limited to -1..1: 1 becomes 1/2048 and 4000
// becomes 1.0.
TEST (UnitCore, OutputWordBecomesSampleLimitedToUnity)
{
    struct Case { int32_t w; float expected; };
    const Case cases[] = { { 2048, 1.0f }, { 4000, 1.0f }, { 32767, 1.0f }, { -2048, -1.0f }, { -5000, -1.0f },
                           { 1024, 0.5f }, { -1024, -0.5f }, { 1, 1.0f / 2048.0f }, { 0, 0.0f } };

    for (auto c : cases)
        EXPECT_EQ (TW2Engine::outputWordToSample (c.w), c.expected) << "word " << c.w;
}

// The expected values are 23437.5 ticks per second over fs: 23437.5 / 48000 is 0.48828125, and
// 3000 Hz gives 7.8125.
TEST (UnitCore, RatioIsTicksPerHostFrameAsFloat)
{
    struct Case { double fs; float expected; };
    const Case cases[] = { { 44100.0, 0.53146261f }, { 48000.0, 0.48828125f }, { 96000.0, 0.244140625f },
                           { 192000.0, 0.1220703125f }, { 23437.5, 1.0f }, { 3000.0, 7.8125f } };

    for (auto c : cases)
    {
        UnitFixture u;
        u.runFrame (c.fs);
        EXPECT_EQ (u.s.ratio, c.expected) << "fs " << c.fs;
    }
}

// One second of frames yields 23437 whole ticks at every rate. The most ticks in any frame is the
// ratio rounded up, e.g. 22050 Hz has ratio about 1.06 and so sometimes runs 2 ticks.
TEST (UnitCore, TicksPerSecondAtCommonRates)
{
    struct Case { double fs; int expectedTicks; int maxTicksPerFrame; };
    const Case cases[] = { { 44100.0, 23437, 1 }, { 48000.0, 23437, 1 }, { 88200.0, 23437, 1 },
                           { 96000.0, 23437, 1 }, { 192000.0, 23437, 1 }, { 23437.5, 23437, 1 },
                           { 22050.0, 23437, 2 }, { 12000.0, 23437, 2 }, { 3000.0, 23437, 8 } };

    for (auto c : cases)
    {
        UnitFixture u;
        int ticks = 0, most = 0;

        for (int i = 0; i < static_cast<int> (c.fs); ++i)
        {
            const auto n = u.runFrame (c.fs);
            ticks += n;
            most = std::max (most, n);
        }

        EXPECT_EQ (ticks, c.expectedTicks) << "fs " << c.fs;
        EXPECT_EQ (most, c.maxTicksPerFrame) << "fs " << c.fs;
    }
}

// The ratio at 44100 is about 0.5315, so 100 frames carry about 53 ticks, and since no frame runs
// more than one, 53 frames have a tick.
TEST (UnitCore, TicksFallOnAboutHalfTheFramesAt44100)
{
    UnitFixture u;
    int framesWithTick = 0;

    for (int i = 0; i < 100; ++i)
        framesWithTick += u.runFrame (44100.0) > 0 ? 1 : 0;

    EXPECT_EQ (framesWithTick, 53);
}

// programIn is clamped to 0..99, including both int32 extremes.
TEST (UnitCore, ProgramIsClampedToTheUnitsRange)
{
    struct Case { int32_t programIn, expected; };
    const Case cases[] = { { -5, 0 }, { 150, 99 }, { 0, 0 }, { 99, 99 }, { 57, 57 },
                           { std::numeric_limits<int32_t>::min(), 0 }, { std::numeric_limits<int32_t>::max(), 99 } };

    for (auto c : cases)
    {
        UnitFixture u;
        u.s.programIn = c.programIn;
        u.runFrame (48000.0);
        EXPECT_EQ (u.s.program, c.expected) << "program in " << c.programIn;
    }
}

TEST (UnitCore, ProgramChangeRestartsMemoryAndLFOButKeepsTheOutputForInterpolation)
{
    // 46875 is twice 23437.5, so the ratio is exactly 0.5.
    constexpr double halfTickRate = 46875.0;   // one tick on every second frame
    UnitFixture u;
    u.s.programIn = 51;

    for (int i = 0; i < 200; ++i)
        u.runFrame (halfTickRate);

    // 200 frames at ratio 0.5 give 100 ticks of program 51, enough for its LFO to have moved.
    ASSERT_EQ (u.s.lfoMode, 1);
    ASSERT_NE (u.s.lfoOutputA, 0) << "the LFO should have moved";

    // Leave something in memory and pretend program 51 ended on a known output.
    u.s.memory[1234] = 77;
    u.s.carry = 5;
    u.s.previousOutput[0] = u.s.currentOutput[0] = 0.5f;
    // Phase reset to 0 makes the next frames predictable: the change frame runs no tick, the
    // following frame runs exactly one.
    u.s.phase = 0.0f;

    u.s.programIn = 52;
    u.runFrame (halfTickRate);

    // A change clears memory, carry and wp, zeroes both LFO outputs, and sets directions to 1 and
    // rates to 5, while the float outputs survive.
    EXPECT_EQ (u.s.program, 52);
    EXPECT_EQ (u.s.memory[1234], 0);
    EXPECT_EQ (u.s.carry, 0);
    EXPECT_EQ (u.s.wp, 0);
    EXPECT_EQ (u.s.lfoOutputA, 0);
    EXPECT_EQ (u.s.lfoOutputB, 0);
    EXPECT_EQ (u.s.directionA, 1);
    EXPECT_EQ (u.s.directionB, 1);
    EXPECT_EQ (u.s.rateA, 5);
    EXPECT_EQ (u.s.rateB, 5);
    EXPECT_EQ (u.lastOutput[0], 0.5f) << "no tick yet: still program 51's output";

    EXPECT_EQ (u.runFrame (halfTickRate), 1);
    EXPECT_EQ (u.s.previousOutput[0], 0.5f);
    EXPECT_EQ (u.lastOutput[0], 0.5f);

    const auto first52 = u.s.currentOutput[0];
    EXPECT_EQ (u.runFrame (halfTickRate), 0);
    // With phase at 0.5 the sample is previous + (current - previous) × 0.5, sliding from program
    // 51's last output toward 52's first.
    EXPECT_EQ (u.lastOutput[0], (first52 - 0.5f) * 0.5f + 0.5f) << "halfway from program 51's last output to 52's first";
}

// The LFOs update once every eight ticks; offsets hold their start values for seven calls. Offsets
// read as a base plus the output shifted right by 8: 0x7fed >> 8 is 0x7f, giving 256 + 0x7f.
TEST (UnitCore, FirstLFOUpdateIsOnTheEighthTickWithStartOffsetsInBothModes)
{
    // XA and XB until the first update, then after it, worked out by hand from the table:
    // program 57 (triangle, rates 19 and 23) moves to 19 and 23, still offset 0;
    // program 60 (quadrature, depth 32511, x starts at 0x7e00) moves y to -19 and -13.
    struct Case { int32_t program, startXA, startXB, outputAAfter, outputBAfter, xaAfter, xbAfter; };
    const Case cases[] = {
        { 57, 0, 0, 19, 23, 0, 0 },
        { 60, 256 * 1 + 128, 256 * 3 + 128, 0x7fed, 0x7ff3, 256 * 1 + 0x7f, 256 * 3 + 0x7f },
    };

    for (auto c : cases)
    {
        UnitFixture u;
        TW2Engine::reinitialise (u.s, u.table, c.program);

        for (int tick = 1; tick <= 7; ++tick)
        {
            int32_t XA = -1, XB = -1;
            TW2Engine::stepLFOs (u.s, XA, XB);
            EXPECT_EQ (XA, c.startXA) << "program " << c.program << " tick " << tick;
            EXPECT_EQ (XB, c.startXB) << "program " << c.program << " tick " << tick;
        }

        int32_t XA = -1, XB = -1;
        TW2Engine::stepLFOs (u.s, XA, XB);
        EXPECT_EQ (u.s.lfoOutputA, c.outputAAfter) << "program " << c.program;
        EXPECT_EQ (u.s.lfoOutputB, c.outputBAfter) << "program " << c.program;
        EXPECT_EQ (XA, c.xaAfter) << "program " << c.program;
        EXPECT_EQ (XB, c.xbAfter) << "program " << c.program;
        // The counter returns to 0 after the update tick.
        EXPECT_EQ (u.s.lfoCounter, 0);
    }
}

TEST (UnitCore, LFOsAreOffOutsideTheModulatedPrograms)
{
    // Programs on either side of the modulated ones: offsets stay 0 and the counter never
    // advances.
    for (int32_t p : { 0, 49, 70, 99 })
    {
        UnitFixture u;
        TW2Engine::reinitialise (u.s, u.table, p);

        for (int tick = 0; tick < 20; ++tick)
        {
            int32_t XA = -1, XB = -1;
            TW2Engine::stepLFOs (u.s, XA, XB);
            ASSERT_EQ (XA, 0) << "program " << p;
            ASSERT_EQ (XB, 0) << "program " << p;
        }

        EXPECT_EQ (u.s.lfoCounter, 0) << "program " << p;
    }
}

TEST (UnitCore, TriangleTurnsAtDepthAndAtZero)
{
    struct Case { int32_t output, direction, rate, depth, expectedOutput, expectedDirection; };
    // 16380 + 3 equals depth and keeps rising; 16381 + 3 overshoots, so it stops at depth and
    // turns.
    const Case cases[] = {
        { 16380, 1, 3, 16383, 16383, 1 },   // reaching depth exactly keeps rising
        { 16381, 1, 3, 16383, 16383, 0 },   // passing depth stops there and turns
        { 2, 0, 3, 16383, 0, 1 },           // passing zero stops there and turns
        { 3, 0, 3, 16383, 0, 0 },           // reaching zero exactly keeps falling
        { 65530, 1, 19, 65535, 65535, 0 },
    };

    for (auto c : cases)
    {
        UnitFixture u;
        TW2Engine::reinitialise (u.s, u.table, 50);
        // Counter at 7 makes this single stepLFOs call the update tick; program 50 runs the
        // triangle.
        u.s.lfoCounter = 7;
        u.s.lfoOutputA = c.output;
        u.s.directionA = c.direction;
        u.s.rateA = c.rate;
        u.s.depth = c.depth;

        int32_t XA, XB;
        TW2Engine::stepLFOs (u.s, XA, XB);
        EXPECT_EQ (u.s.lfoOutputA, c.expectedOutput) << "from " << c.output << " dir " << c.direction;
        EXPECT_EQ (u.s.directionA, c.expectedDirection) << "from " << c.output << " dir " << c.direction;
        EXPECT_EQ (XA, c.expectedOutput >> 8);
    }
}

// Over 200000 ticks each oscillator coordinate must stay within depth and each offset within
// 0..1023, and the offsets must actually sweep more than 32 apart.
TEST (UnitCore, QuadratureOscillatorStaysWithinDepthAndOffsetsWithinRange)
{
    for (int32_t p = 60; p < 70; ++p)
    {
        UnitFixture u;
        TW2Engine::reinitialise (u.s, u.table, p);
        int32_t lowest = 1 << 30, highest = -(1 << 30);

        for (int tick = 0; tick < 200000; ++tick)
        {
            int32_t XA, XB;
            TW2Engine::stepLFOs (u.s, XA, XB);
            for (auto v : { u.s.oscillatorAX, u.s.oscillatorAY, u.s.oscillatorBX, u.s.oscillatorBY })
                ASSERT_LE (std::abs (v), u.s.depth) << "program " << p << " tick " << tick;
            lowest = std::min ({ lowest, XA, XB });
            highest = std::max ({ highest, XA, XB });
        }

        EXPECT_GE (lowest, 0) << "program " << p;
        EXPECT_LE (highest, 1023) << "program " << p;
        EXPECT_GT (highest - lowest, 32) << "program " << p << ": the offsets should sweep";
    }
}

// 3000 frames at 3000 Hz is one second, 23437 ticks. wp counts each tick and wraps by
// unitMemoryMask, so its final value is 23437 masked.
TEST (UnitCore, WpCountsEveryTickAndWrapsAroundMemory)
{
    UnitFixture u;
    u.s.programIn = 0;
    u.s.inputLevel = 1.0f;

    int total = 0;

    for (int i = 0; i < 3000; ++i)
        total += u.runFrame (3000.0, 0.25f);

    EXPECT_EQ (total, 23437);
    EXPECT_EQ (u.s.wp, 23437 & performer::unitMemoryMask);
}
