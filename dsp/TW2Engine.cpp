/*
 * Runs the emulated unit one tick at a time. reinitialise clears the unit memory and loads a
 * program's LFO settings from the ModulationTable. Each tick, runTick first steps the two LFOs
 * into memory offsets XA and XB, then hands the tick to the routine for the program's group of ten
 * and advances the write pointer wp. runTicks feeds every due tick the same 13-bit input word and
 * shifts the previous and current output samples, which the caller interpolates between.
 * changeProgram fixes the tick-to-frame ratio only while the state is not yet initialised.
 */
#include "TW2Engine.h"
#include <algorithm>
#include <cstring>
#include <limits>

namespace performer
{

void ModulationTable::fill() noexcept
{
    // One entry per program 50-69 in program order, so program p reads column p - 50.
    static constexpr int32_t depths[numColumns] = { 16383, 16383, 16383, 32767, 32767, 32767, 32767, 65535, 65535, 65535,
                                                    32511, 16127, 32511, 32511, 16127, 16127, 32511, 16127, 7935, 7935 };
    static constexpr int32_t ratesA[numColumns] = { 3, 3, 5, 6, 5, 12, 17, 19, 13, 23,
                                                    39, 46, 45, 64, 79, 148, 79, 112, 936, 1020 };
    static constexpr int32_t ratesB[numColumns] = { 3, 5, 5, 7, 5, 12, 17, 23, 14, 17,
                                                    27, 61, 58, 69, 121, 122, 65, 142, 868, 1020 };
    static constexpr int32_t basesA[numColumns] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    1, 2, 2, 3, 2, 2, 2, 1, 1, 1 };
    static constexpr int32_t basesB[numColumns] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    3, 3, 1, 2, 3, 1, 1, 2, 1, 1 };

    std::memcpy (depth, depths, sizeof (depth));
    std::memcpy (rateA, ratesA, sizeof (rateA));
    std::memcpy (rateB, ratesB, sizeof (rateB));
    std::memcpy (baseA, basesA, sizeof (baseA));
    std::memcpy (baseB, basesB, sizeof (baseB));
}

//==============================================================================
void TW2Engine::reinitialise (TW2B_State& s, const ModulationTable& table, int32_t p) noexcept
{
    std::memset (s.memory, 0, sizeof (s.memory));
    s.carry = 0;
    s.wp = 0;
    s.program = p;
    s.lfoCounter = 0;
    s.lfoMode = 0;

    // Programs outside 50-69 keep lfoMode 0, so stepLFOs gives them offsets of 0, and their depth,
    // rate and base fields are left untouched.
    if (p >= ModulationTable::firstProgram && p < ModulationTable::firstProgram + ModulationTable::numColumns)
    {
        const auto column = p - ModulationTable::firstProgram;
        // Programs 50-59 use the triangle LFOs (mode 1) and programs 60-69 use the quadrature
        // oscillators (mode 2).
        s.lfoMode = p < 60 ? 1 : 2;
        s.depth = table.depth[column];
        s.rateA = table.rateA[column];
        s.rateB = table.rateB[column];
        s.baseA = table.baseA[column];
        s.baseB = table.baseB[column];

        if (s.lfoMode == 1)
        {
            s.lfoOutputA = 0;
            s.directionA = 1;
            s.lfoOutputB = 0;
            s.directionB = 1;
        }
        else
        {
            s.oscillatorAY = 0;
            // With y at 0, the first output (y & 0xffff) ^ 0x8000 is 0x8000, which matches the
            // lfoOutput values set below.
            s.oscillatorAX = s.depth & 0xff00;
            s.oscillatorBY = 0;
            s.oscillatorBX = s.depth & 0xff00;
            s.lfoOutputA = 0x8000;
            s.lfoOutputB = 0x8000;
        }
    }
}

int32_t TW2Engine::truncateToInt32 (float v) noexcept
{
    // The unit's converter answers anything it cannot represent with the most negative
    // integer. A plain cast would be undefined for those values, so they are caught first;
    // the comparison is false for NaN too.
    constexpr float lowest = -2147483648.0f;   // exactly representable
    constexpr float beyondHighest = 2147483648.0f;

    // For example, 3.0e9f fails the test and gives -2147483648, while -2147483648.0f passes and
    // converts exactly.
    if (v >= lowest && v < beyondHighest)
        return static_cast<int32_t> (v);

    return std::numeric_limits<int32_t>::min();
}

int32_t TW2Engine::computeInputWord (float in, float inputLevel) noexcept
{
    // For example, in 0.5 at level 1 gives 2048, and in 1.5 gives 6144, which is clamped to 4095;
    // NaN gives -2147483648, which is clamped to -4096.
    const float scaled = (in * inputLevel) * 4096.0f;
    return std::clamp (truncateToInt32 (scaled), -4096, 4095);
}

//==============================================================================
namespace
{
    // Moves output between 0 and depth by rate per step, rising while direction is nonzero. For
    // example, with rate 3 and depth 16383, 16382 becomes 16385, which is clamped to 16383 and
    // turns the direction downward.
    inline void stepTriangle (int32_t& output, int32_t& direction, int32_t rate, int32_t depth) noexcept
    {
        if (direction != 0)
        {
            output += rate;

            if (output > depth)
            {
                output = depth;
                direction = 0;
            }
        }
        else
        {
            output -= rate;

            if (output < 0)
            {
                output = 0;
                direction = 1;
            }
        }
    }

    // x is updated first and y then uses the new x; swapping the two lines changes the
    // oscillation. Flipping bit 15 turns the signed y into a value centred on 0x8000.
    inline void stepQuadrature (int32_t& output, int32_t& y, int32_t& x, int32_t rate, int32_t depth) noexcept
    {
        x = std::clamp (((rate * y) >> 16) + x, -depth, depth);
        y = std::clamp (y - ((x * rate) >> 16), -depth, depth);
        output = (y & 0xffff) ^ 0x8000;
    }

    inline int32_t offsetFromLFO (int32_t output, int32_t base) noexcept
    {
        // Gives base * 256 plus the output's high byte. For example, output 0x8000 with base 2
        // gives 0x28000 >> 8 = 640.
        return ((output & 0xff00) | (base << 16)) >> 8;
    }
}

void TW2Engine::stepLFOs (TW2B_State& s, int32_t& XA, int32_t& XB) noexcept
{
    if (s.lfoMode == 0)
    {
        XA = 0;
        XB = 0;
        return;
    }

    // The LFOs step only on the tick where the old count is 7, so they move once every 8 ticks.
    // The offsets are still recomputed on every tick from the held outputs.
    const auto c = s.lfoCounter;
    s.lfoCounter = c + 1;

    if (c >= 7)
    {
        s.lfoCounter = 0;

        if (s.lfoMode == 1)
        {
            stepTriangle (s.lfoOutputA, s.directionA, s.rateA, s.depth);
            stepTriangle (s.lfoOutputB, s.directionB, s.rateB, s.depth);
        }
        else
        {
            stepQuadrature (s.lfoOutputA, s.oscillatorAY, s.oscillatorAX, s.rateA, s.depth);
            stepQuadrature (s.lfoOutputB, s.oscillatorBY, s.oscillatorBX, s.rateB, s.depth);
        }
    }

    XA = offsetFromLFO (s.lfoOutputA, s.baseA);
    XB = offsetFromLFO (s.lfoOutputB, s.baseB);
}

void TW2Engine::runTick (TW2B_State& s, int32_t xin) noexcept
{
    int32_t XA, XB;
    stepLFOs (s, XA, XB);

    // Each tick's output words start at zero.
    s.outputWordL = 0;
    s.outputWordR = 0;

    const auto p = s.program;

    // Only programs 50-69 receive the LFO offsets. Every program from 70 upward goes to the delay
    // routine.
    switch (p / 10)
    {
        case 0:  TW2B__dispatch_0_9 (s, p, xin); break;
        case 1:  TW2B__dispatch_10_19 (s, p, xin); break;
        case 2:  TW2B__dispatch_20_29 (s, p, xin); break;
        case 3:  TW2B__dispatch_30_39 (s, p, xin); break;
        case 4:  TW2B__dispatch_40_49 (s, p, xin); break;
        case 5:  TW2B__flange_50_59 (s, p, xin, XA, XB); break;
        case 6:  TW2B__dispatch_60_69 (s, p, xin, XA, XB); break;
        default: TW2B__delay_70_99 (s, p, xin); break;
    }

    s.wp = (s.wp + 1) & unitMemoryMask;
}

float TW2Engine::outputWordToSample (int32_t w) noexcept
{
    // 16 * word / 32768 is word / 2048. For example, word 1024 gives 0.5.
    return std::clamp (static_cast<float> (16 * words::word (w)) * (1.0f / 32768.0f), -1.0f, 1.0f);
}

//==============================================================================
void TW2Engine::changeProgram (TW2B_State& s, const ModulationTable& table, int32_t p, double frequency) noexcept
{
    // For example, at 48000 Hz the ratio is 23437.5 / 48000 = 0.48828125, so a tick falls in
    // roughly every second frame.
    if (s.initialised != 1)
        s.ratio = unitTickRate / static_cast<float> (frequency);

    reinitialise (s, table, p);
}

void TW2Engine::runTicks (TW2B_State& s, float in) noexcept
{
    // Below the unit's own rate several ticks fall into one host frame; they all see the
    // same input word, as the unit's sample-and-hold would give them.
    const auto xin = computeInputWord (in, s.inputLevel);

    // At host rates below the unit's rate more than one tick can fall in a frame. The
    // previous/current pair is shifted on every tick, so the interpolation spans only the last
    // tick of the frame.
    while (s.phase >= 1.0f)
    {
        s.phase -= 1.0f;
        s.previousOutput[0] = s.currentOutput[0];
        s.previousOutput[1] = s.currentOutput[1];

        runTick (s, xin);

        s.currentOutput[0] = outputWordToSample (s.outputWordL);
        s.currentOutput[1] = outputWordToSample (s.outputWordR);
    }
}

} // namespace performer
