/*
 * Tests programs 10 to 19 through UnitTickDriver, the group dispatch routine and the reverb_probe
 * helpers: idle output on silence, first output after an impulse, loop circuit times, store and
 * read counts, and which program out-of-range numbers run. Programs 17 and 18 are also written out
 * below as plain statement lists on a Memory view of the state. Their table-built versions must
 * match those lists word for word over long noisy runs, through both the dispatch routine and the
 * packed layout.
 */
#include "UnitTickDriver.h"
#include "ReverbProbe.h"
#include "dsp/generated/TW2ReverbTables_10_19.h"

#include <gtest/gtest.h>

namespace
{
    namespace tables = performer::reverb::tables;

    /// Programs 17 and 18 written out statement by statement, exactly as published: the
    /// reference the table-built programs are compared against word for word.
    namespace published
    {
        using namespace performer::words;

    /// One tick of program 17 "Large Bright 1.6 Sec" from its full store list.
    inline void program17 (performer::TW2B_State& s, int32_t xin)
    {
        // M[1] is rewritten five times and each value is read by the statement after it, so the
        // order of these statements matters.
        Memory M (s);

        M.store (0, xin);
        // Two sums of three H terms, each followed by a store of M[1] + H(M[1]) at offsets 3 and
        // 5.
        M.store (1, H (M[-3258]) + H (M[-7358]) + H (M[5429]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (M[-3258]) + H (M[-6657]) + H (M[6361]));
        M.store (5, M[1] + H (M[1]));
        // A chain of six complemented stores: each lands two cells below a word it reads (-459
        // below -457, -782 below -780, down to -2901 below -2899) and feeds the next statement.
        M.store (-459, ~(H (M[-457]) + H (M[-780])));
        M.store (-782, ~(H (M[-459]) + H2 (M[-780]) + H (M[-1213])));
        M.store (-1215, ~(H (M[-782]) + H2 (M[-1213]) + H (M[-1883])));
        M.store (-1885, ~(H (M[-1215]) + H2 (M[-1883]) + H (M[-2693])));
        M.store (-2695, ~(H (M[-1885]) + H2 (M[-2693]) + H (M[-2899])));
        M.store (-2901, ~(H (M[-2695]) + H2 (M[-2899]) + H (M[-3045])));
        // Combines the chain's last store with M[-3045]; the closing statement later writes -3047,
        // two cells below that same word.
        M.store (1, H (H (M[-2901]) + H2 (M[-3045])) + H (M[-2901]) + H2 (M[-3045]));
        // Offset 11 is read again through H2 by the tick's last store.
        M.store (11, M[1] + H (M[1]));
        M.store (1, H (M[-4771]));
        M.store (-4773, ~(M[1] + H (M[1]) + H (M[-5965])));
        M.store (-5967, H (M[-4773]) + H2 (M[-5965]));
        M.store (1, ~H (~H (M[7907])));
        // The two-below pattern repeats: 7905 reads 7907, 6832 reads 6834, 4973 reads 4975, and
        // 3756 reads 3761 and 3755.
        M.store (7905, ~(H (M[1]) + H (M[7907]) + H (M[6834])));
        M.store (6832, H (M[7905]) + H2 (M[6834]));
        M.store (1, ~H (~H (M[4975])));
        M.store (4973, ~(H (M[1]) + H (M[4975]) + H (M[3761])));
        M.store (3756, H (M[4973]) + H2 (M[3761]) + H (M[3755]));
        // The only statement that reads offset 11 after it is stored, closing the path at -3047.
        M.store (-3047, H2 (M[11]) + H (M[3756]));

        // finishTick closes the tick from M and H(M[65]), the same argument program 18 uses.
        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 18 "Large Dark 1.7 Sec" from its full store list.
    inline void program18 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (M[-2802]) + H (M[-7102]) + H (M[5385]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (M[-3692]) + H (M[-6401]) + H (M[6317]));
        M.store (5, M[1] + H (M[1]));
        // Unlike program 17, the chain's head reads M[3415], built here from M[-1] and M[3414],
        // instead of M[-457] and M[-780].
        M.store (3415, H (M[-1]) + H (M[3414]));
        // Same six-store chain shape as program 17 at shifted offsets: -3 is stored, then -326 two
        // below -324, down to -2445 two below -2443.
        M.store (-3, ~(H (M[3415]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1427])));
        M.store (-1429, ~(H (M[-759]) + H2 (M[-1427]) + H (M[-2237])));
        M.store (-2239, ~(H (M[-1429]) + H2 (M[-2237]) + H (M[-2443])));
        M.store (-2445, ~(H (M[-2239]) + H2 (M[-2443]) + H (M[-2589])));
        M.store (1, H (H (M[-2445]) + H2 (M[-2589])) + H (M[-2445]) + H2 (M[-2589]));
        M.store (11, M[1] + H (M[1]));
        M.store (1, H (M[-4315]));
        M.store (-4317, ~(M[1] + H (M[1]) + H (M[-5709])));
        M.store (-5711, H (M[-4317]) + H2 (M[-5709]));
        M.store (1, ~H (~H (M[8163])));
        M.store (8161, ~(H (M[1]) + H (M[8163]) + H (M[6790])));
        M.store (6788, H (M[8161]) + H2 (M[6790]));
        M.store (1, ~H (~H (M[4931])));
        M.store (4929, ~(H (M[1]) + H (M[4931]) + H (M[3417])));
        M.store (3412, H (M[4929]) + H2 (M[3417]) + H (M[3411]));
        // Closing store two cells below -2589, the word the combining statement read.
        M.store (-2591, H2 (M[11]) + H (M[3412]));

        finishTick (s, M, H (M[65]));
    }
    }
}

//==============================================================================
TEST (Programs10_19, ReverbsAreSilentOnSilence)
{
    // Every program in this group is expected to idle at 0.
    for (int program = 10; program <= 19; ++program)
        reverb_probe::expectIdleOnSilence (program, 0);
}

TEST (Programs10_19, FirstOutputAfterAnImpulseArrivesWhereTheTapsSay)
{
    const reverb_probe::FirstOutput cases[]
    {
        { 10, false, 121, {} },  { 10, true, 130, {} },
        { 11, false, 121, {} },  { 11, true, 130, {} },
        { 12, false, 488, 405 }, { 12, true, 821, {} },
        { 13, false, 488, 405 }, { 13, true, 488, {} },
        { 14, false, 122, {} },  { 14, true, 131, {} },
        { 15, false, 370, {} },  { 15, true, 130, {} },
        { 16, false, 121, {} },  { 16, true, 130, {} },
        { 17, false, 668, 51 },  { 17, true, 668, 51 },
        { 18, false, 212, 24 },  { 18, true, 1102, 24 },
        { 19, false, 511, 3070 }, { 19, true, 178, 3070 },
    };

    reverb_probe::expectFirstOutputs (cases);
}

TEST (Programs10_19, AWordPlacedInALoopComesBackAfterTheLoopLength)
{
    using reverb_probe::loopTicks;
    // Each case carries loopTicks instantiated on its own table, called with the loop number and
    // 20000.
    struct Case { int program; int loop; int (*ticks) (int, int); int expected; };

    const Case cases[]
    {
        { 10, 1, loopTicks<tables::program10>, 3482 }, { 10, 2, loopTicks<tables::program10>, 3735 },
        { 11, 1, loopTicks<tables::program11>, 3482 }, { 11, 2, loopTicks<tables::program11>, 3735 },
        { 12, 1, loopTicks<tables::program12>, 7164 },
        { 13, 1, loopTicks<tables::program13>, 6064 },
        { 14, 1, loopTicks<tables::program14>, 3446 }, { 14, 2, loopTicks<tables::program14>, 3735 },
        { 15, 1, loopTicks<tables::program15>, 3846 }, { 15, 2, loopTicks<tables::program15>, 3835 },
        { 16, 1, loopTicks<tables::program16>, 3446 }, { 16, 2, loopTicks<tables::program16>, 3735 },
        { 17, 1, loopTicks<tables::program17>, 6091 },
        { 18, 1, loopTicks<tables::program18>, 6091 },
        { 19, 1, loopTicks<tables::program19>, 3027 }, { 19, 2, loopTicks<tables::program19>, 2629 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.ticks (c.loop, 20000), c.expected) << "program " << c.program << " loop " << c.loop << ": a word marked in its injection word";
}

TEST (Programs10_19, EachReverbStoresAndReadsAsManyWordsAsItsTableSays)
{
    using reverb_probe::storesAndReads;

    // Program 11 is sometimes counted at 44 stores, but its elements make 43: its loops
    // (forms c, c, d, d, loop end E1, DC gain 225/1024), its 38 words read and the diffuser
    // (c = 1) it shares with programs 10, 14, 15 and 16 leave no room for a 44th.
    const reverb_probe::StoreCount cases[]
    {
        { 10, storesAndReads<tables::program10>, 41, 36 },
        { 11, storesAndReads<tables::program11>, 43, 38 },
        { 12, storesAndReads<tables::program12>, 43, 43 },
        { 13, storesAndReads<tables::program13>, 43, 41 },
        { 14, storesAndReads<tables::program14>, 42, 37 },
        { 15, storesAndReads<tables::program15>, 43, 38 },
        { 16, storesAndReads<tables::program16>, 41, 36 },
        { 17, storesAndReads<tables::program17>, 23, 19 },
        { 18, storesAndReads<tables::program18>, 24, 21 },
        { 19, storesAndReads<tables::program19>, 34, 24 },
    };

    reverb_probe::expectStoreCounts (cases);
}

//==============================================================================
TEST (Programs10_19, TableBuiltProgramsMatchTheFullStoreListsWordForWord)
{
    using namespace reverb_probe;
    constexpr auto routine = performer::Tarnwell2Programs::TW2B__dispatch_10_19;

    // Programs 17 and 18 are each checked twice against the statement lists above: through the
    // group's dispatch routine and through packed on the table alone.
    const WordForWord cases[]
    {
        { "program 17 from its tables", dispatched<routine, 17>, published::program17, true },
        { "program 18 from its tables", dispatched<routine, 18>, published::program18, true },
        { "program 17 from its tables, packed layout", packed<tables::program17>, published::program17, false },
        { "program 18 from its tables, packed layout", packed<tables::program18>, published::program18, false },
    };

    // Runs with seed 2024 for 40000 ticks with carryEveryTick off, where the 0 to 9 group runs
    // with it on.
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE (expectSameWords (c, { .seed = 2024, .ticks = 40000, .stretch = 4000, .carryEveryTick = false }));
}

TEST (Programs10_19, IndicesOutsideZeroToEightRunProgram19)
{
    // The list spans 19 itself, 9 below the group, 20 and 99 above, -1, and the int32_t minimum
    // written as -2147483647 - 1 since 2147483648 does not fit in int.
    group_checks::expectIndicesRunLastProgram (performer::Tarnwell2Programs::TW2B__dispatch_10_19, 19, { 19, 9, 20, 99, -1, -2147483647 - 1 },
                                               reverb_probe::leadThenNoise (100, 4095, 19, 3000));
}
