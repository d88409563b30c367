/*
 * Drives programs 30 to 39 through the 30-39 group routine. Impulse tests feed 4000 on tick 0 and
 * compare the first change, the peak and the decay points with a table in milliseconds, and
 * describe prints the measured figures on failure. Three store-list references run against the
 * routine on a fixed input, and out-of-range indices are checked against program 39. A last test
 * fills memory with the largest word to see how program 36's 25-tap block sum wraps.
 */
#include <gtest/gtest.h>
#include "GroupChecks.h"

#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Gated reverbs 30-39: what an impulse does (the figures every gate is known by), the
// fully listed programs against their literal store lists, and the routine's selection.

using namespace performer;
using namespace performer::words;
using namespace group_checks;

namespace
{
// Prints each tick figure both raw and divided by ticksPerMs, so a failure shows ticks next to the
// milliseconds the table uses.
std::string describe (int program, const UnitTickDriver::ImpulseFigures& f)
{
    std::ostringstream s;
    s << "program " << program << ", input word 4000 on tick 0 after a program change: idle "
      << f.idleL << "/" << f.idleR << (f.idleConstant ? "" : " (not constant)")
      << ", first change tick " << f.first << " (" << f.first / ticksPerMs << " ms)"
      << ", peak " << f.peak << " at tick " << f.peakTick << " (" << f.peakTick / ticksPerMs << " ms)"
      << ", 10 % until " << f.lastTenPercent / ticksPerMs << " ms, 1 % until " << f.lastOnePercent / ticksPerMs << " ms";
    return s.str();
}

/// Runs `program` tick by tick through the group routine on its own state.
struct GateRunner : GroupRunner
{
    explicit GateRunner (int32_t p) : GroupRunner (Tarnwell2Programs::TW2B__dispatch_30_39, p) {}
};

//==============================================================================
// The literal store lists of the three programs given in full, kept here as references
// for the element forms the routine builds them from.

void reference30 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (3, H (M[6104]) + H (M[5014]) + H (M[3952]) + H (M[2361]));
    M.store (5, H (M[5983]) + H (M[4478]) + H (M[4071]) + H (M[2866]));
    M.store (11, ~(H (M[0]) + H (M[-245]) + H (M[-523]) + H (M[-891]) + H (M[-1200]) + H (M[-1568]) + H (M[-1987])
                   + H (M[-2567]) + H (M[-2893]) + H (M[-3104])));
    // Five pairs follow one pattern: an inverted word goes into location 1, then a store reads it
    // together with the location the previous pair wrote. For example, 7382 feeds both the next
    // store into 1 and the store to 7135.
    M.store (1, ~H (~(H (M[11]) + H (M[7137]))));
    M.store (7382, ~(H (M[7137]) + H (M[1]) + H (M[11])));
    M.store (1, ~H (~(H (M[7382]) + H (M[6946]))));
    M.store (7135, ~(H (M[7382]) + H2 (M[7137]) + H (M[6946]) + H (M[1])));
    M.store (1, ~H (~(H (M[7135]) + H (M[6799]))));
    M.store (6944, ~(H (M[7135]) + H2 (M[6946]) + H (M[6799]) + H (M[1])));
    M.store (1, ~H (~(H (M[6944]) + H (M[6674]))));
    M.store (6797, ~(H (M[6944]) + H2 (M[6799]) + H (M[6674]) + H (M[1])));
    M.store (1, ~H (~(H (M[6797]) + H (M[6474]))));
    M.store (6672, ~(H (M[6797]) + H2 (M[6674]) + H (M[6474]) + H (M[1])));
    // The last pair reads only 6672, with no second tap, before the store to 6472 adds 6438.
    M.store (1, ~H (~H (M[6672])));
    M.store (6472, ~(H (M[6672]) + H2 (M[6474]) + H (M[6438]) + H (M[1])));
    M.store (6436, ~(H2 (M[6438]) + H (M[6472]) + H (M[6367])));
    M.store (6365, ~(H2 (M[6367]) + H (M[6436]) + H (M[6261])));
    M.store (6259, ~(H2 (M[6261]) + H (M[6365]) + H (M[6111])));
    // 21 is read later through H2 by the stores to 4072 and 6109, so it must be written before
    // both.
    M.store (21, ~(H2 (M[6111]) + H (M[6259])));
    M.store (5610, ~(H (M[5612]) + H (M[5377])));
    M.store (5375, H2 (M[5377]) + H (M[5610]));
    M.store (1, H (M[4365]));
    M.store (4363, ~(H (M[4365]) + H (M[1]) + H (M[4074])));
    M.store (4072, ~(H2 (M[4074]) + H (M[4363]) + H2 (M[21])));
    M.store (3480, ~(H (M[3482]) + H (M[3224])));
    M.store (3222, H2 (M[3224]) + H (M[3480]));
    M.store (1, H (M[2151]));
    M.store (2149, ~(H (M[2151]) + H (M[1]) + H (M[1924])));
    M.store (6109, ~(H2 (M[21]) + H2 (M[1924]) + H (M[2149])));
    finishTick (s, M, H (M[65]));
}

void reference35 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (2298, ~(H2 (M[9]) + H (M[2267])));
    M.store (2265, ~(H2 (M[2267]) + H (M[2298]) + H (M[2112])));
    M.store (2110, ~(H2 (M[2112]) + H (M[2265]) + H (M[1837])));
    // S holds this sum as a value rather than a memory word, so both stores below use one result;
    // it is reassigned for the second branch.
    auto S = H2 (M[1837]) + H (M[2110]);
    M.store (1, S + H (S));
    M.store (3, ~(S + H (S) + H (M[1])));
    M.store (1835, ~(H2 (M[9]) + H (M[1793])));
    M.store (1791, ~(H2 (M[1793]) + H (M[1835]) + H (M[1610])));
    M.store (1608, ~(H2 (M[1610]) + H (M[1791]) + H (M[1375])));
    S = H2 (M[1375]) + H (M[1608]);
    M.store (1, S + H (S));
    M.store (5, ~(S + H (S) + H (M[1])));
    // Location 0 held the input word; for the rest of this tick it holds this mixed word instead.
    M.store (0, H (M[0]) + H (M[-1]));
    M.store (1, H (~H (M[-10])));
    M.store (-11, ~(H (~H (M[-10])) + H (M[1])));
    M.store (11, ~(H (M[-231]) + H (M[-412]) + H (M[-534]) + H (M[-761]) + H (M[-875]) + H (M[-1065]) + H (M[-1119])
                   + H (M[-1233]) + H (M[-1434]) + H (M[-1555]) + H (M[-1742]) + H (M[-1862]) + H (M[-2046])
                   + H (M[-2149]) + H (M[-2256]) + H (M[-2443]) + H (M[-2579]) + H (M[-2721]) + H (M[-2873])
                   + H (M[-3036]) + H (M[-3121]) + H (M[-3267]) + H (M[-3451]) + H (M[-3569]) + H (M[-3725])
                   + H (M[-3889]) + H (M[-4034]) + H (M[-4152]) + H (M[-4257]) + H (M[-4492]) + H (M[-4556])));
    // Three inverted partial sums pass through location 1, each after the first adding the one
    // before it, and the store to 1373 closes the chain.
    M.store (1, ~(H (M[-8092]) + H (M[-8139]) + H (M[8005]) + H (M[7922]) + H (M[7869]) + H (M[7591]) + H (M[7535])
                  + H (M[7289])));
    M.store (1, ~(H (M[-6967]) + H (M[-7018]) + H (M[-7154]) + H (M[-7364]) + H (M[-7419]) + H (M[-7657]) + H (M[-7727])
                  + H (M[-7865]) + H (M[1])));
    M.store (1, ~(H (M[-5734]) + H (M[-5958]) + H (M[-6019]) + H (M[-6261]) + H (M[-6319]) + H (M[-6495]) + H (M[-6657])
                  + H (M[-6728]) + H (M[1])));
    M.store (1373, H (M[-4619]) + H (M[-4800]) + H (M[-4921]) + H (M[-5046]) + H (M[-5210]) + H (M[-5339]) + H (M[-5551])
                   + H (M[-5627]) + H (M[1372]) + H (M[1]));
    M.store (1, ~H (M[1372]));
    M.store (11, ~(H2 (M[11]) + H (M[1])));
    M.store (1370, ~(H (M[-1000]) + H (M[1369])));
    M.store (-1001, ~(H2 (M[1369])));
    finishTick (s, M, H (M[65]));
}

void reference36 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (1796, H2 (M[0]));
    M.store (-1, ~(H2 (M[296])));
    M.store (2298, ~(H (M[9]) + H (M[2277])));
    M.store (2275, ~(H2 (M[2277]) + H (M[2298]) + H (M[2222])));
    M.store (2220, ~(H2 (M[2222]) + H (M[2275]) + H (M[2047])));
    M.store (1, H2 (M[2047]) + H (M[2220]));
    M.store (3, H2 (M[2047]) + H (M[2220]) + H (M[1]));
    M.store (2045, ~(H (M[9]) + H (M[2013])));
    M.store (2011, ~(H2 (M[2013]) + H (M[2045]) + H (M[1936])));
    M.store (1934, ~(H2 (M[1936]) + H (M[2011]) + H (M[1801])));
    M.store (1, H2 (M[1801]) + H (M[1934]));
    M.store (5, H2 (M[1801]) + H (M[1934]) + H (M[1]));
    M.store (-5, H (M[-5]) + H (M[-6]));
    M.store (-11, H (M[-10]));
    // Exactly 25 taps, from -163 to -3569; TapBlockSumsWrapInsteadOfSaturating depends on this
    // count.
    M.store (11, ~(H (M[-163]) + H (M[-233]) + H (M[-412]) + H (M[-534]) + H (M[-761]) + H (M[-875]) + H (M[-1065])
                   + H (M[-1119]) + H (M[-1233]) + H (M[-1434]) + H (M[-1555]) + H (M[-1742]) + H (M[-1862])
                   + H (M[-2046]) + H (M[-2149]) + H (M[-2256]) + H (M[-2443]) + H (M[-2579]) + H (M[-2721])
                   + H (M[-2873]) + H (M[-3036]) + H (M[-3121]) + H (M[-3267]) + H (M[-3451]) + H (M[-3569])));
    finishTick (s, M, H (M[65]));
}

} // namespace

//==============================================================================
TEST (Programs30_39, ImpulseFiguresMatchTheSummaryTable)
{
    // idle is an output word; the other four fields are milliseconds, compared through matchesMs
    // with tick figures.
    struct Row { int program; int32_t idle; double first, peak, tenPercent, onePercent; };

    const Row rows[] = {
        { 30, 0,  0.0,  81.0, 347.8, 457.3 },
        { 31, 0,  5.2, 136.4, 331.1, 501.2 },
        { 32, 0,  2.4, 113.8, 444.5, 539.1 },
        { 33, 0,  5.2, 123.8, 567.0, 673.4 },
        { 34, 0,  5.2, 136.4, 612.7, 732.6 },
        { 35, -1, 9.9,  29.4, 229.4, 355.2 },
        { 36, 0, 71.0, 165.9, 243.9, 263.7 },
        { 37, -1, 64.4, 115.9, 311.3, 419.1 },
        { 38, 0,  6.9,  56.0, 179.9, 202.0 },
        { 39, -1, 9.8,  29.3, 229.7, 356.9 },
    };

    for (auto row : rows)
    {
        const auto f = UnitTickDriver::impulseFigures (row.program, 4000, 24000);
        const auto what = describe (row.program, f);

        // Both channels must sit at one constant idle word: -1 for 35, 37 and 39, and 0 for the
        // rest.
        EXPECT_TRUE (f.idleConstant && f.idleL == row.idle && f.idleR == row.idle) << what << "; expected idle " << row.idle;
        EXPECT_TRUE (matchesMs (f.first, row.first)) << what << "; expected first change at " << row.first << " ms";
        EXPECT_TRUE (matchesMs (f.peakTick, row.peak)) << what << "; expected peak at " << row.peak << " ms";
        EXPECT_TRUE (matchesMs (f.lastTenPercent, row.tenPercent)) << what << "; expected 10 % until " << row.tenPercent << " ms";
        EXPECT_TRUE (matchesMs (f.lastOnePercent, row.onePercent)) << what << "; expected 1 % until " << row.onePercent << " ms";
    }
}

TEST (Programs30_39, FirstChangeComesOnTheTickTheTapsDictate)
{
    // 30's tap at delay 0 reaches the loop injections in the same tick and the L sum reads
    // one of them a tick later; 36 and 38 wait for their conditioned copy and first tap.
    struct Case { int program; int tick; bool left; };
    // tick is the first tick expected to differ. left limits the check to the left word, so 30
    // must move its left output on tick 1, while 36 and 38 may move either channel.
    const Case cases[] = { { 30, 1, true }, { 36, 1663, false }, { 38, 162, false } };

    for (auto c : cases)
    {
        UnitTickDriver d (c.program);

        for (int t = 0; t <= c.tick; ++t)
        {
            const auto [l, r] = d.tick (t == 0 ? 4000 : 0);
            const auto changed = c.left ? l != 0 : (l != 0 || r != 0);

            // Every earlier tick must give exactly 0/0. ASSERT_TRUE ends the whole test here, not
            // just the current case.
            if (t < c.tick)
                ASSERT_TRUE (l == 0 && r == 0) << "program " << c.program << ", 4000 on tick 0: output " << l << "/" << r << " on tick " << t;
            else
                EXPECT_TRUE (changed) << "program " << c.program << ", 4000 on tick 0: output " << l << "/" << r << " on tick " << t;
        }
    }
}

TEST (Programs30_39, FullyListedProgramsAgreeWithTheirStoreLists)
{
    struct Case { int program; ReferenceTick reference; };
    const Case cases[] = { { 30, reference30 }, { 35, reference35 }, { 36, reference36 } };

    std::vector<int32_t> inputs;
    std::mt19937 noise (7);
    std::uniform_int_distribution<int32_t> word (-4096, 4095);

    // The first 12000 words are uniform noise. After that the input is -4096 except for ten ticks
    // of 4095 every 3000 ticks: 12000-12009, 15000-15009 and 18000-18009.
    for (int t = 0; t < 20000; ++t)
        inputs.push_back (t < 12000 ? word (noise) : (t % 3000 < 10 ? 4095 : -4096));

    for (auto c : cases)
        ASSERT_NO_FATAL_FAILURE (expectAgreesWithStoreList (Tarnwell2Programs::TW2B__dispatch_30_39, c.program, c.reference, inputs));
}

TEST (Programs30_39, IndicesOutsideTheGroupRunTheLastProgram)
{
    std::vector<int32_t> inputs;
    std::mt19937 noise (3);
    std::uniform_int_distribution<int32_t> word (-4096, 4095);

    for (int t = 0; t < 6000; ++t)
        inputs.push_back (word (noise));

    // The list includes 39 itself, the neighbours 29 and 40, and INT_MIN and INT_MAX at the ends
    // of the int range.
    expectIndicesRunLastProgram (Tarnwell2Programs::TW2B__dispatch_30_39, 39, { 29, 39, 40, 99, -1, 1000, INT_MIN, INT_MAX }, inputs);
}

TEST (Programs30_39, TapBlockSumsWrapInsteadOfSaturating)
{
    // 25 taps of the largest word sum far beyond 16 bits; the block word is the exact sum,
    // inverted, reduced once when stored.
    GateRunner gate (36);

    // Every memory word starts at 32767, so every tap of the block reads the same largest word.
    for (auto& w : gate.state->memory)
        w = 32767;

    // wp is captured before the tick, so the read below is taken relative to the pointer as it
    // stood when the tick ran.
    const auto wp = gate.state->wp;
    gate.tick (0);

    const auto stored = gate.state->memory[(wp + 11) & unitMemoryMask];
    // The expectation counts 16383 per tap: 25 × 16383 = 409575, inverted to -409576 and then
    // reduced by word.
    EXPECT_EQ (stored, word (~(25 * 16383))) << "every tap reads 32767; block word stored " << stored;
}
