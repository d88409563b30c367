#pragma once

#include <cstdint>

// The emulated unit's machine model: its state record and the 16-bit word arithmetic
// in which every program's store list is written.
//
// A word is a 16-bit two's-complement value. Memory cells are 32 bits wide and always hold
// the word sign-extended, so a read can use the cell as it is. Sums and differences are
// formed in plain int32 and reduced to 16 bits where the unit reduces them: when they are
// halved and when they are stored. Because reduction is arithmetic modulo 2^16, reducing
// late gives the same word as reducing after every step.

namespace performer
{

constexpr int32_t unitMemorySize = 16384;
constexpr int32_t unitMemoryMask = unitMemorySize - 1;

/// The emulated unit's whole state. The program routines see it as TW2B_State.
struct _Tarnwell2Processor_1_State
{
    int32_t memory[unitMemorySize];
    int32_t carry;
    int32_t wp;
    int32_t program;

    int32_t lfoMode;                 // 0 none, 1 triangle (50-59), 2 quadrature sine (60-69)
    int32_t lfoOutputA, lfoOutputB;
    int32_t directionA, directionB;  // triangle mode: 1 rising, 0 falling
    int32_t oscillatorAY, oscillatorAX;
    int32_t oscillatorBY, oscillatorBX;
    int32_t depth, rateA, rateB, baseA, baseB;
    int32_t lfoCounter;

    int32_t outputWordL, outputWordR;

    float phase;
    float previousOutput[2];
    float currentOutput[2];
    float ratio;                     // unit ticks per host frame

    int32_t programIn;
    float inputLevel;
    int32_t initialised;
};

using TW2B_State = _Tarnwell2Processor_1_State;

namespace words
{
    /// The low 16 bits of v as a signed word.
    constexpr int32_t word (int32_t v) noexcept       { return static_cast<int16_t> (static_cast<uint16_t> (v & 0xffff)); }

    /// The unit's halving rule: an arithmetic shift that rounds negative words toward zero.
    constexpr int32_t H (int32_t v) noexcept          { const auto w = word (v); return (w >> 1) + (w < 0 ? 1 : 0); }

    /// 2H(w): the word with its lowest bit cleared, negative words moved up by 2.
    constexpr int32_t H2 (int32_t v) noexcept         { return 2 * H (v); }

    /// 3H(w) = 3 x H(w).
    constexpr int32_t H3 (int32_t v) noexcept         { return 3 * H (v); }

    /// The inverted store, ~x = -x - 1.
    constexpr int32_t inv (int32_t v) noexcept        { return ~v; }

    /// ~H(x), written out often enough in the reverbs to deserve a name.
    constexpr int32_t invH (int32_t v) noexcept       { return ~H (v); }

    /// A window onto the unit memory, relative to a base index: M[k] is the word at
    /// (base + k) mod 16384. The base is wp for M[k], wp - XA for M_A[k], wp - XB for M_B[k].
    struct Memory
    {
        Memory (TW2B_State& s, int32_t offset = 0) noexcept : cells (s.memory), base (s.wp - offset) {}

        /// Reads the word at offset k (sign-extended).
        int32_t operator[] (int32_t k) const noexcept          { return cells[(base + k) & unitMemoryMask]; }

        /// Stores the low 16 bits of v, sign-extended, at offset k.
        void store (int32_t k, int32_t v) const noexcept       { cells[(base + k) & unitMemoryMask] = word (v); }

        int32_t* cells;
        int32_t base;
    };

    /// Finishes a tick the way every program does: L is M[5], R is M[3], and the carry
    /// the program names (H(M[65]) for all but a few).
    inline void finishTick (TW2B_State& s, const Memory& M, int32_t carry) noexcept
    {
        s.outputWordL = M[5];
        s.outputWordR = M[3];
        s.carry = word (carry);
    }
}

} // namespace performer
