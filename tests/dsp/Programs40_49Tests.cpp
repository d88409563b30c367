/*
 * Tests programs 40 to 49 through the 40-49 group routine. It checks impulse figures including an
 * exact peak word, and reads the tap counts and age ranges of 42, 43 and 44 from the size of each
 * change. It also runs three store-list references, the 1999-tick offset between 45 and 49, two
 * impulse edge cases, and out-of-range indices. ReverseRunner pairs let one run take silence while
 * another takes the impulse, and testInput supplies noise with periodic bursts of the extreme
 * words.
 */
#include <gtest/gtest.h>
#include "GroupChecks.h"

#include <climits>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Reverse programs 40-44, 46-48 and bloom programs 45, 49: the impulse figures, the
// structure of the reverse swell as seen in its final tap sum, the fully listed programs
// against their literal store lists, and the routine's selection.

using namespace performer;
using namespace performer::words;
using namespace group_checks;

namespace
{
/// Runs `program` tick by tick through the group routine on its own state.
struct ReverseRunner : GroupRunner
{
    explicit ReverseRunner (int32_t p) : GroupRunner (Tarnwell2Programs::TW2B__dispatch_40_49, p) {}
};

//==============================================================================
// The literal store lists of the three programs given in full, kept here as references
// for the element forms and tap tables the routine builds them from.

void reference44 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (2298, ~(H (M[9]) + H (M[2277])));
    M.store (2275, ~(H2 (M[2277]) + H (M[2298]) + H (M[2222])));
    M.store (2220, ~(H2 (M[2222]) + H (M[2275]) + H (M[2047])));
    // The stores to 3 and 5 both add H2 of -7031, the tap whose arrival ImpulseEdgeCases checks on
    // tick 7031.
    M.store (3, ~(H2 (M[2047]) + H (M[2220]) + H2 (M[-7031])));
    M.store (2045, ~(H (M[9]) + H (M[2013])));
    M.store (2011, ~(H2 (M[2013]) + H (M[2045]) + H (M[1936])));
    M.store (1934, ~(H2 (M[1936]) + H (M[2011]) + H (M[1801])));
    M.store (5, ~(H2 (M[1801]) + H (M[1934]) + H2 (M[-7031])));
    // Blocks of 9, 10, 11, 9 and 6 taps are chained through location 1, each later block adding
    // the previous block's word, and the last block lands in 11. These sizes and first and last
    // offsets (163-1862 through 5129-6446) are the groups the swell test expects for 44.
    M.store (1, ~(H (M[-163]) + H (M[-233]) + H (M[-412]) + H (M[-534]) + H (M[-761]) + H (M[-875]) + H (M[-1119])
                  + H (M[-1434]) + H (M[-1862])));
    M.store (1, ~(H (M[-1065]) + H (M[-1233]) + H (M[-1555]) + H (M[-1742]) + H (M[-2046]) + H (M[-2149]) + H (M[-2443])
                  + H (M[-2721]) + H (M[-2873]) + H (M[-3121]) + H (M[1])));
    M.store (1, ~(H (M[-2256]) + H (M[-2579]) + H (M[-3036]) + H (M[-3267]) + H (M[-3451]) + H (M[-3569]) + H (M[-3889])
                  + H (M[-4034]) + H (M[-4152]) + H (M[-4492]) + H (M[-4849]) + H (M[1])));
    M.store (1, ~(H (M[-3725]) + H (M[-4257]) + H (M[-4556]) + H (M[-4727]) + H (M[-5034]) + H (M[-5235]) + H (M[-5421])
                  + H (M[-5837]) + H (M[-6159]) + H (M[1])));
    M.store (11, ~(H (M[-5129]) + H (M[-5534]) + H (M[-5759]) + H (M[-6035]) + H (M[-6223]) + H (M[-6446]) + H (M[1])));
    finishTick (s, M, H (M[65]));
}

void reference40 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (2298, ~(H (M[9]) + H (M[2247])));
    M.store (2245, ~(H2 (M[2247]) + H (M[2298]) + H (M[2114])));
    M.store (2112, ~(H2 (M[2114]) + H (M[2245]) + H (M[1899])));
    // S includes H2 of 5066, as does the second branch's S, and each pair of stores uses its one
    // value.
    auto S = H2 (M[1899]) + H (M[2112]) + H2 (M[5066]);
    M.store (1, S + H (S));
    M.store (3, ~(S + H (S) + H (M[1])));
    M.store (1897, ~(H (M[9]) + H (M[1835])));
    M.store (1833, ~(H2 (M[1835]) + H (M[1897]) + H (M[1728])));
    M.store (1726, ~(H2 (M[1728]) + H (M[1833]) + H (M[1537])));
    S = H2 (M[5066]) + H2 (M[1537]) + H (M[1726]);
    M.store (1, S + H (S));
    M.store (5, ~(S + H (S) + H (M[1])));
    M.store (-2, H (M[0]));
    M.store (1, ~(H (M[-233]) + H (M[-412]) + H (M[-761]) + H (M[-1065])));
    M.store (1, ~(H (M[-1233]) + H (M[-1434]) + H (M[-1742]) + H (M[-1862]) + H (M[-2149]) + H (M[-3036]) + H (M[1])));
    M.store (1, ~(H (M[-1555]) + H (M[-2046]) + H (M[-2256]) + H (M[-2443]) + H (M[-2721]) + H (M[-2873]) + H (M[1])));
    // 1535 mixes the running sum with 1534, and the next block reads 1535 and 1534 again; the same
    // step repeats at 1532 and 1529.
    M.store (1535, H (M[1]) + H (M[1534]));
    M.store (1, ~(H (M[-3121]) + H (M[-3267]) + H (M[-3451]) + H (M[-3569]) + H (M[-3889]) + H (M[-4034]) + H (M[-5034])
                  + H (M[1535]) + H (M[1534]) + H (M[1])));
    M.store (1, ~(H (M[-3725]) + H (M[-4257]) + H (M[-4492]) + H (M[-4556]) + H (M[-4727]) + H (M[-4849]) + H (M[1])));
    M.store (1, ~(H (M[-5129]) + H (M[-5235]) + H (M[-5421]) + H (M[-5534]) + H (M[-5759]) + H (M[-6859]) + H (M[1])));
    M.store (1, ~(H (M[-6035]) + H (M[-6159]) + H (M[-6223]) + H (M[-7126]) + H (M[1])));
    M.store (1532, H (M[1]) + H (M[1531]));
    M.store (1, ~(H (M[-5837]) + H (M[-6446]) + H (M[-6534]) + H (M[-6782]) + H (M[-7039]) + H (M[-7221]) + H (M[-7439])
                  + H (M[1532]) + H (M[1531]) + H (M[1])));
    M.store (1, ~(H (M[-7736]) + H (M[-7891]) + H (M[-8034]) + H (M[7937]) + H (M[7819]) + H (M[7169]) + H (M[6871])
                  + H (M[1])));
    M.store (1529, H (M[1]) + H (M[1528]));
    M.store (1, ~(H (M[-8146]) + H (M[7684]) + H (M[7499]) + H (M[7372]) + H (M[7213]) + H (M[6935]) + H (M[6619])
                  + H (M[6517]) + H (M[6338]) + H (M[6274]) + H (M[1529]) + H (M[1528]) + H (M[1])));
    M.store (11, H (M[6099]) + H (M[5956]) + H (M[5806]) + H (M[5650]) + H (M[5569]) + H (M[5361]) + H (M[5130]) + H (M[1]));
    // Unlike the other references, the output argument is the seven taps of the store to 11 read
    // again, plus 11 and 1, rather than H (M[65]).
    finishTick (s, M, H (M[6099]) + H (M[5956]) + H (M[5806]) + H (M[5650]) + H (M[5569]) + H (M[5361]) + H (M[5130])
                          + H (M[11]) + H (M[1]));
}

void reference45 (TW2B_State& s, int32_t xin)
{
    Memory M (s);
    M.store (0, xin);
    M.store (3, ~(H2 (M[2189])));
    M.store (5, ~(H2 (M[2186])));
    M.store (2193, H (M[-1]) + H (M[2192]));
    M.store (1, ~H (M[10]));
    M.store (2184, H (M[1]) + H (M[2183]));
    // Starts a chain of 16 stores, each reading the location the previous one wrote, from -3 down
    // to -7685 and on through 6856 and 4853 into 11.
    M.store (-3, ~(H (M[-16]) + H2 (M[2192]) + H (M[2184]) + H (M[2183]) + H (M[1])));
    M.store (-18, ~(H2 (M[-16]) + H (M[-3]) + H (M[-101])));
    M.store (-103, ~(H2 (M[-101]) + H (M[-18]) + H (M[-219])));
    M.store (-221, ~(H2 (M[-219]) + H (M[-103]) + H (M[-460])));
    M.store (-462, ~(H2 (M[-460]) + H (M[-221]) + H (M[-801])));
    M.store (-803, ~(H2 (M[-801]) + H (M[-462]) + H (M[-1284])));
    M.store (-1286, ~(H2 (M[-1284]) + H (M[-803]) + H (M[-1841])));
    M.store (-1843, ~(H2 (M[-1841]) + H (M[-1286]) + H (M[-2666])));
    M.store (-2668, ~(H2 (M[-2666]) + H (M[-1843]) + H (M[-3667])));
    M.store (-3669, ~(H2 (M[-3667]) + H (M[-2668]) + H (M[-4769])));
    M.store (-4771, ~(H2 (M[-4769]) + H (M[-3669]) + H (M[-6118])));
    M.store (-6120, ~(H2 (M[-6118]) + H (M[-4771]) + H (M[-7683])));
    M.store (-7685, ~(H2 (M[-7683]) + H (M[-6120]) + H (M[6858])));
    M.store (6856, ~(H2 (M[6858]) + H (M[-7685]) + H (M[4855])));
    M.store (4853, ~(H2 (M[4855]) + H (M[6856]) + H (M[2770])));
    M.store (11, ~(H2 (M[2770]) + H (M[4853])));
    // 11 then feeds two separate four-store chains, one ending in the store to 2190 and the other
    // in 2187.
    M.store (2666, ~(H (M[2519]) + H2 (M[11])));
    M.store (2768, ~(H2 (M[2519]) + H (M[2666]) + H (M[2725])));
    M.store (2723, ~(H2 (M[2725]) + H (M[2768]) + H (M[2668])));
    M.store (2190, ~(H2 (M[2668]) + H (M[2723])));
    M.store (2444, ~(H2 (M[11]) + H (M[2195])));
    M.store (2494, ~(H2 (M[2195]) + H (M[2444]) + H (M[2446])));
    M.store (2517, ~(H2 (M[2446]) + H (M[2494]) + H (M[2496])));
    M.store (2187, ~(H2 (M[2496]) + H (M[2517])));
    finishTick (s, M, H (M[65]));
}

/// Noise with bursts of the extreme input words, so that sums wrap now and then.
int32_t testInput (std::mt19937& noise, int t)
{
    // Ticks 0-11 of every 4000 alternate between -4096 on even ticks and 4095 on odd ones. The
    // generator is drawn only on other ticks, so the noise after a burst continues where it left
    // off.
    if (t % 4000 < 12)
        return (t & 1) ? 4095 : -4096;

    return std::uniform_int_distribution<int32_t> (-4096, 4095) (noise);
}

/// The first `ticks` words of testInput from a generator seeded with `seed`.
std::vector<int32_t> testInputs (uint32_t seed, int ticks)
{
    std::mt19937 noise (seed);
    std::vector<int32_t> inputs;

    for (int t = 0; t < ticks; ++t)
        inputs.push_back (testInput (noise, t));

    return inputs;
}

} // namespace

//==============================================================================
TEST (Programs40_49, ImpulseFiguresMatchTheSummaryTable)
{
    // peak is an output word checked exactly with EXPECT_EQ; peakMs and onePercent are
    // milliseconds.
    struct Row { int program; int32_t idle; double first; int32_t peak; double peakMs, onePercent; };

    const Row rows[] = {
        { 40, -1,  68.6, 4497, 482.8,  524.3 },
        { 41,  0,  45.5, 4002, 597.3,  617.6 },
        { 42,  0,   7.0, 4051, 500.0,  512.9 },
        { 43, -1,   7.0, 3987, 400.0,  404.0 },
        { 44, -1,   7.0, 4000, 300.0,  307.8 },
        { 45, -1, 193.8,   76, 548.6, 1029.1 },
        { 46, -1, 161.5, 4704, 568.2,  624.6 },
        { 47, -1, 166.1, 2243, 482.8, 1931.3 },
        { 48, -1,  93.7, 4496, 482.0, 7712.8 },
        { 49, -1, 279.1,   76, 633.9, 1114.4 },
    };

    for (auto row : rows)
    {
        // Runs 300 ms past the expected 1 % point, truncated to whole ticks. Program 48, at
        // (7712.8 + 300) ms, gets the longest run.
        const auto ticks = static_cast<int> ((row.onePercent + 300.0) * ticksPerMs);
        const auto f = UnitTickDriver::impulseFigures (row.program, 4000, ticks);

        std::ostringstream what;
        what << "program " << row.program << ", input word 4000 on tick 0 after a program change: idle " << f.idleL << "/" << f.idleR
             << (f.idleConstant ? "" : " (not constant)") << ", first change tick " << f.first << " (" << f.first / ticksPerMs
             << " ms), peak " << f.peak << " at tick " << f.peakTick << " (" << f.peakTick / ticksPerMs << " ms), 1 % until "
             << f.lastOnePercent / ticksPerMs << " ms";

        EXPECT_TRUE (f.idleConstant && f.idleL == row.idle && f.idleR == row.idle) << what.str() << "; expected idle " << row.idle;
        EXPECT_TRUE (matchesMs (f.first, row.first)) << what.str() << "; expected first change at " << row.first << " ms";
        EXPECT_EQ (f.peak, row.peak) << what.str();
        EXPECT_TRUE (matchesMs (f.peakTick, row.peakMs)) << what.str() << "; expected peak at " << row.peakMs << " ms";
        EXPECT_TRUE (matchesMs (f.lastOnePercent, row.onePercent)) << what.str() << "; expected 1 % until " << row.onePercent << " ms";
    }
}

TEST (Programs40_49, SwellGroupsHaveTheirTapCountsAndAgeRanges)
{
    // An impulse reaches M[11] once per tap, on the tick equal to the tap's age, through
    // the hand-overs of every later group: the size of the change tells the group (each
    // group weighs twice its predecessor), so the final sum shows how many taps each group
    // has and which ages they span.
    struct Group { int taps, firstAge, lastAge; };
    struct Case { int program; std::vector<Group> groups; };

    const Case cases[] = {
        { 42, { { 15, 163, 3036 }, { 15, 1555, 5034 }, { 16, 3725, 7126 }, { 16, 5837, 9513 }, { 17, 8146, 11254 } } },
        { 43, { { 13, 163, 2721 }, { 13, 1065, 4492 }, { 13, 3121, 6159 }, { 13, 5034, 8034 }, { 9, 6782, 8700 } } },
        { 44, { { 9, 163, 1862 }, { 10, 1065, 3121 }, { 11, 2256, 4849 }, { 9, 3725, 6159 }, { 6, 5129, 6446 } } },
    };

    for (const auto& c : cases)
    {
        // quiet takes silence and excited takes 4095 on tick 0; their difference cancels the idle
        // output, leaving only the impulse's effect.
        ReverseRunner quiet (c.program), excited (c.program);
        std::vector<Group> seen (c.groups.size(), Group { 0, -1, -1 });

        // 12000 ticks outlast the oldest expected tap, 11254 for 42's last group.
        for (int t = 0; t < 12000; ++t)
        {
            const auto idle = quiet.tick (0);
            const auto deviation = std::abs (excited.tick (t == 0 ? 4095 : 0) - idle);

            if (deviation == 0)
                continue;

            // A tap of the last group moves M[11] by H(4095) = 2047; each earlier group's
            // tap is halved once more per hand-over.
            const auto group = static_cast<int> (c.groups.size()) - 1 - (11 - static_cast<int> (std::log2 (deviation + 1)));
            // ASSERT_TRUE ends the test on any change that maps outside the listed groups.
            ASSERT_TRUE (group >= 0 && group < static_cast<int> (c.groups.size()))
                << "program " << c.program << ", 4095 on tick 0: M[11] moved by " << deviation << " on tick " << t;

            auto& g = seen[(size_t) group];
            ++g.taps;
            // lastAge is overwritten on every hit, while firstAge is set only on the first, since
            // seen starts at -1.
            g.lastAge = t;

            if (g.firstAge < 0)
                g.firstAge = t;
        }

        for (size_t i = 0; i < c.groups.size(); ++i)
            EXPECT_TRUE (seen[i].taps == c.groups[i].taps && seen[i].firstAge == c.groups[i].firstAge && seen[i].lastAge == c.groups[i].lastAge)
                << "program " << c.program << ", group " << i + 1 << ": " << seen[i].taps << " taps, ages " << seen[i].firstAge << "-"
                << seen[i].lastAge << "; expected " << c.groups[i].taps << " taps, ages " << c.groups[i].firstAge << "-" << c.groups[i].lastAge;
    }
}

TEST (Programs40_49, FullyListedProgramsAgreeWithTheirStoreLists)
{
    struct Case { int program; ReferenceTick reference; };
    const Case cases[] = { { 40, reference40 }, { 44, reference44 }, { 45, reference45 } };
    const auto inputs = testInputs (11, 30000);

    for (auto c : cases)
        ASSERT_NO_FATAL_FAILURE (expectAgreesWithStoreList (Tarnwell2Programs::TW2B__dispatch_40_49, c.program, c.reference, inputs));
}

TEST (Programs40_49, SecondBloomIsTheFirstOneLater)
{
    // 49 takes its input 2000 ticks old instead of one, so its output is 45's 1999 ticks
    // later, for any input; before that it is 45's output on silence.
    ReverseRunner first (45), second (49);
    std::mt19937 noise (5);
    // Keeps every tick's program 45 output, so program 49's word on tick t is compared with 45's
    // on tick t - 1999; tick 1999 is compared with tick 0, and earlier ticks must stay at -1/-1.
    std::vector<std::pair<int32_t, int32_t>> firstOutput;

    for (int t = 0; t < 24000; ++t)
    {
        const auto xin = testInput (noise, t);
        first.tick (xin);
        second.tick (xin);
        firstOutput.emplace_back (first.state->outputWordL, first.state->outputWordR);

        const auto expected = t >= 1999 ? firstOutput[(size_t) (t - 1999)] : std::pair<int32_t, int32_t> { -1, -1 };
        ASSERT_TRUE (second.state->outputWordL == expected.first && second.state->outputWordR == expected.second)
            << "tick " << t << ", input " << xin << ": program 49 gives " << second.state->outputWordL << "/"
            << second.state->outputWordR << ", expected " << expected.first << "/" << expected.second;
    }
}

TEST (Programs40_49, ImpulseEdgeCases)
{
    // 44: the first change 165 ticks after the input, the dry tap at 7031 ticks.
    {
        UnitTickDriver d (44);
        std::vector<std::pair<int32_t, int32_t>> out;

        for (int t = 0; t <= 7031; ++t)
            out.push_back (d.tick (t == 0 ? 4000 : 0));

        EXPECT_TRUE (out[164] == std::make_pair (-1, -1) && out[165] != std::make_pair (-1, -1))
            << "program 44, 4000 on tick 0: ticks 164 and 165 give " << out[164].first << "/" << out[164].second << " and "
            << out[165].first << "/" << out[165].second;
        EXPECT_TRUE (out[7031] == std::make_pair (-3997, -4001))
            << "program 44, 4000 on tick 0: tick 7031 gives " << out[7031].first << "/" << out[7031].second;
    }

    // 47: the dry tap comes back every 11316 ticks, inverted and a quarter of the size, and
    // is gone after the fifth circuit.
    {
        UnitTickDriver d (47);
        std::vector<int32_t> left;

        // Adding 1 moves 47's idle -1 to 0, so left holds each tick's departure from idle.
        for (int t = 0; t < 80000; ++t)
            left.push_back (d.tick (t == 0 ? 4000 : 0).first + 1);

        EXPECT_NEAR (left[11316], 2130, 10) << "program 47, 4000 on tick 0: first dry tap";

        for (int circuit = 2; circuit <= 4; ++circuit)
        {
            const auto previous = left[(size_t) (11316 * (circuit - 1))], now = left[(size_t) (11316 * circuit)];
            // Consecutive circuits must flip sign and shrink to between a fifth and a third. With
            // 2130 before, the next magnitude must lie strictly between 426 and 710.
            EXPECT_TRUE (now * previous < 0 && std::abs (now) * 5 > std::abs (previous) && std::abs (now) * 3 < std::abs (previous))
                << "program 47, 4000 on tick 0: dry tap of circuit " << circuit << " is " << now << " after " << previous;
        }

        // Checking starts half a circuit after the fifth, at tick 5 × 11316 + 5658 = 62238, and
        // runs to the end of the 80000 ticks.
        for (int t = 5 * 11316 + 5658; t < 80000; ++t)
            ASSERT_EQ (left[(size_t) t], 0) << "program 47, 4000 on tick 0: left output still moved on tick " << t;
    }
}

TEST (Programs40_49, IndicesOutsideTheGroupRunTheLastProgram)
{
    // The first three indices are the 30-39 test's shifted up by ten, and the rest match it; the
    // input is 8000 words of testInput from seed 3.
    expectIndicesRunLastProgram (Tarnwell2Programs::TW2B__dispatch_40_49, 49, { 39, 49, 50, 99, -1, 1000, INT_MIN, INT_MAX },
                                 testInputs (3, 8000));
}
