#pragma once

#include "GroupChecks.h"
#include "UnitTickDriver.h"
#include "dsp/generated/TW2ReverbTables_0_9.h"
#include <gtest/gtest.h>
#include <bitset>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

// Memory windows that run a tabled reverb's store list to look at the list itself rather
// than at its output words: how many stores and delay-line reads it makes, and how long a
// word takes to travel round a loop. Also the checks every reverb group's tests make.

namespace reverb_probe
{
    using performer::TW2B_State;
    namespace tables = performer::reverb::tables;

    /// Input words in the unit's range -4096..4095 from a fixed linear congruential sequence.
    struct Noise
    {
        uint32_t seed;

        int32_t next()
        {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<int32_t> (seed >> 19) - 4096;
        }
    };

    /// Counts the stores of a tick and the distinct words it reads before storing them in
    /// the same tick (the delay-line words).
    struct RecordingMemory
    {
        explicit RecordingMemory (TW2B_State& state) : s (state) {}

        TW2B_State& s;
        mutable int stores = 0;
        mutable std::set<int32_t> storedThisTick, delayLineReads;

        int32_t operator[] (int32_t k) const
        {
            const auto at = tables::wrapOffset (k);

            if (storedThisTick.count (at) == 0)
                delayLineReads.insert (at);

            return s.memory[(s.wp + k) & performer::unitMemoryMask];
        }

        void store (int32_t k, int32_t v) const
        {
            ++stores;
            storedThisTick.insert (tables::wrapOffset (k));
            s.memory[(s.wp + k) & performer::unitMemoryMask] = performer::words::word (v);
        }
    };

    /// {stores, delay-line words read} of one tick of P.
    template <const tables::Reverb& P>
    std::pair<int, int> storesAndReads()
    {
        auto s = std::make_unique<TW2B_State>();
        const RecordingMemory M (*s);
        tables::reverbStores<P> (M, 0);
        return { M.stores, static_cast<int> (M.delayLineReads.size()) };
    }

    /// Follows where a marked word can reach, whatever its value: a store is marked when any
    /// word read since the previous store is marked (every element form reads the operands of
    /// a store just before making it). Halving rounds a weak echo away; a mark never fades.
    struct MarkingMemory
    {
        std::bitset<performer::unitMemorySize>& marked;
        int32_t wp;
        mutable bool pending = false;

        int32_t operator[] (int32_t k) const
        {
            pending = pending || marked[static_cast<std::size_t> ((wp + k) & performer::unitMemoryMask)];
            return 0;
        }

        void store (int32_t k, int32_t) const
        {
            marked[static_cast<std::size_t> ((wp + k) & performer::unitMemoryMask)] = pending;
            pending = false;
        }
    };

    /// The number of ticks after which a word stored as loop `loop`'s injection word first
    /// reaches that injection word again; -1 if it does not within `limit` ticks.
    template <const tables::Reverb& P>
    int loopTicks (int loop, int limit = 20000)
    {
        const auto J = P.loops[static_cast<std::size_t> (loop - 1)].injection;
        auto marked = std::make_unique<std::bitset<performer::unitMemorySize>>();
        marked->set (static_cast<std::size_t> (J & performer::unitMemoryMask));

        for (int32_t t = 1; t < limit; ++t)
        {
            const MarkingMemory M { *marked, t };
            tables::reverbStores<P> (M, 0);

            if ((*marked)[static_cast<std::size_t> ((t + J) & performer::unitMemoryMask)])
                return t;
        }

        return -1;
    }

    //==============================================================================
    using group_checks::GroupRoutine;

    /// A tick as the word-for-word comparisons run it.
    using Tick = void (*) (TW2B_State&, int32_t);

    /// One tick of `program` through its group's routine.
    template <GroupRoutine routine, int program>
    void dispatched (TW2B_State& s, int32_t xin)    { routine (s, program, xin); }

    template <const tables::Reverb& P>
    inline constexpr auto packedLayout = tables::withPackedLayout (P);

    /// One tick of P's tables in the packed layout.
    template <const tables::Reverb& P>
    void packed (TW2B_State& s, int32_t xin)        { tables::reverbTick<packedLayout<P>> (s, xin); }

    /// Checks that `program` puts out `idle` on both words for 20000 ticks of silence.
    inline void expectIdleOnSilence (int program, int32_t idle)
    {
        UnitTickDriver d (program);

        for (int t = 0; t < 20000; ++t)
        {
            const auto [L, R] = d.tick (0);
            ASSERT_TRUE (L == idle && R == idle) << "program " << program << ", xin 0 on every tick, tick " << t << ": L " << L << ", R " << R;
        }
    }

    /// Where a program's first non-zero output word after an impulse of 4095 lands, and
    /// what it is where the value is known.
    struct FirstOutput { int program; bool left; int tick; std::optional<int32_t> value; };

    inline void expectFirstOutputs (std::span<const FirstOutput> cases)
    {
        for (const auto& c : cases)
        {
            const auto [tick, value] = UnitTickDriver::firstNonZero (c.program, c.left, 4095);
            const auto where = "program " + std::to_string (c.program) + (c.left ? " L" : " R") + ", xin 4095 then 0";

            EXPECT_EQ (tick, c.tick) << where << ": first non-zero word " << value << " at tick " << tick;

            if (c.value)
            {
                EXPECT_EQ (value, *c.value) << where << ": first non-zero word at tick " << tick;
            }
        }
    }

    /// How many stores and delay-line reads one tick of a program makes.
    struct StoreCount { int program; std::pair<int, int> (*count)(); int stores, reads; };

    inline void expectStoreCounts (std::span<const StoreCount> cases)
    {
        for (const auto& c : cases)
        {
            const auto [stores, reads] = c.count();
            EXPECT_EQ (stores, c.stores) << "program " << c.program << ": " << stores << " stores, " << reads << " delay-line words read";
            EXPECT_EQ (reads, c.reads) << "program " << c.program << ": " << stores << " stores, " << reads << " delay-line words read";
        }
    }

    /// A table-built tick and the full store list it must reproduce. With the same layout
    /// the carry and every memory word must match too; with another layout only the output
    /// words can.
    struct WordForWord { const char* name; Tick built, reference; bool sameLayout; };

    /// How a word-for-word comparison feeds both ticks: noise from `seed`, silence and
    /// alternating full scale in turn, `stretch` ticks each, for `ticks` ticks; the carry is
    /// compared on every tick or once at the end.
    struct WordForWordRun { uint32_t seed; int ticks, stretch; bool carryEveryTick; };

    inline void expectSameWords (const WordForWord& c, const WordForWordRun& run)
    {
        auto built = std::make_unique<TW2B_State>();
        auto reference = std::make_unique<TW2B_State>();
        Noise noise { run.seed };

        for (int t = 0; t < run.ticks; ++t)
        {
            // Silence lets the loops ring out; full scale makes the words wrap around and
            // halve at both ends of their range.
            const auto phase = (t / run.stretch) % 3;
            const auto xin = phase == 0 ? noise.next() : phase == 1 ? 0 : (t % 2 == 0 ? 4095 : -4096);

            c.built (*built, xin);
            c.reference (*reference, xin);

            ASSERT_EQ (built->outputWordL, reference->outputWordL) << c.name << ", tick " << t << ", xin " << xin;
            ASSERT_EQ (built->outputWordR, reference->outputWordR) << c.name << ", tick " << t << ", xin " << xin;

            // The carry reads M[65], whichever line the layout puts there: only the published
            // layout must reproduce it (no reverb reads it back).
            if (c.sameLayout && run.carryEveryTick)
            {
                ASSERT_EQ (built->carry, reference->carry) << c.name << ", tick " << t << ", xin " << xin;
            }

            built->wp = (built->wp + 1) & performer::unitMemoryMask;
            reference->wp = (reference->wp + 1) & performer::unitMemoryMask;
        }

        if (c.sameLayout)
        {
            if (! run.carryEveryTick)
            {
                EXPECT_EQ (built->carry, reference->carry) << c.name << ": carry after " << run.ticks << " ticks";
            }

            for (int i = 0; i < performer::unitMemorySize; ++i)
                ASSERT_EQ (built->memory[i], reference->memory[i]) << c.name << ": memory cell " << i << " after " << run.ticks << " ticks";
        }
    }

    /// `leadTicks` ticks of `leadXin`, then noise from `seed`, `ticks` ticks in all.
    inline std::vector<int32_t> leadThenNoise (int leadTicks, int32_t leadXin, uint32_t seed, int ticks)
    {
        std::vector<int32_t> inputs;
        Noise noise { seed };

        for (int t = 0; t < ticks; ++t)
            inputs.push_back (t < leadTicks ? leadXin : noise.next());

        return inputs;
    }
}
