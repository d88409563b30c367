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
///
/// For offsets XA and XB in 0..1023 the taps, the scratch words of both sides and the output
/// words never share a memory cell, so each word the network stores is carried on in a
/// register instead of being read back: the same words, without a chain of store-to-load
/// round trips through memory.
template <int32_t tapBase, int32_t scratchBase>
[[gnu::always_inline]] inline void run (const words::Memory& X) noexcept
{
    using namespace words;

    const auto T = [&X] (int32_t k) noexcept { return X[tapBase - k]; };
    const auto t103 = T (103), t104 = T (104), t105 = T (105), t106 = T (106), t107 = T (107);
    const auto t108 = T (108), t109 = T (109), t110 = T (110), t111 = T (111), t112 = T (112);

    const auto store = [&X] (int32_t scratchWord, int32_t value) noexcept
    {
        const auto w = word (value);
        X.store (scratchBase + scratchWord - 1, w);
        return w;
    };

    // Symmetric ten-tap estimate of the half-way point between taps 107 and 108 ...
    auto s1 = store (1, inv (H (t112) + H (t103)));
    s1 = store (1, inv (H (t111) + H (t104) + H (s1)));
    s1 = store (1, inv (H (t110) + H (t105) + H (s1)));
    s1 = store (1, inv (H (t108) + H (t107) + H (t109) + H (t106) + H (s1)));
    const auto u = inv (H (s1) + H2 (t108) + H2 (t107));
    const auto v = H (u) + H (H (u));
    s1 = store (1, H (inv (v + H (v))));
    const auto s5 = store (5, s1 + H (s1));

    // ... then straight-line interpolation between tap 107, that midpoint and tap 108.
    const auto s3 = store (3, H (s5) + H (t107));
    const auto s7 = store (7, H (s5) + H (t108));
    store (2, H (s3) + H (t107));
    store (4, H (s5) + H (s3));
    store (8, H (s7) + H (t108));
    store (6, H (s5) + H (s7));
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
[[gnu::always_inline]] inline void tick (TW2B_State& s, int32_t xin, int32_t XA, int32_t XB, OutputLine line) noexcept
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
