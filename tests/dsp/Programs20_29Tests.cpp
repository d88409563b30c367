/*
 * Checks reverb programs 20 to 29 through the reverb_probe helpers. It covers the output under
 * silence, the tick on which an impulse first shows, the length of each loop, the store and read
 * counts of each table, and index values outside the group falling to program 29. The
 * straight-line functions in the published namespace are references for the word-for-word test,
 * which pairs each one with the 20-29 group routine dispatched to the same program. For 24, 28 and
 * 29 it also pairs them with a packed build of their tables. Each reference tick opens a Memory on
 * the state, runs its stores in order and ends with finishTick.
 */
#include "UnitTickDriver.h"
#include "ReverbProbe.h"
#include "dsp/generated/TW2ReverbTables_20_29.h"

#include <gtest/gtest.h>

namespace
{
    namespace tables = performer::reverb::tables;

    /// Programs 23 to 26, 28 and 29 written out statement by statement, exactly as published
    /// (25 as program 23's list with its three changed statements, 29 as program 28's with its
    /// changed offsets and own loop): the reference the table-built programs are compared
    /// against word for word.
    namespace published
    {
        using namespace performer::words;

    /// One tick of program 23 "Large Bright 1.45 Sec" from its full store list.
    inline void program23 (performer::TW2B_State& s, int32_t xin)
    {
        // Stores run strictly in listed order, and later ones read what earlier ones wrote this
        // tick. Location 1 is written first, read by the store to 3, then overwritten for the
        // store to 5, so swapping any two of these lines changes the words.
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-3625]) + H (M[7615]) + H (M[3618])) + H (M[-3625]) + H (M[7615]) + H (M[3618]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-4248]) + H (M[-7768]) + H (M[4950])) + H (M[-4248]) + H (M[-7768]) + H (M[4950]));
        M.store (5, M[1] + H (M[1]));
        // From here each store's location is read by the next store: -3 feeds the store to -326,
        // -326 feeds -759, and so on down to -2902, whose word passes through location 1 into 11.
        M.store (-3, ~(H (M[-1]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1427])));
        M.store (-1429, ~(H (M[-759]) + H2 (M[-1427]) + H (M[-2664])));
        M.store (-2666, ~(H (M[-1429]) + H2 (M[-2664]) + H (M[-2900])));
        M.store (-2902, ~(H (M[-2666]) + H2 (M[-2900]) + H (M[-3056])));
        M.store (1, H (M[-2902]) + H2 (M[-3056]));
        M.store (11, M[1] + H (M[1]));
        // A two-store pair: -5284 is read back at once by the store to -6878. The same pattern
        // repeats with 6894/5621 and 2262/1145.
        M.store (-5284, ~(H (M[-5282]) + H (M[-6876])));
        M.store (-6878, H (M[-5284]) + H2 (M[-6876]));
        M.store (1, H (M[6896]));
        M.store (6894, ~(M[1] + H (M[1]) + H (M[5623])));
        M.store (5621, H (M[6894]) + H2 (M[5623]));
        M.store (2262, ~(H (M[2264]) + H (M[1150])));
        M.store (1145, H (M[2262]) + H2 (M[1150]) + H (M[1144]));
        M.store (-3058, H2 (M[11]) + H (M[1145]));

        // Every reference in this namespace ends with the same finishTick argument, H (M[65]), so
        // the programs differ only in their store lists.
        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 24 "Large Dark 2.2 Sec" from its full store list.
    inline void program24 (performer::TW2B_State& s, int32_t xin)
    {
        // Both opening sums read the same -4624 word, and a store to 1012 comes before the store
        // to -1002 that starts the chain. That makes 22 stores, one more than program 23, as 24's
        // StoreCount row expects.
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-4624]) + H (M[7116]) + H (M[3156])) + H (M[-4624]) + H (M[7116]) + H (M[3156]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-4624]) + H (M[8117]) + H (M[4488])) + H (M[-4624]) + H (M[8117]) + H (M[4488]));
        M.store (5, M[1] + H (M[1]));
        M.store (1012, H (M[-1000]) + H (M[1011]));
        M.store (-1002, ~(H (M[-1323]) + H (M[1011])));
        M.store (-1325, ~(H (M[-1002]) + H2 (M[-1323]) + H (M[-1756])));
        M.store (-1758, ~(H (M[-1325]) + H2 (M[-1756]) + H (M[-2426])));
        M.store (-2428, ~(H (M[-1758]) + H2 (M[-2426]) + H (M[-3663])));
        M.store (-3665, ~(H (M[-2428]) + H2 (M[-3663]) + H (M[-3899])));
        M.store (-3901, ~(H (M[-3665]) + H2 (M[-3899]) + H (M[-4055])));
        M.store (1, H (M[-3901]) + H2 (M[-4055]));
        M.store (11, M[1] + H (M[1]));
        M.store (-6283, ~(H2 (M[-6281]) + H (M[-7375])));
        M.store (-7377, H (M[-6283]) + H2 (M[-7375]));
        M.store (1, H (M[6397]));
        M.store (6395, ~(M[1] + H (M[1]) + H (M[5161])));
        M.store (5159, H (M[6395]) + H2 (M[5161]));
        M.store (1800, ~(H (M[1802]) + H (M[1014])));
        M.store (1009, H (M[1800]) + H2 (M[1014]) + H (M[1008]));
        M.store (-4057, H2 (M[11]) + H (M[1009]));

        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 25 "Large Warm 2.3 Sec" from its full store list.
    inline void program25 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-3625]) + H (M[7615]) + H (M[3618])) + H (M[-3625]) + H (M[7615]) + H (M[3618]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-4248]) + H (M[-7768]) + H (M[4950])) + H (M[-4248]) + H (M[-7768]) + H (M[4950]));
        M.store (5, M[1] + H (M[1]));
        // This is the first of the three statements that set 25 apart from 23. The store to 1148
        // is new, the store to -3 below reads 1147 where 23 reads -1, and the store to -5284 uses
        // H2 on -5282 where 23 uses H.
        M.store (1148, H (M[-1]) + H (M[1147]));
        M.store (-3, ~(H (M[-324]) + H (M[1147])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1427])));
        M.store (-1429, ~(H (M[-759]) + H2 (M[-1427]) + H (M[-2664])));
        M.store (-2666, ~(H (M[-1429]) + H2 (M[-2664]) + H (M[-2900])));
        M.store (-2902, ~(H (M[-2666]) + H2 (M[-2900]) + H (M[-3056])));
        M.store (1, H (M[-2902]) + H2 (M[-3056]));
        M.store (11, M[1] + H (M[1]));
        M.store (-5284, ~(H2 (M[-5282]) + H (M[-6876])));
        M.store (-6878, H (M[-5284]) + H2 (M[-6876]));
        M.store (1, H (M[6896]));
        M.store (6894, ~(M[1] + H (M[1]) + H (M[5623])));
        M.store (5621, H (M[6894]) + H2 (M[5623]));
        M.store (2262, ~(H (M[2264]) + H (M[1150])));
        M.store (1145, H (M[2262]) + H2 (M[1150]) + H (M[1144]));
        M.store (-3058, H2 (M[11]) + H (M[1145]));

        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 26 "Large Bright 2.4 Sec" from its full store list.
    inline void program26 (performer::TW2B_State& s, int32_t xin)
    {
        // Keeps program 23's statement shape, so it has 21 stores as its StoreCount row says; only
        // the offsets differ. Its second opening sum shares -3425 with the first, as 24's shares
        // -4624.
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-3425]) + H (M[-8069]) + H (M[4318])) + H (M[-3425]) + H (M[-8069]) + H (M[4318]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-3425]) + H (M[-7068]) + H (M[5650])) + H (M[-3425]) + H (M[-7068]) + H (M[5650]));
        M.store (5, M[1] + H (M[1]));
        M.store (-3, ~(H (M[-1]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1427])));
        M.store (-1429, ~(H (M[-759]) + H2 (M[-1427]) + H (M[-2464])));
        M.store (-2466, ~(H (M[-1429]) + H2 (M[-2464]) + H (M[-2700])));
        M.store (-2702, ~(H (M[-2466]) + H2 (M[-2700]) + H (M[-2856])));
        M.store (1, H (M[-2702]) + H2 (M[-2856]));
        M.store (11, M[1] + H (M[1]));
        M.store (-5084, ~(H2 (M[-5082]) + H (M[-6176])));
        M.store (-6178, H (M[-5084]) + H2 (M[-6176]));
        M.store (1, H (M[7596]));
        M.store (7594, ~(M[1] + H (M[1]) + H (M[6323])));
        M.store (6321, H (M[7594]) + H2 (M[6323]));
        M.store (2962, ~(H (M[2964]) + H (M[1850])));
        M.store (1845, H (M[2962]) + H2 (M[1850]) + H (M[1844]));
        M.store (-2858, H2 (M[11]) + H (M[1845]));

        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 28 "Xlarge Warm 5.0 Sec" from its full store list.
    inline void program28 (performer::TW2B_State& s, int32_t xin)
    {
        // Departs from the 23-26 shape in three ways. -2021 is written before -1729 and read by
        // it. The chain ends straight in 11 without passing through 1. Location 1 is stored twice
        // in a row, the second store reading the first.
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-3064]) + H (M[7430]) + H (M[3233])) + H (M[-3064]) + H (M[7430]) + H (M[3233]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-4053]) + H (M[-7953]) + H (M[4565])) + H (M[-4053]) + H (M[-7953]) + H (M[4565]));
        M.store (5, M[1] + H (M[1]));
        M.store (-3, ~(H (M[-1]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1727])));
        M.store (-2021, ~(H (M[-759]) + H2 (M[-1727]) + H (M[-3041])));
        // Reads -2021 from the line before, so these two stores must stay in this order.
        M.store (-1729, ~(H (M[-2021]) + H (M[-1752]) + H2 (M[-3041])));
        M.store (-1754, ~(H (M[-1729]) + H2 (M[-1752]) + H (M[-1810])));
        M.store (-1812, ~(H (M[-1754]) + H2 (M[-1810]) + H (M[-1890])));
        M.store (-1892, ~(H (M[-1812]) + H2 (M[-1890]) + H (M[-2019])));
        M.store (11, H (M[-1892]) + H2 (M[-2019]));
        M.store (-5669, ~(H (M[-5667]) + H (M[-5668]) + H (M[-7061])));
        M.store (-7063, H (M[-5669]) + H2 (M[-7061]));
        M.store (1, ~H (~H (M[6511])));
        M.store (1, H (M[1]) + H (M[6511]));
        M.store (6509, ~(M[1] + H (M[1]) + H (M[5238])));
        M.store (5236, H (M[6509]) + H2 (M[5238]));
        // Program 28 uses a single store into 1 here. Program 29 uses the two-store form at this
        // point, which gives it 25 stores against 28's 24.
        M.store (1, H (M[1379]));
        M.store (1377, ~(M[1] + H (M[1]) + H (M[265])));
        M.store (260, H (M[1377]) + H2 (M[265]) + H (M[259]));
        M.store (-3043, H2 (M[11]) + H (M[260]));

        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 29 "Xlarge Warm 15.0 Sec" from its full store list.
    inline void program29 (performer::TW2B_State& s, int32_t xin)
    {
        // Program 28's list with other offsets, plus one more store into location 1 ahead of the
        // store to 2477. The closing write goes to -3643 where 28 writes -3043.
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (H (M[-3664]) + H (M[7230]) + H (M[2633])) + H (M[-3664]) + H (M[7230]) + H (M[2633]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (H (M[-4653]) + H (M[-8153]) + H (M[3965])) + H (M[-4653]) + H (M[-8153]) + H (M[3965]));
        M.store (5, M[1] + H (M[1]));
        M.store (-3, ~(H (M[-1]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1727])));
        M.store (-2021, ~(H (M[-759]) + H2 (M[-1727]) + H (M[-3641])));
        M.store (-1729, ~(H (M[-2021]) + H (M[-1752]) + H2 (M[-3641])));
        M.store (-1754, ~(H (M[-1729]) + H2 (M[-1752]) + H (M[-1810])));
        M.store (-1812, ~(H (M[-1754]) + H2 (M[-1810]) + H (M[-1890])));
        M.store (-1892, ~(H (M[-1812]) + H2 (M[-1890]) + H (M[-2019])));
        M.store (11, H (M[-1892]) + H2 (M[-2019]));
        M.store (-5269, ~(H (M[-5267]) + H (M[-5268]) + H (M[-7261])));
        M.store (-7263, H (M[-5269]) + H2 (M[-7261]));
        M.store (1, ~H (~H (M[7011])));
        M.store (1, H (M[1]) + H (M[7011]));
        M.store (7009, ~(M[1] + H (M[1]) + H (M[4638])));
        M.store (4636, H (M[7009]) + H2 (M[4638]));
        M.store (1, ~H (~H (M[2479])));
        M.store (1, H (M[1]) + H (M[2479]));
        M.store (2477, ~(M[1] + H (M[1]) + H (M[265])));
        M.store (260, H (M[2477]) + H2 (M[265]) + H (M[259]));
        M.store (-3643, H2 (M[11]) + H (M[260]));

        finishTick (s, M, H (M[65]));
    }
    }
}

//==============================================================================
TEST (Programs20_29, ReverbsAreSilentOnSilence)
{
    for (int program = 20; program <= 29; ++program)
        reverb_probe::expectIdleOnSilence (program, 0);
}

TEST (Programs20_29, FirstOutputAfterAnImpulseArrivesWhereTheTapsSay)
{
    // Each program has one row with false and one with true, and a {} last field leaves that entry
    // empty. Programs 24 and 26 expect the same tick under both flags, while 25 comes one tick
    // after 23 under each (568/569 and 1191/1192).
    const reverb_probe::FirstOutput cases[]
    {
        { 20, false, 173, 372 },  { 20, true, 25, -596 },
        { 21, false, 121, {} },   { 21, true, 130, {} },
        { 22, false, 270, {} },   { 22, true, 130, {} },
        { 23, false, 568, 51 },   { 23, true, 1191, 51 },
        { 24, false, 1568, 24 },  { 24, true, 1568, 24 },
        { 25, false, 569, 24 },   { 25, true, 1192, 24 },
        { 26, false, 568, 51 },   { 26, true, 568, 51 },
        { 27, false, 370, {} },   { 27, true, 130, {} },
        { 28, false, 22, 6 },     { 28, true, 1011, {} },
        { 29, false, 22, 6 },     { 29, true, 1011, {} },
    };

    reverb_probe::expectFirstOutputs (cases);
}

TEST (Programs20_29, AWordPlacedInALoopComesBackAfterTheLoopLength)
{
    using reverb_probe::loopTicks;
    // ticks points to loopTicks instantiated on the program's own table, so each row binds its
    // table at compile time; program only feeds the failure message.
    struct Case { int program; int loop; int (*ticks) (int, int); int expected; };

    // Programs 20, 21, 22 and 27 are probed on loops 1 and 2, the others on loop 1 only. Programs
    // 23 to 26 all expect 8191 ticks.
    const Case cases[]
    {
        { 20, 1, loopTicks<tables::program20>, 2287 }, { 20, 2, loopTicks<tables::program20>, 1930 },
        { 21, 1, loopTicks<tables::program21>, 4014 }, { 21, 2, loopTicks<tables::program21>, 4133 },
        { 22, 1, loopTicks<tables::program22>, 4349 }, { 22, 2, loopTicks<tables::program22>, 4133 },
        { 23, 1, loopTicks<tables::program23>, 8191 },
        { 24, 1, loopTicks<tables::program24>, 8191 },
        { 25, 1, loopTicks<tables::program25>, 8191 },
        { 26, 1, loopTicks<tables::program26>, 8191 },
        { 27, 1, loopTicks<tables::program27>, 4868 }, { 27, 2, loopTicks<tables::program27>, 5163 },
        { 28, 1, loopTicks<tables::program28>, 9291 },
        { 29, 1, loopTicks<tables::program29>, 5891 },
    };

    // Every row gets the same second argument, 20000, which exceeds every expected length listed
    // (the largest is 9291).
    for (const auto& c : cases)
        EXPECT_EQ (c.ticks (c.loop, 20000), c.expected) << "program " << c.program << " loop " << c.loop << ": a word marked in its injection word";
}

TEST (Programs20_29, EachReverbStoresAndReadsAsManyWordsAsItsTableSays)
{
    using reverb_probe::storesAndReads;

    // For 23-26, 28 and 29 the first count equals the number of stores in the matching published
    // list, for example 21 for program 23 and 25 for program 29.
    const reverb_probe::StoreCount cases[]
    {
        { 20, storesAndReads<tables::program20>, 34, 24 },
        { 21, storesAndReads<tables::program21>, 37, 40 },
        { 22, storesAndReads<tables::program22>, 37, 40 },
        { 23, storesAndReads<tables::program23>, 21, 20 },
        { 24, storesAndReads<tables::program24>, 22, 20 },
        { 25, storesAndReads<tables::program25>, 22, 21 },
        { 26, storesAndReads<tables::program26>, 21, 19 },
        { 27, storesAndReads<tables::program27>, 37, 37 },
        { 28, storesAndReads<tables::program28>, 24, 23 },
        { 29, storesAndReads<tables::program29>, 25, 23 },
    };

    reverb_probe::expectStoreCounts (cases);
}

//==============================================================================
TEST (Programs20_29, TableBuiltProgramsMatchTheFullStoreListsWordForWord)
{
    using namespace reverb_probe;
    // dispatched<routine, N> binds the 20-29 group routine to program N, while packed<table>
    // builds the program from its table in the packed layout.
    constexpr auto routine = performer::Tarnwell2Programs::TW2B__dispatch_20_29;

    // The last field is true for the dispatched rows and false for the packed ones, which exist
    // only for 24, 28 and 29.
    const WordForWord cases[]
    {
        { "program 23 from its tables", dispatched<routine, 23>, published::program23, true },
        { "program 24 from its tables", dispatched<routine, 24>, published::program24, true },
        { "program 25 from its tables", dispatched<routine, 25>, published::program25, true },
        { "program 26 from its tables", dispatched<routine, 26>, published::program26, true },
        { "program 28 from its tables", dispatched<routine, 28>, published::program28, true },
        { "program 29 from its tables", dispatched<routine, 29>, published::program29, true },
        { "program 24 from its tables, packed layout", packed<tables::program24>, published::program24, false },
        { "program 28 from its tables, packed layout", packed<tables::program28>, published::program28, false },
        { "program 29 from its tables, packed layout", packed<tables::program29>, published::program29, false },
    };

    // One option set serves every case: seed 2029, 40000 ticks, stretch 4000 and carryEveryTick
    // off. ASSERT_NO_FATAL_FAILURE ends the test at the first case that fails fatally, so later
    // cases do not run.
    for (const auto& c : cases)
        ASSERT_NO_FATAL_FAILURE (expectSameWords (c, { .seed = 2029, .ticks = 40000, .stretch = 4000, .carryEveryTick = false }));
}

TEST (Programs20_29, IndicesOutsideZeroToEightRunProgram29)
{
    // The list holds 29 itself, the neighbours 19 and 30, then 99, -1 and INT_MIN. INT_MIN is
    // written -2147483647 - 1 because the literal 2147483648 does not fit an int, so negating it
    // would not yield an int.
    group_checks::expectIndicesRunLastProgram (performer::Tarnwell2Programs::TW2B__dispatch_20_29, 29, { 29, 19, 30, 99, -1, -2147483647 - 1 },
                                               reverb_probe::leadThenNoise (100, 4095, 29, 3000));
}
