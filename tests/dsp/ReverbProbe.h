#pragma once

#include "dsp/generated/TW2ReverbTables_0_9.h"
#include <bitset>
#include <memory>
#include <set>

// Memory windows that run a tabled reverb's store list to look at the list itself rather
// than at its output words: how many stores and delay-line reads it makes, and how long a
// word takes to travel round a loop.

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
}
