#pragma once

#include "../TW2WordModel.h"

// The interpolating tap network of the modulated programs (flanges and choruses). Each
// side reads ten neighbouring taps of the half-input written at M[-102] through its LFO
// window (M_A or M_B) and leaves seven scratch words that hold the delayed signal at
// 1/8 .. 7/8 of a tick beyond tap 107. The choruses with the longest delays run the same
// network one tick further back, which moves every tap and every scratch word down by one.

namespace performer::tapnetwork
{

/// Scratch words of the unshifted network: side A uses 8001..8008, side B 4001..4008.
constexpr int32_t scratchBaseA = 8001;
constexpr int32_t scratchBaseB = 4001;

/// The common start of every modulated program: the input word, and its half-word at M[-102]
/// that the LFO windows read back.
inline void writeInput (const words::Memory& M, int32_t xin) noexcept
{
    M.store (0, xin);
    M.store (-102, words::H2 (xin));
}

/// Runs the network on one side. T(k) is X[tapBase - k] and scratch word n (1..8) is
/// X[scratchBase + n - 1]; the unshifted network has tapBase 0 and scratch base 8001 or 4001,
/// the shifted one tapBase -1 and scratch base 8000 or 4000.
template <int32_t tapBase, int32_t scratchBase>
inline void run (const words::Memory& X) noexcept
{
    using namespace words;

    const auto T = [&X] (int32_t k) noexcept { return X[tapBase - k]; };
    constexpr int32_t s1 = scratchBase,     s2 = scratchBase + 1, s3 = scratchBase + 2, s4 = scratchBase + 3;
    constexpr int32_t s5 = scratchBase + 4, s6 = scratchBase + 5, s7 = scratchBase + 6, s8 = scratchBase + 7;

    // Symmetric ten-tap estimate of the half-way point between taps 107 and 108 ...
    X.store (s1, inv (H (T (112)) + H (T (103))));
    X.store (s1, inv (H (T (111)) + H (T (104)) + H (X[s1])));
    X.store (s1, inv (H (T (110)) + H (T (105)) + H (X[s1])));
    X.store (s1, inv (H (T (108)) + H (T (107)) + H (T (109)) + H (T (106)) + H (X[s1])));
    const auto u = inv (H (X[s1]) + H2 (T (108)) + H2 (T (107)));
    const auto v = H (u) + H (H (u));
    X.store (s1, H (inv (v + H (v))));
    X.store (s5, X[s1] + H (X[s1]));

    // ... then straight-line interpolation between tap 107, that midpoint and tap 108.
    X.store (s3, H (X[s5]) + H (T (107)));
    X.store (s7, H (X[s5]) + H (T (108)));
    X.store (s2, H (X[s3]) + H (T (107)));
    X.store (s4, H (X[s5]) + H (X[s3]));
    X.store (s8, H (X[s7]) + H (T (108)));
    X.store (s6, H (X[s5]) + H (X[s7]));
}

/// One output line: the sum of the halves of two points of the network (the same point
/// twice gives 2H of it). Offsets are given as side A reads them; side B's scratch words
/// sit 4000 lower, while its taps have the same offsets.
struct OutputLine
{
    int32_t first, second;
};

/// The offset on side B of a point that side A reads at offsetA.
constexpr int32_t sideBOffset (int32_t offsetA) noexcept
{
    return offsetA > 0 ? offsetA - (scratchBaseA - scratchBaseB) : offsetA;
}

/// Evaluates an output line through one side's window.
inline int32_t output (const words::Memory& X, OutputLine line, bool sideB) noexcept
{
    const auto first  = sideB ? sideBOffset (line.first)  : line.first;
    const auto second = sideB ? sideBOffset (line.second) : line.second;
    return words::H (X[first]) + words::H (X[second]);
}

/// One tick of a modulated program: input, network and output line on side A (the right
/// output word M[3]), then the same on side B (the left output word M[5]). The two stores
/// into M[-10] that would follow are overwritten by the input half-word before anything
/// reads them, so they are left out.
template <int32_t tapBase>
inline void tick (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB, OutputLine line) noexcept
{
    using namespace words;

    const Memory M (s);
    const Memory MA (s, XA);
    const Memory MB (s, XB);

    writeInput (M, xin);
    run<tapBase, scratchBaseA + tapBase> (MA);
    M.store (3, output (MA, line, false));
    run<tapBase, scratchBaseB + tapBase> (MB);
    M.store (5, output (MB, line, true));
    finishTick (s, M, H (M[65]));
}

} // namespace performer::tapnetwork
