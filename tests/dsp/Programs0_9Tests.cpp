/*
 * Tests the unit's programs 0 to 9 by running them a tick at a time through UnitTickDriver and the
 * reverb_probe helpers. Program 0 is checked directly: its output words hold 0 and then turn to
 * -1, its carry stays 0, and one tick from a scrambled state must match its chain written out
 * statement by statement. Programs 1 to 9 are checked against their generated tables for silence,
 * first output after an impulse, loop circuit times, store and read counts, and word-for-word
 * agreement with reference store lists. The layout rule and the program that out-of-range numbers
 * run are checked too.
 */
#include "UnitTickDriver.h"
#include "ReverbProbe.h"
#include "ReverbReferenceLists.h"
#include "dsp/generated/TW2ReverbTables_0_9.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>

namespace
{
    using performer::TW2B_State;
    using performer::reverb::tables::Reverb;
    using reverb_probe::Noise;
    namespace tables = performer::reverb::tables;

    // Maps a program number to its generated table; only 1 to 9 have one, and every caller in this
    // file passes a number in that range.
    const Reverb& reverbTable (int program)
    {
        static const Reverb* const all[] { nullptr, &tables::program1, &tables::program2, &tables::program3, &tables::program4,
                                           &tables::program5, &tables::program6, &tables::program7, &tables::program8, &tables::program9 };
        return *all[program];
    }
}

//==============================================================================
TEST (Programs0_9, DefeatOutputsZeroUntilItsChainReachesTheOutputWordsThenMinusOne)
{
    struct Case { const char* input; std::function<int32_t (int)> xin; };

    Noise noise { 7 };
    const Case cases[] { { "silence", [] (int) { return 0; } },
                         { "full scale 4095", [] (int) { return 4095; } },
                         { "full scale -4096", [] (int) { return -4096; } },
                         { "noise", [&] (int) { return noise.next(); } } };

    for (const auto& c : cases)
    {
        // A fresh driver per case, so no memory or carry passes from one input to the next.
        UnitTickDriver d (0);

        for (int t = 0; t < 400; ++t)
        {
            const auto xin = c.xin (t);
            const auto [L, R] = d.tick (xin);

            // L changes at tick 135 and R at tick 137 whatever the input, so tick 136 must read L
            // = -1 and R = 0.
            ASSERT_EQ (L, t < 135 ? 0 : -1) << "input " << c.input << ", tick " << t << ", xin " << xin;
            ASSERT_EQ (R, t < 137 ? 0 : -1) << "input " << c.input << ", tick " << t << ", xin " << xin;
            ASSERT_EQ (d.state->carry, 0) << "input " << c.input << ", tick " << t;
        }

        // Every word program 0 ever stores is -1, so the memory holds nothing but 0 and -1.
        for (int i = 0; i < performer::unitMemorySize; ++i)
            ASSERT_TRUE (d.state->memory[i] == 0 || d.state->memory[i] == -1) << "input " << c.input << ", cell " << i << " holds " << d.state->memory[i];
    }
}

TEST (Programs0_9, DefeatRunsItsWholeChainFromAnyState)
{
    // Program 0 normally starts from cleared memory, but its chain must hold from any words
    // and carry: compare against the chain statement by statement on scrambled states.
    Noise noise { 11 };

    for (int trial = 0; trial < 50; ++trial)
    {
        UnitTickDriver d (0);
        auto& s = *d.state;

        // Each word gets a noise value times 9 plus the trial number, put into word range by
        // words::word, so every trial starts from different contents.
        for (auto& cell : s.memory)
            cell = performer::words::word (noise.next() * 9 + trial);

        s.carry = performer::words::word (noise.next() * 8 + trial * 1311);
        s.wp = (trial * 977) & performer::unitMemoryMask;

        // The copy is taken before the tick, so the reference chain starts from exactly the
        // scrambled words, carry and wp.
        auto expected = std::make_unique<performer::TW2B_State> (s);
        {
            using namespace performer::words;
            const Memory M (*expected);
            int32_t previous = 0;
            M.store (0, ~expected->carry);

            // 124 more stores, each the complement of H of the word stored just before, at -131·j
            // passed through tables::wrapOffset (j = 1 gives wrapOffset(-131), j = 2 gives
            // wrapOffset(-262)), except j = 109, which stores at 1405.
            for (int j = 1; j < 125; ++j)
            {
                const auto c = j == 109 ? 1405 : tables::wrapOffset (-131 * j);
                M.store (c, ~H (M[previous]));
                previous = c;
            }

            finishTick (*expected, M, H (M[140]));
        }

        // The reference chain never reads xin, so the input value does not enter the comparison.
        d.tick (0);

        ASSERT_EQ (s.outputWordL, expected->outputWordL) << "trial " << trial;
        ASSERT_EQ (s.outputWordR, expected->outputWordR) << "trial " << trial;
        ASSERT_EQ (s.carry, expected->carry) << "trial " << trial;

        for (int i = 0; i < performer::unitMemorySize; ++i)
            ASSERT_EQ (s.memory[i], expected->memory[i]) << "trial " << trial << ", cell " << i;
    }
}

TEST (Programs0_9, ReverbsAreSilentOnSilenceAndProgram9IdlesAtMinusOne)
{
    // Program 9 is expected to idle at -1 on silence, programs 1 to 8 at 0.
    for (int program = 1; program <= 9; ++program)
        reverb_probe::expectIdleOnSilence (program, program == 9 ? -1 : 0);
}

TEST (Programs0_9, FirstOutputAfterAnImpulseArrivesWhereTheTapsSay)
{
    // Each case names a program, a flag, a tick and an expected word; `{}` leaves the word field
    // empty, and reverb_probe::expectFirstOutputs does the checking.
    const reverb_probe::FirstOutput cases[]
    {
        { 1, false, 13, -538 },  { 1, true, 104, {} },
        { 2, false, 121, -268 }, { 2, true, 130, -268 },
        { 4, false, 362, 24 },   { 4, true, 577, 24 },
        { 5, false, 121, {} },   { 5, true, 130, {} },
        { 8, false, 121, {} },   { 8, true, 130, {} },
    };

    reverb_probe::expectFirstOutputs (cases);
}

TEST (Programs0_9, AWordPlacedInALoopComesBackAfterTheLoopLength)
{
    // loop counts from 1 and indexes the table's loops after subtracting 1; ticks is the expected
    // circuit time.
    struct Case { int program; int loop; int ticks; };

    const Case cases[]
    {
        { 1, 1, 2167 }, { 1, 2, 2060 },
        { 2, 1, 2213 }, { 2, 2, 2179 }, { 2, 3, 1954 }, { 2, 4, 1792 },
        { 3, 1, 2213 }, { 3, 2, 2379 }, { 3, 3, 2215 }, { 3, 4, 1992 },
        { 4, 1, 6691 },
        { 5, 1, 3114 }, { 5, 2, 2958 },
        { 6, 1, 4172 }, { 6, 2, 4117 },
        { 7, 1, 4172 }, { 7, 2, 4117 },
        { 8, 1, 3114 }, { 8, 2, 2958 },
        { 9, 1, 3482 }, { 9, 2, 3735 },
    };

    for (const auto& c : cases)
    {
        // After one silent tick, overwrite the injection word that tick stored: with silent
        // input nothing else disturbs the loop, so the injection word turns non-zero again
        // exactly one circuit later.
        const auto J = reverbTable (c.program).loops[static_cast<std::size_t> (c.loop - 1)].injection;
        UnitTickDriver d (c.program);
        d.tick (0);
        // J is masked because table offsets may be negative, which brings it into the memory's
        // index range.
        d.state->memory[J & performer::unitMemoryMask] = 16000;

        int returned = -1;

        // The probe reads t cells past J, following the injection word as wp advances a cell per
        // tick; returned stays -1 if nothing shows within 20000 ticks, which fails the
        // expectation.
        for (int t = 1; t < 20000 && returned < 0; ++t)
        {
            d.tick (0);

            if (d.state->memory[(t + J) & performer::unitMemoryMask] != 0)
                returned = t;
        }

        EXPECT_EQ (returned, c.ticks) << "program " << c.program << " loop " << c.loop << ": 16000 placed in its injection word M[" << J << "]";
    }
}

//==============================================================================
TEST (Programs0_9, EachReverbStoresAndReadsAsManyWordsAsItsTableSays)
{
    using reverb_probe::storesAndReads;

    // Each case pairs a program with storesAndReads instantiated on its own table and the two
    // counts expected from it.
    const reverb_probe::StoreCount cases[]
    {
        { 1, storesAndReads<tables::program1>, 38, 40 },
        { 2, storesAndReads<tables::program2>, 38, 42 },
        { 3, storesAndReads<tables::program3>, 38, 42 },
        { 4, storesAndReads<tables::program4>, 23, 22 },
        { 5, storesAndReads<tables::program5>, 43, 40 },
        { 6, storesAndReads<tables::program6>, 28, 26 },
        { 7, storesAndReads<tables::program7>, 29, 27 },
        { 8, storesAndReads<tables::program8>, 44, 41 },
        { 9, storesAndReads<tables::program9>, 40, 37 },
    };

    reverb_probe::expectStoreCounts (cases);
}

//==============================================================================
TEST (Programs0_9, TableBuiltProgramsMatchTheFullStoreListsWordForWord)
{
    using namespace reverb_probe;
    constexpr auto routine = performer::Tarnwell2Programs::TW2B__dispatch_0_9;

    // Programs 2 and 4 are each checked twice against the same reference list: once through the
    // group's dispatch routine and once through packed on the table alone.
    const WordForWord cases[]
    {
        { "program 2 from its tables", dispatched<routine, 2>, reverb_reference::program2, true },
        { "program 4 from its tables", dispatched<routine, 4>, reverb_reference::program4, true },
        { "program 2 from its tables, packed layout", packed<tables::program2>, reverb_reference::program2, false },
        { "program 4 from its tables, packed layout", packed<tables::program4>, reverb_reference::program4, false },
    };

    // ASSERT_NO_FATAL_FAILURE stops the test at the first case whose comparison fails fatally,
    // leaving later cases unrun.
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE (expectSameWords (c, { .seed = 12345, .ticks = 30000, .stretch = 3000, .carryEveryTick = true }));
}

TEST (Programs0_9, LayoutRuleAcceptsEveryTableAndCatchesOverlaps)
{
    using namespace performer::reverb::tables;

    // Every shipped table must pass before the altered copies are tried.
    for (int program = 1; program <= 9; ++program)
        EXPECT_TRUE (followsLayoutRule (reverbTable (program))) << "program " << program;

    struct Case { const char* change; Reverb reverb; };

    // Each variant is a copy of program 2 with one field changed, so tables::program2 itself is
    // untouched.
    auto longerSegment = tables::program2;           // loop 1's first read lands on Y1.1's store
    longerSegment.loops[0].stages[0].segment += 2;

    auto nodeInsideLine = tables::program2;          // diffuser node 4 inside node 3's line
    nodeInsideLine.diffuser.nodes[3] = -100;

    auto tapOnMissingLine = tables::program2;        // loop 1 has no third stage
    tapOnMissingLine.left.taps[1] = lines::Y (1, 3, 10);

    auto tapPastTheLine = tables::program2;          // a tap reaching into the next line
    tapPastTheLine.right.taps[0] = lines::J (1, 900);

    auto sharedEndWord = tables::program2;
    sharedEndWord.loops[1].endWord = sharedEndWord.loops[0].endWord;

    const Case cases[] { { "segment 868 -> 870", longerSegment }, { "node D4 at -100", nodeInsideLine },
                         { "tap Y1.3", tapOnMissingLine }, { "tap J1 900", tapPastTheLine },
                         { "E2 at E1's word", sharedEndWord } };

    for (const auto& c : cases)
        EXPECT_FALSE (followsLayoutRule (c.reverb)) << "program 2 with " << c.change;
}

TEST (Programs0_9, IndicesOutsideZeroToEightRunProgram9)
{
    // The int32_t minimum is written as -2147483647 - 1 because 2147483648 does not fit in int; 9
    // itself is included as the reference's own number.
    group_checks::expectIndicesRunLastProgram (performer::Tarnwell2Programs::TW2B__dispatch_0_9, 9, { 9, 10, 99, -1, -2147483647 - 1 },
                                               reverb_probe::leadThenNoise (200, 0, 99, 3000));
}
