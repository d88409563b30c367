#pragma once

#include "UnitTickDriver.h"
#include <gtest/gtest.h>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <span>

// Checks every group of programs makes of its routine: that it reproduces a program's full
// store list, and that any program number outside the group runs the group's last program.
namespace group_checks
{
    using performer::TW2B_State;

    /// A group's program routine, as the unit core calls it.
    using GroupRoutine = void (*) (TW2B_State&, int32_t program, int32_t xin) noexcept;

    /// A tick of a program's full store list; it leaves wp alone.
    using ReferenceTick = void (*) (TW2B_State&, int32_t xin);

    constexpr double ticksPerMs = 23.4375;

    /// Figures are known to 0.1 ms: a measured tick holds if it rounds to the figure.
    inline bool matchesMs (int tick, double ms)
    {
        return std::abs (tick / ticksPerMs - ms) <= 0.0501;
    }

    /// Runs one group routine under a fixed program number tick by tick on its own state,
    /// whatever the number (UnitTickDriver picks the routine by the number instead).
    struct GroupRunner
    {
        GroupRunner (GroupRoutine groupRoutine, int32_t programNumber) : routine (groupRoutine), program (programNumber) {}

        /// Runs one tick and returns the word the tick left at M[11].
        int32_t tick (int32_t xin)
        {
            const auto wp = state->wp;
            routine (*state, program, xin);
            state->wp = (state->wp + 1) & performer::unitMemoryMask;
            return state->memory[(wp + 11) & performer::unitMemoryMask];
        }

        GroupRoutine routine;
        int32_t program;
        std::unique_ptr<TW2B_State> state { new TW2B_State {} };
    };

    /// Checks that `program` through `routine` gives the output words and carry of its full
    /// store list on every tick of `inputs`, and the same memory after them.
    inline void expectAgreesWithStoreList (GroupRoutine routine, int program, ReferenceTick reference, std::span<const int32_t> inputs)
    {
        GroupRunner built (routine, program);
        auto expected = std::make_unique<TW2B_State>();

        for (int t = 0; t < static_cast<int> (inputs.size()); ++t)
        {
            const auto xin = inputs[(size_t) t];
            built.tick (xin);
            reference (*expected, xin);
            expected->wp = (expected->wp + 1) & performer::unitMemoryMask;

            ASSERT_TRUE (built.state->outputWordL == expected->outputWordL && built.state->outputWordR == expected->outputWordR
                         && built.state->carry == expected->carry)
                << "program " << program << ", tick " << t << ", input " << xin << ": routine L/R/carry "
                << built.state->outputWordL << "/" << built.state->outputWordR << "/" << built.state->carry
                << ", store list " << expected->outputWordL << "/" << expected->outputWordR << "/" << expected->carry;
        }

        for (int i = 0; i < performer::unitMemorySize; ++i)
            ASSERT_EQ (built.state->memory[i], expected->memory[i]) << "program " << program << ", memory word " << i;
    }

    /// Checks that each number in `programs` makes `routine` give the output words of its
    /// program `last` on every tick of `inputs`.
    inline void expectIndicesRunLastProgram (GroupRoutine routine, int32_t last, std::initializer_list<int32_t> programs,
                                             std::span<const int32_t> inputs)
    {
        for (int32_t program : programs)
        {
            GroupRunner other (routine, program), expected (routine, last);

            for (int t = 0; t < static_cast<int> (inputs.size()); ++t)
            {
                const auto xin = inputs[(size_t) t];
                other.tick (xin);
                expected.tick (xin);
                ASSERT_TRUE (other.state->outputWordL == expected.state->outputWordL && other.state->outputWordR == expected.state->outputWordR)
                    << "program index " << program << ", tick " << t << ", input " << xin << ": output "
                    << other.state->outputWordL << "/" << other.state->outputWordR << ", program " << last << " gives "
                    << expected.state->outputWordL << "/" << expected.state->outputWordR;
            }
        }
    }
}
