#pragma once

#include "generated/TW2Transpiled.h"

// The emulated unit itself: its 23437.5 Hz clock against the host rate, the 13-bit input
// word, the two modulation oscillators of programs 50-69 and the program dispatch, with
// the unit's output linearly interpolated back to the host rate.

namespace performer
{

/// The unit's clock rate in ticks per second.
constexpr float unitTickRate = 23437.5f;

/// One host frame's traffic with the unit core: the mono input and the stereo output,
/// which the caller clears and the core adds to.
struct _Tarnwell2Processor_1_IO
{
    float in;
    float out[2];
};

/// The modulation settings of programs 50-69: one column per program, filled once when a
/// performer is made and never changed.
struct ModulationTable
{
    static constexpr int32_t firstProgram = 50;
    static constexpr int32_t numColumns = 20;

    int32_t depth[numColumns];
    int32_t rateA[numColumns];
    int32_t rateB[numColumns];
    int32_t baseA[numColumns];
    int32_t baseB[numColumns];

    /// Fills the table with the unit's settings.
    void fill() noexcept;
};

/// The unit core. performer::Tarnwell2 derives from this, so the unit core and the
/// program routines are its members.
struct TW2Engine  : public Tarnwell2Programs
{
    /// Runs the unit for one host frame at host rate `frequency`: a program change if the
    /// program in the state asks for one, the ticks that fall in this frame, and the
    /// interpolated output added to io.out.
    static void Tarnwell2Processor__main (TW2B_State& s, _Tarnwell2Processor_1_IO& io,
                                          const ModulationTable& table, double frequency) noexcept
    {
        // Kept inline: above the unit's own rate most frames run no tick and only interpolate.
        const auto p = s.programIn < 0 ? 0 : (s.programIn > 99 ? 99 : s.programIn);

        if (s.initialised != 1 || p != s.program)
            changeProgram (s, table, p, frequency);

        s.phase += s.ratio;

        if (s.phase >= 1.0f)
            runTicks (s, io.in);

        io.out[0] += (s.currentOutput[0] - s.previousOutput[0]) * s.phase + s.previousOutput[0];
        io.out[1] += (s.currentOutput[1] - s.previousOutput[1]) * s.phase + s.previousOutput[1];
        s.initialised = 1;
    }

    /// Starts program p: on the first call after creation or reset it also fixes the ratio
    /// of unit ticks to host frames.
    static void changeProgram (TW2B_State&, const ModulationTable&, int32_t p, double frequency) noexcept;

    /// Runs every tick that is due (phase at or above 1), all on the input word of this frame.
    static void runTicks (TW2B_State&, float in) noexcept;

    /// Clears the unit memory and starts program p, with its LFO settings when it has any.
    static void reinitialise (TW2B_State&, const ModulationTable&, int32_t p) noexcept;

    /// The tick's input word from the mono input and the input level: the product scaled
    /// to 13 bits, truncated and clamped to -4096..4095.
    static int32_t computeInputWord (float in, float inputLevel) noexcept;

    /// The unit's float-to-integer conversion: truncation toward zero, with NaN and every
    /// value outside the int32 range giving -2147483648.
    static int32_t truncateToInt32 (float v) noexcept;

    /// Advances the LFOs by one tick and gives the memory offsets XA and XB for this tick.
    static void stepLFOs (TW2B_State&, int32_t& XA, int32_t& XB) noexcept;

    /// Runs one tick of the current program and advances wp.
    static void runTick (TW2B_State&, int32_t xin) noexcept;

    /// Maps an output word to the host-rate sample: word / 2048, limited to +/-1.
    static float outputWordToSample (int32_t w) noexcept;
};

} // namespace performer
