#pragma once

#include "../TW2WordModel.h"
#include <cstddef>

// The reverb vocabulary: every reverb tick is a sequence of these element forms, each of
// which emits its store statements in a fixed order. The forms are exact; the fractions in
// the comments are their nominal gains (H as x/2, 2H as x, ~ as -x), for the reader only.
//
// Offsets are signed word offsets relative to wp (M[k]). The forms are templates over the
// memory window so that a test can run a program on a recording window and count its
// stores and reads; with words::Memory everything inlines to the plain store list.
//
// Working words: M[1] is the scratch word, M[3] and M[5] the output words R and L, M[11]
// the diffused input word that every injection reads in the same tick.

namespace performer::reverb
{

using words::H;
using words::H2;

constexpr int32_t scratchWord  = 1;
constexpr int32_t rightWord    = 3;
constexpr int32_t leftWord     = 5;
constexpr int32_t diffusedWord = 11;

//==============================================================================
// Tap groups

/// S = sum of H(M[t]) over the taps: the shared half-gain tap sum of every tap group.
template <typename Memory, typename Taps>
inline int32_t halfTapSum (const Memory& M, const Taps& taps) noexcept
{
    int32_t sum = 0;

    // Straight code even for the long tap blocks of the gated and reverse programs.
    #pragma GCC unroll 64
    for (auto t : taps)
        sum += H (M[t]);

    return sum;
}

/// Tap group at gain 3/4 per tap into M[out]: M[1] <- S; M[out] <- M[1] + H(M[1]).
template <typename Memory, typename Taps>
inline void tapGroup34 (const Memory& M, int32_t out, const Taps& taps) noexcept
{
    M.store (scratchWord, halfTapSum (M, taps));
    M.store (out, M[scratchWord] + H (M[scratchWord]));
}

/// Tap group at gain 9/8 per tap into M[out]: M[1] <- S + H(S); M[out] <- M[1] + H(M[1]).
template <typename Memory, typename Taps>
inline void tapGroup98 (const Memory& M, int32_t out, const Taps& taps) noexcept
{
    const auto S = halfTapSum (M, taps);
    M.store (scratchWord, S + H (S));
    M.store (out, M[scratchWord] + H (M[scratchWord]));
}

/// Tap group at gain -9/8 per tap into M[out]: the 9/8 form with an inverted store.
template <typename Memory, typename Taps>
inline void tapGroup98Inverted (const Memory& M, int32_t out, const Taps& taps) noexcept
{
    const auto S = halfTapSum (M, taps);
    M.store (scratchWord, S + H (S));
    M.store (out, ~(M[scratchWord] + H (M[scratchWord])));
}

template <typename Memory, std::size_t N>
inline void tapGroup34 (const Memory& M, int32_t out, const int32_t (&taps)[N]) noexcept          { tapGroup34<Memory, const int32_t (&)[N]> (M, out, taps); }
template <typename Memory, std::size_t N>
inline void tapGroup98 (const Memory& M, int32_t out, const int32_t (&taps)[N]) noexcept          { tapGroup98<Memory, const int32_t (&)[N]> (M, out, taps); }
template <typename Memory, std::size_t N>
inline void tapGroup98Inverted (const Memory& M, int32_t out, const int32_t (&taps)[N]) noexcept  { tapGroup98Inverted<Memory, const int32_t (&)[N]> (M, out, taps); }

//==============================================================================
// Tone word

/// One-pole lowpass on the input p ticks old: M[T] <- H(M[-p]) + H(M[T - 1]) (x/2 + T'/2).
template <typename Memory>
inline void toneWord (const Memory& M, int32_t T, int32_t p) noexcept
{
    M.store (T, H (M[-p]) + H (M[T - 1]));
}

//==============================================================================
// Diffuser stages. Stage i has node Ni and delayed read Ri = Ni - Di; x is the offset of
// the diffuser's input word (M[-p], the tone word T, or T - 1).

/// First stage at g = 3/4: M[1] <- H(M[R1]); M[N1] <- ~(M[1] + H(M[1]) + H(M[x])).
template <typename Memory>
inline void diffuser34First (const Memory& M, int32_t N1, int32_t R1, int32_t x) noexcept
{
    M.store (scratchWord, H (M[R1]));
    M.store (N1, ~(M[scratchWord] + H (M[scratchWord]) + H (M[x])));
}

/// Stage i > 1 at g = 3/4, taking the previous stage's output folded into its node.
template <typename Memory>
inline void diffuser34Stage (const Memory& M, int32_t Nprev, int32_t Rprev, int32_t N, int32_t R) noexcept
{
    M.store (scratchWord, H (M[Nprev]) + H (M[R]));
    M.store (N, ~(M[scratchWord] + H (M[scratchWord]) + H2 (M[Rprev])));
}

/// End of a g = 3/4 diffuser with output factor 3/2: M[11] = 3/2 y_k.
template <typename Memory>
inline void diffuser34EndThreeHalves (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (scratchWord, H (M[Nk]));
    M.store (scratchWord, M[scratchWord] + H (M[scratchWord]) + H2 (M[Rk]));
    M.store (diffusedWord, M[scratchWord] + H (M[scratchWord]));
}

/// End of a g = 3/4 diffuser with output factor 1: M[11] = y_k.
template <typename Memory>
inline void diffuser34EndOne (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (scratchWord, H (M[Nk]));
    M.store (diffusedWord, M[scratchWord] + H (M[scratchWord]) + H2 (M[Rk]));
}

/// End of a g = 3/4 diffuser with output factor -1: M[11] = -y_k (inverted store).
template <typename Memory>
inline void diffuser34EndMinusOne (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (scratchWord, H (M[Nk]));
    M.store (diffusedWord, ~(M[scratchWord] + H (M[scratchWord]) + H2 (M[Rk])));
}

/// First stage at g = 5/8: M[1] <- ~H(~H(M[R1])); M[N1] <- ~(H(M[1]) + H(M[x]) + H(M[R1])).
template <typename Memory>
inline void diffuser58First (const Memory& M, int32_t N1, int32_t R1, int32_t x) noexcept
{
    M.store (scratchWord, ~H (~H (M[R1])));
    M.store (N1, ~(H (M[scratchWord]) + H (M[x]) + H (M[R1])));
}

/// Stage i > 1 at g = 5/8, taking the previous stage's output folded into its node.
template <typename Memory>
inline void diffuser58Stage (const Memory& M, int32_t Nprev, int32_t Rprev, int32_t N, int32_t R) noexcept
{
    M.store (scratchWord, ~H (~(H (M[Nprev]) + H (M[R]))));
    M.store (N, ~(H (M[Nprev]) + H (M[scratchWord]) + H2 (M[Rprev]) + H (M[R])));
}

/// End of a g = 5/8 diffuser with output factor 3/2: M[11] = 3/2 y_k.
template <typename Memory>
inline void diffuser58EndThreeHalves (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (scratchWord, ~H (~H (M[Nk])));
    M.store (scratchWord, H (M[Nk]) + H (M[scratchWord]) + H2 (M[Rk]));
    M.store (diffusedWord, M[scratchWord] + H (M[scratchWord]));
}

/// Last stage with g = 1/2 for its own read after g = 5/8 stages (followed by a g = 1/2 end).
template <typename Memory>
inline void diffuser58LastHalfStage (const Memory& M, int32_t Nprev, int32_t Rprev, int32_t N, int32_t R) noexcept
{
    M.store (scratchWord, ~H (~H (M[Nprev])));
    M.store (N, ~(H (M[Nprev]) + H (M[scratchWord]) + H2 (M[Rprev]) + H (M[R])));
}

/// First stage at g = 1/2: M[N1] <- ~(H(M[x]) + H(M[R1])).
template <typename Memory>
inline void diffuser12First (const Memory& M, int32_t N1, int32_t R1, int32_t x) noexcept
{
    M.store (N1, ~(H (M[x]) + H (M[R1])));
}

/// Stage i > 1 at g = 1/2: M[Ni] <- ~(H(M[N(i-1)]) + 2H(M[R(i-1)]) + H(M[Ri])).
template <typename Memory>
inline void diffuser12Stage (const Memory& M, int32_t Nprev, int32_t Rprev, int32_t N, int32_t R) noexcept
{
    M.store (N, ~(H (M[Nprev]) + H2 (M[Rprev]) + H (M[R])));
}

/// End of a g = 1/2 diffuser with output factor 3/2: M[11] = 3/2 y_k.
template <typename Memory>
inline void diffuser12EndThreeHalves (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (scratchWord, H (M[Nk]) + H2 (M[Rk]));
    M.store (diffusedWord, M[scratchWord] + H (M[scratchWord]));
}

/// End of a g = 1/2 diffuser with output factor 9/4: M[11] = 3/2 (3/2 y_k).
template <typename Memory>
inline void diffuser12EndNineQuarters (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    const auto Y = H (M[Nk]) + H2 (M[Rk]);
    M.store (scratchWord, Y + H (Y));
    M.store (diffusedWord, M[scratchWord] + H (M[scratchWord]));
}

/// End of a g = 1/2 diffuser (or of the 5/8 diffuser's half-gain last stage) with factor 1.
template <typename Memory>
inline void diffuser12EndOne (const Memory& M, int32_t Nk, int32_t Rk) noexcept
{
    M.store (diffusedWord, H (M[Nk]) + H2 (M[Rk]));
}

//==============================================================================
// Loops. A loop stage is an allpass with g = 1/2 whose input term takes the word u at the
// end of the incoming segment in one of the forms a to i (nominal gain of u in the node).

enum class InputForm
{
    a,  ///< H(M[u]): -1/2
    b,  ///< 2H(M[u]): -1
    c,  ///< 3/4 of u through the scratch word: -3/4
    d,  ///< 5/8 of u through the scratch word: -5/8
    e,  ///< H(M[u]) + H(M[u - 1]), a two-tap average: -1/2 each
    f,  ///< the inverted two-tap average, halved: +1/4 each
    g,  ///< the inverted half, halved: +1/4
    h,  ///< 3/4 of the inverted halved two-tap average: +3/8 each
    i   ///< 15/16 of u through the scratch word: -15/16
};

/// Loop stage node M[N] <- ~(IN + H(M[N - D])), IN being u in input form `form`.
template <typename Memory>
inline void loopNode (const Memory& M, int32_t N, int32_t D, InputForm form, int32_t u) noexcept
{
    const auto R = N - D;

    switch (form)
    {
        case InputForm::a:
            M.store (N, ~(H (M[u]) + H (M[R])));
            break;

        case InputForm::b:
            M.store (N, ~(H2 (M[u]) + H (M[R])));
            break;

        case InputForm::c:
            M.store (scratchWord, H (M[u]));
            M.store (N, ~(M[scratchWord] + H (M[scratchWord]) + H (M[R])));
            break;

        case InputForm::d:
            M.store (scratchWord, ~H (~H (M[u])));
            M.store (N, ~(H (M[scratchWord]) + H (M[u]) + H (M[R])));
            break;

        case InputForm::e:
            M.store (N, ~(H (M[u]) + H (M[u - 1]) + H (M[R])));
            break;

        case InputForm::f:
            M.store (scratchWord, ~(H (M[u]) + H (M[u - 1])));
            M.store (N, ~(H (M[scratchWord]) + H (M[R])));
            break;

        case InputForm::g:
            M.store (scratchWord, ~H (M[u]));
            M.store (N, ~(H (M[scratchWord]) + H (M[R])));
            break;

        case InputForm::h:
            M.store (scratchWord, H (~(H (M[u]) + H (M[u - 1]))));
            M.store (N, ~(M[scratchWord] + H (M[scratchWord]) + H (M[R])));
            break;

        case InputForm::i:
            M.store (scratchWord, ~H (~H (M[u])));
            M.store (scratchWord, H (M[scratchWord]) + H (M[u]));
            M.store (N, ~(M[scratchWord] + H (M[scratchWord]) + H (M[R])));
            break;
    }
}

/// The stage output y = d + v/2 as a word: H(M[N]) + 2H(M[N - D]) (not stored by itself).
template <typename Memory>
inline int32_t loopStageOutput (const Memory& M, int32_t N, int32_t D) noexcept
{
    return H (M[N]) + H2 (M[N - D]);
}

/// Loop stage output word M[Y] <- H(M[N]) + 2H(M[N - D]), the start of the next segment.
template <typename Memory>
inline void loopOutput (const Memory& M, int32_t Y, int32_t N, int32_t D) noexcept
{
    M.store (Y, loopStageOutput (M, N, D));
}

enum class LoopEnd
{
    E1,    ///< E = y + E'/2
    E2,    ///< E = y/2 + E'/2
    E3,    ///< E = -y/2 + E'/2
    none   ///< the last stage's output goes straight into the injection
};

/// Loop end at M[E] after the last stage (node N, length D); `none` stores nothing.
template <typename Memory>
inline void loopEnd (const Memory& M, LoopEnd end, int32_t E, int32_t N, int32_t D) noexcept
{
    switch (end)
    {
        case LoopEnd::E1:
            M.store (E, loopStageOutput (M, N, D) + H (M[E - 1]));
            break;

        case LoopEnd::E2:
            M.store (scratchWord, loopStageOutput (M, N, D));
            M.store (E, H (M[scratchWord]) + H (M[E - 1]));
            break;

        case LoopEnd::E3:
            M.store (scratchWord, ~loopStageOutput (M, N, D));
            M.store (E, H (M[scratchWord]) + H (M[E - 1]));
            break;

        case LoopEnd::none:
            break;
    }
}

/// The gain at which an injection takes the diffused word M[11].
enum class DiffusedGain
{
    half,  ///< H(M[11])
    full   ///< 2H(M[11])
};

/// What an injection takes from its own loop.
enum class LoopFeed
{
    halfEnd,       ///< H(M[E]), the loop end of this tick
    fullEnd,       ///< 2H(M[E]), the loop end of this tick
    previousEnd,   ///< 2H(M[E - 1]), the loop end one tick old
    stageOutput    ///< y = H(M[N]) + 2H(M[N - D]) of the last stage, for loops without an end
};

/// Injection word M[J] <- (H or 2H)(M[11]) + F, closing the loop; N, D name the last stage.
template <typename Memory>
inline void injection (const Memory& M, int32_t J, DiffusedGain diffused, LoopFeed feed, int32_t E, int32_t N, int32_t D) noexcept
{
    const auto in = diffused == DiffusedGain::half ? H (M[diffusedWord]) : H2 (M[diffusedWord]);

    switch (feed)
    {
        case LoopFeed::halfEnd:      M.store (J, in + H (M[E]));  break;
        case LoopFeed::fullEnd:      M.store (J, in + H2 (M[E])); break;
        case LoopFeed::previousEnd:  M.store (J, in + H2 (M[E - 1])); break;
        case LoopFeed::stageOutput:  M.store (J, in + loopStageOutput (M, N, D)); break;
    }
}

//==============================================================================
// Forms used by programs 30-49 (gated, reverse and bloom programs)
//
// These forms hand the words they store on to the following statements as values rather
// than reading them back: a read of a word stored earlier in the tick must return what was
// stored, and the stored word is exactly words::word of the value, so taking it from a
// register changes nothing but the cost. The long chains of these programs (diffusers,
// fifteen-stage blooms, eleven swell groups) would otherwise wait on a store and a reload
// at every link.

/// The word a gated diffuser leaves for the loop injections of the same tick.
constexpr int32_t gateDiffusedWord = 21;

/// Stores v at M[k] and returns the word as stored.
template <typename Memory>
inline int32_t storeWord (const Memory& M, int32_t k, int32_t v) noexcept
{
    const auto w = words::word (v);
    M.store (k, w);
    return w;
}

/// Tap block: M[11] <- ~(sum of H(M[t])), every tap at -1/2, reduced to 16 bits once.
template <typename Memory, typename Taps>
inline int32_t tapBlock (const Memory& M, const Taps& taps) noexcept
{
    return storeWord (M, diffusedWord, ~halfTapSum (M, taps));
}

/// A g = 1/2 stage fed by the previous stage: M[N] <- ~(H(n') + 2H(M[R']) + H(M[R])),
/// where n' is the previous node's word as stored this tick. Returns the node's word.
template <typename Memory>
inline int32_t chainStage12 (const Memory& M, int32_t previousNode, int32_t Rprev, int32_t N, int32_t R) noexcept
{
    return storeWord (M, N, ~(H (previousNode) + H2 (M[Rprev]) + H (M[R])));
}

/// A gated diffuser: five g = 5/8 stages fed by the tap block word, then g = 1/2 stages.
/// Each node sits two words below the previous stage's delayed read.
template <std::size_t halfStages>
struct GateDiffuser
{
    int32_t firstNode;
    int32_t lengths58[5];
    int32_t lengths12[halfStages];
};

/// Runs a gated diffuser on the block word and stores its inverted output, M[21] <- ~y_k
/// (nominal -1).
template <typename Memory, std::size_t halfStages>
inline void gateDiffuser (const Memory& M, const GateDiffuser<halfStages>& d, int32_t block) noexcept
{
    // The first stage takes the block word as if it were a previous stage's node, without
    // that stage's delayed read.
    auto N = d.firstNode;
    auto R = N - d.lengths58[0];
    auto s = storeWord (M, scratchWord, ~H (~(H (block) + H (M[R]))));
    auto n = storeWord (M, N, ~(H (M[R]) + H (s) + H (block)));

    #pragma GCC unroll 8
    for (std::size_t i = 1; i < 5; ++i)
    {
        const auto Nnext = R - 2, Rnext = Nnext - d.lengths58[i];
        s = storeWord (M, scratchWord, ~H (~(H (n) + H (M[Rnext]))));
        n = storeWord (M, Nnext, ~(H (n) + H (s) + H2 (M[R]) + H (M[Rnext])));
        R = Rnext;
    }

    #pragma GCC unroll 8
    for (std::size_t i = 0; i < halfStages; ++i)
    {
        const auto Nnext = R - 2, Rnext = Nnext - d.lengths12[i];

        if (i == 0)
        {
            // g = 1/2 for its own read, its input the last g = 5/8 stage's output.
            s = storeWord (M, scratchWord, ~H (~H (n)));
            n = storeWord (M, Nnext, ~(H (n) + H (s) + H2 (M[R]) + H (M[Rnext])));
        }
        else
        {
            n = chainStage12 (M, n, R, Nnext, Rnext);
        }

        R = Rnext;
    }

    M.store (gateDiffusedWord, ~(H2 (M[R]) + H (n)));
}

/// Gated loop injection folding in the last stage: M[J] <- ~(2H(M[21]) + y) (nominal -1).
template <typename Memory>
inline void gateInjection (const Memory& M, int32_t J, int32_t N, int32_t D) noexcept
{
    M.store (J, ~(H2 (M[gateDiffusedWord]) + loopStageOutput (M, N, D)));
}

/// Gated loop injection after a loop end E: M[1] <- ~(y + H(M[E]) + H(M[E - 1]));
/// M[J] <- ~(2H(M[21]) + H(M[1])).
template <typename Memory>
inline void gateInjectionAfterEnd (const Memory& M, int32_t J, int32_t E, int32_t N, int32_t D) noexcept
{
    const auto s = storeWord (M, scratchWord, ~(loopStageOutput (M, N, D) + H (M[E]) + H (M[E - 1])));
    M.store (J, ~(H2 (M[gateDiffusedWord]) + H (s)));
}

/// Feed-forward comb: M[N] <- ~H(M[u]); M[Y] <- H(M[N]) + 2H(M[N - D]), no feedback.
template <typename Memory>
inline void combStage (const Memory& M, int32_t Y, int32_t N, int32_t D, int32_t u) noexcept
{
    const auto n = storeWord (M, N, ~H (M[u]));
    M.store (Y, H (n) + H2 (M[N - D]));
}

/// An output chain: three g = 1/2 stages reading the tap sum word, each node two words
/// below the previous stage's delayed read.
struct OutputChain
{
    int32_t firstNode;
    int32_t lengths[3];

    /// The node word of stage i (0-2).
    constexpr int32_t node (int i) const noexcept   { return i == 0 ? firstNode : read (i - 1) - 2; }
    /// The delayed read of stage i (0-2).
    constexpr int32_t read (int i) const noexcept   { return node (i) - lengths[i]; }
};

/// Runs an output chain fed from M[in] at H (`full` false) or 2H and returns its output
/// y = H(M[N3]) + 2H(M[R3]).
template <typename Memory>
inline int32_t outputChain (const Memory& M, const OutputChain& c, int32_t in, bool full) noexcept
{
    const auto feed = full ? H2 (M[in]) : H (M[in]);
    auto n = storeWord (M, c.node (0), ~(feed + H (M[c.read (0)])));
    n = chainStage12 (M, n, c.read (0), c.node (1), c.read (1));
    n = chainStage12 (M, n, c.read (1), c.node (2), c.read (2));
    return H (n) + H2 (M[c.read (2)]);
}

/// Output close at -9/4: M[1] <- S + H(S); M[out] <- ~(S + H(S) + H(M[1])).
template <typename Memory>
inline void closeNineQuartersInverted (const Memory& M, int32_t out, int32_t S) noexcept
{
    const auto s = storeWord (M, scratchWord, S + H (S));
    M.store (out, ~(S + H (S) + H (s)));
}

/// Output close at 3/2: M[1] <- y; M[out] <- y + H(M[1]).
template <typename Memory>
inline void closeThreeHalves (const Memory& M, int32_t out, int32_t y) noexcept
{
    const auto s = storeWord (M, scratchWord, y);
    M.store (out, y + H (s));
}

// The reverse group chain: the partial sum p lives in M[1]; each form stores it and
// returns it for the next group.

/// First group: M[1] <- ~(sum of H(M[t])).
template <typename Memory, typename Taps>
inline int32_t firstGroup (const Memory& M, const Taps& taps) noexcept
{
    return storeWord (M, scratchWord, ~halfTapSum (M, taps));
}

/// Group with a plain hand-over of p: M[1] <- ~(sum of H(M[t]) + H(p)).
template <typename Memory, typename Taps>
inline int32_t handOverGroup (const Memory& M, const Taps& taps, int32_t p) noexcept
{
    return storeWord (M, scratchWord, ~(halfTapSum (M, taps) + H (p)));
}

/// Group after a one-pole hand-over word P: M[P] <- H(p) + H(M[P - 1]);
/// M[1] <- ~(sum of H(M[t]) + H(M[P]) + H(M[P - 1]) + H(p)).
template <typename Memory, typename Taps>
inline int32_t poleHandOverGroup (const Memory& M, int32_t P, const Taps& taps, int32_t p) noexcept
{
    const auto previousPole = M[P - 1];
    const auto pole = storeWord (M, P, H (p) + H (previousPole));
    return storeWord (M, scratchWord, ~(halfTapSum (M, taps) + H (pole) + H (previousPole) + H (p)));
}

/// Last group: M[11] <- sum of H(M[t]) + H(p), inverted or not.
template <typename Memory, typename Taps>
inline int32_t finalGroup (const Memory& M, const Taps& taps, int32_t p, bool inverted) noexcept
{
    const auto sum = halfTapSum (M, taps) + H (p);
    return storeWord (M, diffusedWord, inverted ? ~sum : sum);
}

} // namespace performer::reverb
