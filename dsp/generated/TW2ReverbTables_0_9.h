#pragma once

#include "TW2ReverbForms.h"
#include <array>
#include <cstddef>
#include <utility>

// The reverbs 1-9 as tables, and what turns tables into ticks.
//
// A reverb is fixed by its tables (tap groups, input, diffuser, loops) up to its memory
// layout; Reverb holds those tables together with the store offset of every line, and
// reverbStores<P> runs the tick they describe, section by section in the order every reverb
// follows, from the element forms. All of it is resolved at compile time, so a tick compiles
// to the same straight store list as a program written out in full.
//
// Programs 2 and 4 keep their published memory layout; the others get the packed layout
// (every line just below the previous line's longest read), since only their tables are
// fixed and any layout within the rule gives the same words.

namespace performer::reverb::tables
{

/// The delay lines a tap can name: In, T, Dk, Ji, Ni.k, Yi.k and Ei.
enum class LineKind : int8_t
{
    none,
    input,      ///< In: the input word M[0]
    tone,       ///< T: the tone word
    diffuser,   ///< Dk: the node of diffuser stage k
    injection,  ///< Ji: the injection word of loop i
    node,       ///< Ni.k: the node of stage k of loop i
    output,     ///< Yi.k: the output word of stage k of loop i
    end         ///< Ei: the loop end of loop i
};

/// A line by kind and its 1-based loop and stage numbers, as the tables name it.
struct LineRef
{
    LineKind kind = LineKind::none;
    int8_t loop = 0;
    int8_t stage = 0;

    constexpr bool operator== (const LineRef&) const = default;
};

/// A tap: the word of a line `delay` ticks after it was stored.
struct Tap
{
    LineRef line;
    int32_t delay = 0;
};

/// Tap constructors named like the table entries: J (1, 12) is "J1 12", Y (1, 2, 252) is "Y1.2 252".
namespace lines
{
    /// "In d": the input word d ticks old.
    constexpr Tap In (int32_t delay) noexcept                       { return { { LineKind::input, 0, 0 }, delay }; }
    /// "T d": the tone word d ticks old.
    constexpr Tap T (int32_t delay) noexcept                        { return { { LineKind::tone, 0, 0 }, delay }; }
    /// "Dk d": diffuser stage k's node d ticks old.
    constexpr Tap D (int stage, int32_t delay) noexcept             { return { { LineKind::diffuser, 0, static_cast<int8_t> (stage) }, delay }; }
    /// "Ji d": loop i's injection word d ticks old.
    constexpr Tap J (int loop, int32_t delay) noexcept              { return { { LineKind::injection, static_cast<int8_t> (loop), 0 }, delay }; }
    /// "Ni.k d": the node of stage k of loop i, d ticks old.
    constexpr Tap N (int loop, int stage, int32_t delay) noexcept   { return { { LineKind::node, static_cast<int8_t> (loop), static_cast<int8_t> (stage) }, delay }; }
    /// "Yi.k d": the output word of stage k of loop i, d ticks old.
    constexpr Tap Y (int loop, int stage, int32_t delay) noexcept   { return { { LineKind::output, static_cast<int8_t> (loop), static_cast<int8_t> (stage) }, delay }; }
    /// "Ei d": loop i's end word, d ticks old.
    constexpr Tap E (int loop, int32_t delay) noexcept              { return { { LineKind::end, static_cast<int8_t> (loop), 0 }, delay }; }
}

enum class TapGain
{
    threeQuarters,        ///< 3/4 per tap
    nineEighths,          ///< 9/8 per tap
    nineEighthsInverted   ///< -9/8 per tap
};

constexpr int maxTaps = 8;

/// One output's tap group: its gain form and up to eight taps (unused entries stay empty).
struct TapGroup
{
    TapGain gain = TapGain::threeQuarters;
    std::array<Tap, maxTaps> taps {};
};

/// Where the diffuser takes its input x from.
enum class DiffuserInput
{
    delayed,       ///< x = M[-p] directly
    tone,          ///< x = the tone word as stored in this tick (T)
    previousTone   ///< x = the tone word one tick old (T-1)
};

/// The diffuser's input: the input word p ticks old, directly or through the tone word.
struct Input
{
    int32_t predelay = 1;
    DiffuserInput x = DiffuserInput::delayed;
    int32_t toneWord = 0;   ///< layout: the store offset of T when there is one
};

enum class DiffuserGain
{
    threeQuarters,         ///< g = 3/4
    fiveEighths,           ///< g = 5/8
    fiveEighthsHalfLast,   ///< g = 5/8, the last stage at g = 1/2 for its own read
    half                   ///< g = 1/2
};

/// The diffuser's output factor c: M[11] = c y_k.
enum class OutputFactor
{
    one,
    threeHalves,
    nineQuarters,
    minusOne
};

constexpr int maxDiffuserStages = 8;

/// The diffuser: coefficient, output factor, stage lengths and (layout) node offsets.
struct Diffuser
{
    DiffuserGain gain = DiffuserGain::threeQuarters;
    OutputFactor output = OutputFactor::threeHalves;
    std::array<int32_t, maxDiffuserStages> lengths {};
    std::array<int32_t, maxDiffuserStages> nodes {};
};

/// One loop stage: the segment that leads to it, its length and input form, and (layout)
/// its node offset and the offset of its output word (unused for a loop's last stage).
struct LoopStage
{
    int32_t segment = 0;
    int32_t length = 0;
    InputForm form = InputForm::a;
    int32_t node = 0;
    int32_t output = 0;
};

constexpr int maxLoopStages = 8;

/// One loop: its path of stages from the injection word to the loop end, the end, the
/// injection, and (layout) the offsets of the injection word and the end word.
struct Loop
{
    std::array<LoopStage, maxLoopStages> stages {};
    LoopEnd end = LoopEnd::E1;
    DiffusedGain diffused = DiffusedGain::full;
    LoopFeed feed = LoopFeed::halfEnd;
    int32_t injection = 0;
    int32_t endWord = 0;
};

constexpr int maxLoops = 4;

/// A whole reverb as its tables give it.
struct Reverb
{
    TapGroup right, left;
    bool leftFirst = false;
    Input input;
    Diffuser diffuser;
    std::array<Loop, maxLoops> loops {};
};

/// Offsets taken modulo the memory size into -8192..8191.
constexpr int32_t wrapOffset (int32_t k) noexcept           { return ((k + 8192) & unitMemoryMask) - 8192; }

/// The number of taps in a group.
constexpr int tapCount (const TapGroup& g) noexcept
{
    int n = 0;
    while (n < maxTaps && g.taps[static_cast<std::size_t> (n)].line.kind != LineKind::none) ++n;
    return n;
}

/// The number of diffuser stages.
constexpr int stageCount (const Diffuser& d) noexcept
{
    int n = 0;
    while (n < maxDiffuserStages && d.lengths[static_cast<std::size_t> (n)] != 0) ++n;
    return n;
}

/// The number of stages of a loop.
constexpr int stageCount (const Loop& l) noexcept
{
    int n = 0;
    while (n < maxLoopStages && l.stages[static_cast<std::size_t> (n)].length != 0) ++n;
    return n;
}

/// The number of loops.
constexpr int loopCount (const Reverb& r) noexcept
{
    int n = 0;
    while (n < maxLoops && stageCount (r.loops[static_cast<std::size_t> (n)]) != 0) ++n;
    return n;
}

/// True if an input form reads the word u - 1 as well (a segment one tick longer).
constexpr bool readsPairOfWords (InputForm f) noexcept    { return f == InputForm::e || f == InputForm::f || f == InputForm::h; }

/// True if a loop has an end word of its own.
constexpr bool hasEndWord (const Loop& l) noexcept         { return l.end != LoopEnd::none; }

/// True if the line names an element that this reverb has.
constexpr bool lineExists (const Reverb& r, LineRef line) noexcept
{
    const auto loops = loopCount (r);
    const auto inLoop = line.loop >= 1 && line.loop <= loops;
    const auto& loop = r.loops[static_cast<std::size_t> (inLoop ? line.loop - 1 : 0)];

    switch (line.kind)
    {
        case LineKind::input:      return true;
        case LineKind::tone:       return r.input.x != DiffuserInput::delayed;
        case LineKind::diffuser:   return line.stage >= 1 && line.stage <= stageCount (r.diffuser);
        case LineKind::injection:  return inLoop;
        case LineKind::node:       return inLoop && line.stage >= 1 && line.stage <= stageCount (loop);
        case LineKind::output:     return inLoop && line.stage >= 1 && line.stage < stageCount (loop);
        case LineKind::end:        return inLoop && hasEndWord (loop);
        case LineKind::none:       break;
    }

    return false;
}

/// The store offset of a line in this reverb's layout.
constexpr int32_t lineOffset (const Reverb& r, LineRef line) noexcept
{
    const auto loop  = static_cast<std::size_t> (line.loop > 0 ? line.loop - 1 : 0);
    const auto stage = static_cast<std::size_t> (line.stage > 0 ? line.stage - 1 : 0);

    switch (line.kind)
    {
        case LineKind::input:      return 0;
        case LineKind::tone:       return r.input.toneWord;
        case LineKind::diffuser:   return r.diffuser.nodes[stage];
        case LineKind::injection:  return r.loops[loop].injection;
        case LineKind::node:       return r.loops[loop].stages[stage].node;
        case LineKind::output:     return r.loops[loop].stages[stage].output;
        case LineKind::end:        return r.loops[loop].endWord;
        case LineKind::none:       break;
    }

    return 0;
}

/// The longest read of a line, in ticks: its longest structural read or tap.
constexpr int32_t lineDepth (const Reverb& r, LineRef line) noexcept
{
    int32_t depth = 0;
    const auto loop  = static_cast<std::size_t> (line.loop > 0 ? line.loop - 1 : 0);
    const auto stage = static_cast<std::size_t> (line.stage > 0 ? line.stage - 1 : 0);

    auto segmentTo = [] (const LoopStage& s) { return s.segment + (readsPairOfWords (s.form) ? 1 : 0); };

    switch (line.kind)
    {
        case LineKind::input:      depth = r.input.predelay; break;
        case LineKind::tone:       depth = 1; break;
        case LineKind::diffuser:   depth = r.diffuser.lengths[stage]; break;
        case LineKind::injection:  depth = segmentTo (r.loops[loop].stages[0]); break;
        case LineKind::node:       depth = r.loops[loop].stages[stage].length; break;
        case LineKind::output:     depth = segmentTo (r.loops[loop].stages[stage + 1]); break;
        case LineKind::end:        depth = 1; break;
        case LineKind::none:       break;
    }

    for (const auto* group : { &r.right, &r.left })
        for (int i = 0; i < tapCount (*group); ++i)
            if (group->taps[static_cast<std::size_t> (i)].line == line && group->taps[static_cast<std::size_t> (i)].delay > depth)
                depth = group->taps[static_cast<std::size_t> (i)].delay;

    return depth;
}

/// Calls f (line) for every line of the reverb, in the order a packed layout places them.
template <typename Function>
constexpr void forEachLine (const Reverb& r, Function&& f)
{
    f (LineRef { LineKind::input, 0, 0 });

    if (r.input.x != DiffuserInput::delayed)
        f (LineRef { LineKind::tone, 0, 0 });

    for (int k = 1; k <= stageCount (r.diffuser); ++k)
        f (LineRef { LineKind::diffuser, 0, static_cast<int8_t> (k) });

    for (int i = 1; i <= loopCount (r); ++i)
    {
        const auto& loop = r.loops[static_cast<std::size_t> (i - 1)];
        const auto loopNumber = static_cast<int8_t> (i);
        f (LineRef { LineKind::injection, loopNumber, 0 });

        for (int k = 1; k <= stageCount (loop); ++k)
        {
            f (LineRef { LineKind::node, loopNumber, static_cast<int8_t> (k) });

            if (k < stageCount (loop))
                f (LineRef { LineKind::output, loopNumber, static_cast<int8_t> (k) });
        }

        if (hasEndWord (loop))
            f (LineRef { LineKind::end, loopNumber, 0 });
    }
}

/// The reverb with every line placed just below the previous line's longest read, going
/// down from the input line: one layout that satisfies the layout rule when it fits.
constexpr Reverb withPackedLayout (Reverb r)
{
    const auto shape = r;
    int32_t next = 0;

    forEachLine (shape, [&] (LineRef line)
    {
        const auto at = wrapOffset (next);
        next -= lineDepth (shape, line) + 1;
        const auto loop  = static_cast<std::size_t> (line.loop > 0 ? line.loop - 1 : 0);
        const auto stage = static_cast<std::size_t> (line.stage > 0 ? line.stage - 1 : 0);

        switch (line.kind)
        {
            case LineKind::tone:       r.input.toneWord = at; break;
            case LineKind::diffuser:   r.diffuser.nodes[stage] = at; break;
            case LineKind::injection:  r.loops[loop].injection = at; break;
            case LineKind::node:       r.loops[loop].stages[stage].node = at; break;
            case LineKind::output:     r.loops[loop].stages[stage].output = at; break;
            case LineKind::end:        r.loops[loop].endWord = at; break;
            case LineKind::input:
            case LineKind::none:       break;
        }
    });

    return r;
}

/// The layout rule: every store offset distinct, every line with room for its longest read
/// (no other store offset within that many words below its own), the working words outside
/// every line, and every tap naming a line the reverb has.
constexpr bool followsLayoutRule (const Reverb& r)
{
    struct Line { int32_t offset, depth; };
    std::array<Line, 96> all {};
    std::size_t count = 0;

    for (auto working : { scratchWord, rightWord, leftWord, diffusedWord })
        all[count++] = { working, 0 };

    forEachLine (r, [&] (LineRef line) { all[count++] = { wrapOffset (lineOffset (r, line)), lineDepth (r, line) }; });

    for (const auto* group : { &r.right, &r.left })
        for (int i = 0; i < tapCount (*group); ++i)
            if (! lineExists (r, group->taps[static_cast<std::size_t> (i)].line))
                return false;

    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            if (i == j)
                continue;

            const auto below = (all[i].offset - all[j].offset) & unitMemoryMask;

            if (below == 0 || below <= all[i].depth)
                return false;
        }
    }

    return true;
}

/// The offsets the taps of a group read.
template <int count>
constexpr std::array<int32_t, static_cast<std::size_t> (count)> tapOffsets (const Reverb& r, const TapGroup& group) noexcept
{
    std::array<int32_t, static_cast<std::size_t> (count)> offsets {};

    for (std::size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = lineOffset (r, group.taps[i].line) - group.taps[i].delay;

    return offsets;
}

/// The offset of the diffuser's input word x.
constexpr int32_t diffuserInputOffset (const Reverb& r) noexcept
{
    switch (r.input.x)
    {
        case DiffuserInput::tone:          return r.input.toneWord;
        case DiffuserInput::previousTone:  return r.input.toneWord - 1;
        case DiffuserInput::delayed:       break;
    }

    return -r.input.predelay;
}

/// Calls f (std::integral_constant<int, i>) for i = 0 .. count - 1, expanded at compile time.
template <int count, typename Function>
inline void forEachIndex (Function&& f) noexcept
{
    [&]<int... index> (std::integer_sequence<int, index...>)
    {
        (f (std::integral_constant<int, index>()), ...);
    } (std::make_integer_sequence<int, count>());
}

/// A tap group in its gain form.
template <typename Memory, typename Taps>
inline void tapGroup (const Memory& M, int32_t out, TapGain gain, const Taps& taps) noexcept
{
    switch (gain)
    {
        case TapGain::threeQuarters:        tapGroup34 (M, out, taps); break;
        case TapGain::nineEighths:          tapGroup98 (M, out, taps); break;
        case TapGain::nineEighthsInverted:  tapGroup98Inverted (M, out, taps); break;
    }
}

/// The diffuser section: its stages in order, ending with the store of M[11].
template <const Reverb& P, typename Memory>
inline void diffuserStores (const Memory& M) noexcept
{
    constexpr auto& d = P.diffuser;
    constexpr int k = stageCount (d);
    constexpr auto x = diffuserInputOffset (P);
    static_assert (k >= 2);

    constexpr auto node = [] (int i) { return P.diffuser.nodes[static_cast<std::size_t> (i)]; };
    constexpr auto read = [] (int i) { return P.diffuser.nodes[static_cast<std::size_t> (i)] - P.diffuser.lengths[static_cast<std::size_t> (i)]; };

    if constexpr (d.gain == DiffuserGain::threeQuarters)
        diffuser34First (M, node (0), read (0), x);
    else if constexpr (d.gain == DiffuserGain::half)
        diffuser12First (M, node (0), read (0), x);
    else
        diffuser58First (M, node (0), read (0), x);

    forEachIndex<k - 1> ([&] (auto stage)
    {
        constexpr int i = decltype (stage)::value + 1;

        if constexpr (d.gain == DiffuserGain::threeQuarters)
            diffuser34Stage (M, node (i - 1), read (i - 1), node (i), read (i));
        else if constexpr (d.gain == DiffuserGain::half)
            diffuser12Stage (M, node (i - 1), read (i - 1), node (i), read (i));
        else if constexpr (d.gain == DiffuserGain::fiveEighthsHalfLast && i == k - 1)
            diffuser58LastHalfStage (M, node (i - 1), read (i - 1), node (i), read (i));
        else
            diffuser58Stage (M, node (i - 1), read (i - 1), node (i), read (i));
    });

    constexpr auto last = k - 1;

    if constexpr (d.gain == DiffuserGain::threeQuarters && d.output == OutputFactor::threeHalves)
        diffuser34EndThreeHalves (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::threeQuarters && d.output == OutputFactor::one)
        diffuser34EndOne (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::threeQuarters && d.output == OutputFactor::minusOne)
        diffuser34EndMinusOne (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::fiveEighths && d.output == OutputFactor::threeHalves)
        diffuser58EndThreeHalves (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::fiveEighthsHalfLast && d.output == OutputFactor::one)
        diffuser12EndOne (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::half && d.output == OutputFactor::threeHalves)
        diffuser12EndThreeHalves (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::half && d.output == OutputFactor::nineQuarters)
        diffuser12EndNineQuarters (M, node (last), read (last));
    else if constexpr (d.gain == DiffuserGain::half && d.output == OutputFactor::one)
        diffuser12EndOne (M, node (last), read (last));
    else
        static_assert (d.gain != d.gain, "no store form for this diffuser end");
}

/// One loop: each stage's node and output word along the path, the loop end, the injection.
template <const Reverb& P, int loopIndex, typename Memory>
inline void loopStores (const Memory& M) noexcept
{
    constexpr auto& loop = P.loops[static_cast<std::size_t> (loopIndex)];
    constexpr int k = stageCount (loop);

    forEachIndex<k> ([&] (auto index)
    {
        constexpr int s = decltype (index)::value;
        constexpr auto& stage = loop.stages[static_cast<std::size_t> (s)];
        constexpr auto from = s == 0 ? loop.injection : loop.stages[static_cast<std::size_t> (s > 0 ? s - 1 : 0)].output;

        loopNode (M, stage.node, stage.length, stage.form, from - stage.segment);

        if constexpr (s < k - 1)
            loopOutput (M, stage.output, stage.node, stage.length);
    });

    constexpr auto& last = loop.stages[static_cast<std::size_t> (k - 1)];
    loopEnd (M, loop.end, loop.endWord, last.node, last.length);
    injection (M, loop.injection, loop.diffused, loop.feed, loop.endWord, last.node, last.length);
}

/// The store list of one reverb tick after its input word: tap groups, tone word, diffuser, loops.
template <const Reverb& P, typename Memory>
inline void reverbStoresAfterInput (const Memory& M) noexcept
{
    static_assert (followsLayoutRule (P), "reverb layout breaks the layout rule");

    constexpr auto rightTaps = tapOffsets<tapCount (P.right)> (P, P.right);
    constexpr auto leftTaps  = tapOffsets<tapCount (P.left)> (P, P.left);

    if constexpr (P.leftFirst)
    {
        tapGroup (M, leftWord, P.left.gain, leftTaps);
        tapGroup (M, rightWord, P.right.gain, rightTaps);
    }
    else
    {
        tapGroup (M, rightWord, P.right.gain, rightTaps);
        tapGroup (M, leftWord, P.left.gain, leftTaps);
    }

    if constexpr (P.input.x != DiffuserInput::delayed)
        toneWord (M, P.input.toneWord, P.input.predelay);

    diffuserStores<P> (M);

    forEachIndex<loopCount (P)> ([&] (auto index) { loopStores<P, decltype (index)::value> (M); });
}

/// The store list of one reverb tick: input word, tap groups, tone word, diffuser, loops.
template <const Reverb& P, typename Memory>
inline void reverbStores (const Memory& M, int32_t xin) noexcept
{
    M.store (0, xin);
    reverbStoresAfterInput<P> (M);
}

/// One reverb's store list after the input word, on its own memory window. Flattened so that the window is a
/// local the optimiser can keep in registers: behind a reference it would have to reload
/// the window's base after every store, in case the store had changed it.
template <const Reverb& P>
[[gnu::flatten]] inline void reverbWindowStores (TW2B_State& s, int32_t) noexcept
{
    const words::Memory M (s);
    reverbStoresAfterInput<P> (M);
}

/// One whole reverb tick on the unit state: the store list, then output words and carry.
/// Flattened for the same reason as reverbWindowStores.
template <const Reverb& P>
[[gnu::flatten]] inline void reverbTick (TW2B_State& s, int32_t xin) noexcept
{
    const words::Memory M (s);
    reverbStores<P> (M, xin);
    words::finishTick (s, M, H (M[65]));
}

//==============================================================================
using ProgramTick = void (*) (TW2B_State&, int32_t) noexcept;

/// The index of `program` within the group of ten starting at `first`. Unsigned, so that a
/// program number below the group (down to INT_MIN) wraps to a large index instead of
/// overflowing.
constexpr uint32_t groupIndex (int32_t program, uint32_t first) noexcept
{
    return static_cast<uint32_t> (program) - first;
}

/// Runs the program at `index` within a group of ten: the first nine through a table, and
/// the tenth for every other index, so that no program number leaves the tick undone.
template <ProgramTick... ticks>
inline void runGroupProgram (TW2B_State& s, uint32_t index, int32_t xin) noexcept
{
    static_assert (sizeof... (ticks) == 10, "a group holds ten programs");
    static constexpr ProgramTick table[] { ticks... };

    if (index < 9)
        table[index] (s, xin);
    else
        table[9] (s, xin);
}

/// One tick of a group of ten reverbs, program `index` within it. The input word is common
/// to the whole group, so it is stored once before the program is chosen, and each program
/// runs the rest of its list.
template <const Reverb&... P>
inline void reverbGroupTick (TW2B_State& s, uint32_t index, int32_t xin) noexcept
{
    const words::Memory M (s);
    M.store (0, xin);
    runGroupProgram<reverbWindowStores<P>...> (s, index, xin);
    words::finishTick (s, M, H (M[65]));
}

//==============================================================================
// Programs 1-9

using namespace lines;
using enum InputForm;

constexpr auto threeQuarters = TapGain::threeQuarters;
constexpr auto nineEighths   = TapGain::nineEighths;

//==============================================================================
/// 1 "Small Bright .1 Sec": two four-stage loops with a two-tap average at the second stage.
inline constexpr Reverb program1 = withPackedLayout (Reverb
{
    .right = { threeQuarters, { J (1, 12), J (2, 169), Y (1, 1, 234), Y (1, 2, 252), Y (1, 3, 378), Y (2, 1, 199), Y (2, 2, 423) } },
    .left  = { threeQuarters, { J (1, 145), J (2, 103), N (2, 1, 16), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::threeHalves, { 19, 45, 84, 115, 136 } },
    .loops =
    {{
        { .stages = {{ { 421, 278, a }, { 512, 212, f }, { 556, 256, a }, { 678, 231, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 435, 292, a }, { 481, 281, f }, { 571, 234, a }, { 573, 232, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
});

/// 2 "Small Bright .2 Sec": four two-stage loops, in its published layout.
inline constexpr Reverb program2
{
    .right = { threeQuarters, { J (1, 120), Y (1, 1, 334), J (2, 252), Y (2, 1, 478), J (3, 369), Y (3, 1, 499), J (4, 723), Y (4, 1, 214) } },
    .left  = { threeQuarters, { J (1, 129), Y (1, 1, 130), J (2, 459), Y (2, 1, 277), J (3, 363), Y (3, 1, 208), J (4, 421), Y (4, 1, 891) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::threeHalves, { 19, 45, 84, 115, 146 }, { -3, -24, -71, -157, -274 } },
    .loops =
    {{
        { .stages = {{ { 868, 678, a, -2639, -1292 }, { 1345, 312, a, -3319 } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::half, .feed = LoopFeed::halfEnd, .injection = -422, .endWord = 3636 },
        { .stages = {{ { 1390, 676, a, -5816, -5025 }, { 789, 431, a, -6494 } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::half, .feed = LoopFeed::halfEnd, .injection = -3633, .endWord = 3633 },
        { .stages = {{ { 973, 712, a, 7499, -7902 }, { 981, 381, a, 6785 } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -6927, .endWord = 3630 },
        { .stages = {{ { 771, 634, a, 4606, 5629 }, { 1021, 332, a, 3970 } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = 6402, .endWord = 3627 },
    }}
};

/// 3 "Small Bright .3 Sec": program 2's kind with longer second stages and segments.
inline constexpr Reverb program3 = withPackedLayout (Reverb
{
    .right = { threeQuarters, { J (1, 320), J (2, 252), J (3, 369), J (4, 723), Y (1, 1, 734), Y (2, 1, 478), Y (3, 1, 499), Y (4, 1, 214) } },
    .left  = { threeQuarters, { J (1, 129), J (2, 859), J (3, 563), J (4, 421), Y (1, 1, 130), Y (2, 1, 277), Y (3, 1, 208), Y (4, 1, 891) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::threeHalves, { 19, 45, 84, 115, 146 } },
    .loops =
    {{
        { .stages = {{ { 868, 678, a }, { 1345, 512, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::half, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 1390, 676, a }, { 989, 631, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::half, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 1234, 712, a }, { 981, 481, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 971, 634, a }, { 1021, 332, a } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
});

/// 4 "Medium Warm 1.1 Sec": tone word, six-stage g = 1/2 diffuser, one loop, published layout.
inline constexpr Reverb program4
{
    .right = { nineEighths, { J (1, 361), Y (1, 1, 789), Y (1, 2, 1703) } },
    .left  = { nineEighths, { J (1, 576), Y (1, 1, 390), Y (1, 2, 671) } },
    .input = { .predelay = 1, .x = DiffuserInput::tone, .toneWord = 3607 },
    .diffuser = { DiffuserGain::half, OutputFactor::threeHalves, { 36, 79, 158, 269, 344, 598 }, { -3, -41, -122, -282, -553, -899 } },
    .loops =
    {{
        { .stages = {{ { 1624, 1392, e, -3125, -4519 }, { 2410, 1571, g, -6931, 7880 }, { 2657, 1612, c, 5221 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -1499, .endWord = 3604 },
    }}
};

/// The loops, taps and diffuser that programs 5 and 8 share; they differ in the input only.
constexpr Reverb mediumBright
{
    .right = { nineEighths, { J (1, 120), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 723), Y (2, 3, 207) } },
    .left  = { nineEighths, { J (1, 129), J (2, 363), N (2, 1, 56), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208), Y (2, 2, 451) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::one, { 19, 45, 84, 115, 156 } },
    .loops =
    {{
        { .stages = {{ { 668, 478, c }, { 712, 312, c }, { 856, 456, c }, { 878, 331, c } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 573, 412, c }, { 681, 381, c }, { 871, 434, c }, { 833, 232, c } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
};

/// The loops and g = 5/8 diffuser that programs 6 and 7 share (R taps as program 6's).
constexpr Reverb large
{
    .right = { nineEighths, { J (1, 345), J (2, 345), Y (1, 1, 987), Y (2, 1, 678) } },
    .left  = { nineEighths, { J (1, 685), J (2, 1023), Y (1, 1, 342), Y (2, 1, 340) } },
    .input = { .predelay = 100 },
    .diffuser = { DiffuserGain::fiveEighthsHalfLast, OutputFactor::one, { 98, 198, 367, 598, 345 } },
    .loops =
    {{
        { .stages = {{ { 2203, 1625, e }, { 1969, 1489, g } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 1934, 1699, e }, { 2183, 1385, g } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
};

/// Returns r with its diffuser fed through the tone word on the input p ticks old.
constexpr Reverb withTone (Reverb r, int32_t p, DiffuserInput x)
{
    r.input = { .predelay = p, .x = x };
    return r;
}

/// Returns r with other R taps.
constexpr Reverb withRightTaps (Reverb r, TapGroup right)
{
    r.right = right;
    return r;
}

/// 5 "Medium Bright .6 Sec".
inline constexpr Reverb program5 = withPackedLayout (mediumBright);

/// 6 "Large Bright 1.2 Sec": a 100-tick pre-delay into the g = 5/8 diffuser.
inline constexpr Reverb program6 = withPackedLayout (large);

/// 7 "Large Dark 1.0 Sec": program 6 through the tone word (read one tick old), other R taps.
inline constexpr Reverb program7 = withPackedLayout (withRightTaps (withTone (large, 100, DiffuserInput::previousTone),
                                                                   { nineEighths, { J (1, 1209), J (2, 787), Y (1, 1, 987), Y (2, 1, 678) } }));

/// 8 "Medium Dark .6 Sec": program 5 through the tone word.
inline constexpr Reverb program8 = withPackedLayout (withTone (mediumBright, 1, DiffuserInput::tone));

/// 9 "Medium Dark .5 Sec": inverted diffused input and outputs, loops without a loop end.
inline constexpr Reverb program9 = withPackedLayout (Reverb
{
    .right = { TapGain::nineEighthsInverted, { J (1, 120), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 323) } },
    .left  = { TapGain::nineEighthsInverted, { J (1, 129), J (2, 363), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208), Y (2, 3, 491) } },
    .input = { .predelay = 1, .x = DiffuserInput::tone },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::minusOne, { 19, 45, 84, 125, 176 } },
    .loops =
    {{
        { .stages = {{ { 968, 678, d }, { 812, 512, a }, { 956, 756, d }, { 746, 831, d } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 873, 512, d }, { 881, 781, a }, { 971, 634, d }, { 1010, 932, d } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
});

} // namespace performer::reverb::tables
