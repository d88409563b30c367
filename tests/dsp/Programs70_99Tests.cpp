/*
 * Checks programs 70 to 99 through UnitTickDriver alone, by feeding whole input sequences and
 * comparing the output words. Impulse runs confirm exact delays and their lengths in milliseconds,
 * the low-bit handling of delayed words, regenerating loops that halve on each pass, and the
 * silent output. They also find the tick at which an impulse first reaches each channel, judged
 * against a silent run. Programs 91 and 92 have their full tap lists and gains checked, and
 * programs 90, 94 and 96 are matched tick by tick against StageChain, a per-stage model of their
 * networks.
 */
#include <gtest/gtest.h>
#include "UnitTickDriver.h"
#include <cmath>
#include <set>
#include <vector>

using namespace performer::words;

namespace
{
    struct Noise
    {
        int32_t next()
        {
            seed = seed * 1664525u + 1013904223u;
            // A linear congruential step. Its top 13 bits, 0 to 8191, are shifted down by 4096, so
            // the words lie in -4096..4095.
            return static_cast<int32_t> (seed >> 19) - 4096;
        }

        // The fixed seed makes every run see the same sequence.
        uint32_t seed = 2024;
    };

    /// Runs a program on the given input words and gives the output words {L, R} of every tick.
    std::vector<std::pair<int32_t, int32_t>> run (int32_t program, const std::vector<int32_t>& input)
    {
        // A fresh driver on each call makes every run start from the program's initial state.
        UnitTickDriver d (program);
        std::vector<std::pair<int32_t, int32_t>> out;
        out.reserve (input.size());

        for (auto xin : input)
            out.push_back (d.tick (xin));

        return out;
    }

    std::vector<int32_t> impulse (int32_t value, size_t length)
    {
        std::vector<int32_t> v (length, 0);
        // Precondition: length must be at least 1.
        v[0] = value;
        return v;
    }

    /// The ticks on which one channel's output differs between two runs.
    std::vector<int> ticksWhereDifferent (const std::vector<std::pair<int32_t, int32_t>>& a,
                                          const std::vector<std::pair<int32_t, int32_t>>& b, bool left)
    {
        std::vector<int> ticks;

        for (size_t t = 0; t < a.size(); ++t)
            if ((left ? a[t].first != b[t].first : a[t].second != b[t].second))
                ticks.push_back (static_cast<int> (t));

        return ticks;
    }

    // 23437.5 ticks a second is 23.4375 ticks a millisecond, and rounding to tenths turns 1172
    // ticks (50.005 ms) into 50.0.
    double milliseconds (int ticks)    { return std::round (ticks / 23.4375 * 10.0) / 10.0; }

    /// A chain of stages modelled on per-stage histories instead of shared memory: each stage
    /// stores w_k <- ~(H(w_k of d_k ticks ago) + 2H(w_(k-1) of d_(k-1) ticks ago) + H(w_(k-1) now)),
    /// the first taking the given input terms instead, and the chain ends in
    /// ~(H(w_n) + 2H(w_n of d_n ticks ago)). Matching a program against it shows that its store
    /// list has the stated stage delays and that no line clobbers another's delay line.
    struct StageChain
    {
        // history holds one list per stage, and each list grows by one word every tick.
        explicit StageChain (std::vector<int> stageDelays) : delays (std::move (stageDelays)), history (delays.size()) {}

        int32_t past (size_t stage, int ticksAgo) const
        {
            const auto& h = history[stage];
            // Counts back from the newest word: with 10 words, ticksAgo 3 reads index 7. Looking
            // further back than has been recorded gives 0, so the chain starts from silence.
            return ticksAgo <= static_cast<int> (h.size()) ? h[h.size() - static_cast<size_t> (ticksAgo)] : 0;
        }

        /// Runs one tick and gives the chain's end word.
        int32_t tick (int32_t inputTerms)
        {
            // Holds this tick's stage words, so the chain can have at most 32 stages.
            int32_t now[32] = {};

            for (size_t k = 0; k < delays.size(); ++k)
            {
                // Each stage after the first needs the previous stage's word from this tick, so
                // the stages must be computed in order.
                const auto feed = k == 0 ? inputTerms : H2 (past (k - 1, delays[k - 1])) + H (now[k - 1]);
                now[k] = word (inv (H (past (k, delays[k])) + feed));
            }

            // The chain needs at least one stage.
            const auto last = delays.size() - 1;
            const auto end = word (inv (H (now[last]) + H2 (past (last, delays[last]))));

            // The histories grow only after every stage and the end word are done, so past() sees
            // only earlier ticks within a tick.
            for (size_t k = 0; k < delays.size(); ++k)
                history[k].push_back (now[k]);

            return end;
        }

        std::vector<int> delays;
        std::vector<std::vector<int32_t>> history;
    };
}

TEST (Programs70_99, DelaysReturnAnImpulseAfterExactlyTheirDelay)
{
    // Programs 70-89 on both channels; 95 spreads the input by 6.4 ms right and 12.8 ms left.
    struct Case { int32_t program, ticksLeft, ticksRight; double msLeft, msRight; };
    const Case cases[] = {
        { 70, 1172, 1172, 50.0, 50.0 },    { 71, 1758, 1758, 75.0, 75.0 },    { 72, 2344, 2344, 100.0, 100.0 },
        { 73, 3516, 3516, 150.0, 150.0 },  { 74, 4688, 4688, 200.0, 200.0 },  { 75, 4922, 4922, 210.0, 210.0 },
        { 76, 5156, 5156, 220.0, 220.0 },  { 77, 5391, 5391, 230.0, 230.0 },  { 78, 5625, 5625, 240.0, 240.0 },
        { 79, 5859, 5859, 250.0, 250.0 },  { 80, 6094, 6094, 260.0, 260.0 },  { 81, 6328, 6328, 270.0, 270.0 },
        { 82, 6563, 6563, 280.0, 280.0 },  { 83, 6797, 6797, 290.0, 290.0 },  { 84, 7031, 7031, 300.0, 300.0 },
        { 85, 7500, 7500, 320.0, 320.0 },  { 86, 7969, 7969, 340.0, 340.0 },  { 87, 9141, 9141, 390.0, 390.0 },
        { 88, 11719, 11719, 500.0, 500.0 }, { 89, 14063, 14063, 600.0, 600.0 }, { 95, 300, 150, 12.8, 6.4 },
    };

    for (auto c : cases)
    {
        // 200 ticks beyond the longer delay confirm that nothing follows the single echo.
        const auto out = run (c.program, impulse (1000, static_cast<size_t> (c.ticksLeft) + 200));

        for (size_t t = 0; t < out.size(); ++t)
        {
            // Only the delay tick may be nonzero, and it must carry the impulse unchanged.
            const int32_t expectedL = static_cast<int> (t) == c.ticksLeft ? 1000 : 0;
            const int32_t expectedR = static_cast<int> (t) == c.ticksRight ? 1000 : 0;
            ASSERT_EQ (out[t].first, expectedL) << "program " << c.program << " left, tick " << t;
            ASSERT_EQ (out[t].second, expectedR) << "program " << c.program << " right, tick " << t;
        }

        // For example, 1172 ticks round to 50.0 ms and 14063 ticks to 600.0 ms.
        EXPECT_EQ (milliseconds (c.ticksLeft), c.msLeft) << "program " << c.program;
        EXPECT_EQ (milliseconds (c.ticksRight), c.msRight) << "program " << c.program;
    }
}

TEST (Programs70_99, DelaysClearTheLowestBitOfTheWordTheyReturn)
{
    struct Case { int32_t xin, expected; };
    // Each word is read at tick 1172, program 70's 50 ms delay; for example, 1001 comes back as
    // 1000 and -1000 as -998.
    const Case cases[] = { { 1000, 1000 }, { 1001, 1000 }, { -1, 0 }, { -2, 0 }, { -1000, -998 },
                           { -1001, -1000 }, { 4095, 4094 }, { -4096, -4094 } };

    for (auto c : cases)
    {
        // 1173 input ticks make index 1172 the last output.
        const auto out = run (70, impulse (c.xin, 1173));
        EXPECT_EQ (out[1172].first, c.expected) << "xin " << c.xin;
        EXPECT_EQ (out[1172].second, c.expected) << "xin " << c.xin;
    }
}

TEST (Programs70_99, RegeneratedDelaysRepeatAtTheirLoopLengthHalvingEachTime)
{
    // The input joins the loop two ticks late, so the first repeat comes after loop + 2 ticks.
    struct Case { int32_t program, loop; double ms; };
    const Case cases[] = { { 97, 5859, 250.0 }, { 98, 8789, 375.0 }, { 99, 11718, 500.0 } };
    // These are the successive repeats, at loop + 2, 2·loop + 2 and so on.
    const int32_t repeats[] = { -1001, -501, -251, -125 };

    for (auto c : cases)
    {
        // Four loops plus ten ticks reach the fourth repeat, which is why repeats holds four
        // words.
        const auto out = run (c.program, impulse (1000, static_cast<size_t> (4 * c.loop + 10)));

        for (size_t t = 0; t < out.size(); ++t)
        {
            // k counts the loops completed since the two-tick entry; for program 97, tick 5861 is
            // the first repeat (k = 1) and tick 11720 the second.
            const auto k = (static_cast<int> (t) - 2) / c.loop;
            const bool isRepeat = t >= 2 && (static_cast<int> (t) - 2) % c.loop == 0 && k >= 1;
            // Every other tick must stay at the silent word -1.
            const auto expected = isRepeat ? repeats[k - 1] : -1;
            ASSERT_EQ (out[t].first, expected) << "program " << c.program << " tick " << t;
            ASSERT_EQ (out[t].second, expected) << "program " << c.program << " tick " << t;
        }

        EXPECT_EQ (milliseconds (c.loop), c.ms) << "program " << c.program;
    }
}

TEST (Programs70_99, SilenceGivesMinusOneWhereTheOutputIsInverted)
{
    struct Case { int32_t program, expected; };
    // 89 and 95 rest at 0, and the others at -1.
    const Case cases[] = { { 89, 0 }, { 90, -1 }, { 91, -1 }, { 92, -1 }, { 93, -1 }, { 94, -1 },
                           { 95, 0 }, { 96, -1 }, { 97, -1 }, { 98, -1 }, { 99, -1 } };

    for (auto c : cases)
    {
        // 17000 ticks outlasts the latest tap seen below, 16378.
        const auto out = run (c.program, std::vector<int32_t> (17000, 0));

        for (size_t t = 0; t < out.size(); ++t)
        {
            ASSERT_EQ (out[t].first, c.expected) << "program " << c.program << " tick " << t;
            ASSERT_EQ (out[t].second, c.expected) << "program " << c.program << " tick " << t;
        }
    }
}

TEST (Programs70_99, AnImpulseFirstReachesEachOutputThroughTheEarliestTap)
{
    // Against a silent run: 90's shorter input tap, 91's first two taps, 93's earliest taps one
    // tick late (its outputs come from the previous tick's networks), 94's one-tick-old input,
    // 96's input of three ticks ago, formed into the outputs a tick later.
    struct Case { int32_t program, firstLeft, firstRight; };
    const Case cases[] = { { 90, 7853, 7853 }, { 91, 5460, 10919 }, { 92, 1121, 781 },
                           { 93, 1066, 5035 }, { 94, 1, 1 }, { 96, 4, 4 } };

    for (auto c : cases)
    {
        const auto withImpulse = run (c.program, impulse (4095, 17000));
        // Silent outputs can be -1 rather than 0, so arrival is judged by a difference from a
        // silent run, not by a nonzero word.
        const auto silent = run (c.program, std::vector<int32_t> (17000, 0));
        const auto left = ticksWhereDifferent (withImpulse, silent, true);
        const auto right = ticksWhereDifferent (withImpulse, silent, false);
        ASSERT_FALSE (left.empty()) << "program " << c.program;
        ASSERT_FALSE (right.empty()) << "program " << c.program;
        EXPECT_EQ (left.front(), c.firstLeft) << "program " << c.program;
        EXPECT_EQ (right.front(), c.firstRight) << "program " << c.program;
    }
}

TEST (Programs70_99, ThreeTapPanReadsThreeTapsAndScalesByAboutMinusTwoThirds)
{
    const auto withImpulse = run (91, impulse (4095, 17000));
    const auto silent = run (91, std::vector<int32_t> (17000, 0));
    // Each channel sees its own tap plus one at 16378 that both share, three taps in all.
    EXPECT_EQ (ticksWhereDifferent (withImpulse, silent, true), (std::vector<int> { 5460, 16378 }));
    EXPECT_EQ (ticksWhereDifferent (withImpulse, silent, false), (std::vector<int> { 10919, 16378 }));

    for (int32_t xin : { 4095, 2000, -3000 })
    {
        // 10920 ticks make index 10919 the last output.
        const auto out = run (91, impulse (xin, 10920));
        // The gain is measured against H2 of the input rather than the input itself.
        const double gainL = out[5460].first / static_cast<double> (H2 (xin));
        const double gainR = out[10919].second / static_cast<double> (H2 (xin));
        EXPECT_NEAR (gainL, -0.66, 0.02) << "xin " << xin << " gave " << out[5460].first;
        EXPECT_NEAR (gainR, -0.66, 0.02) << "xin " << xin << " gave " << out[10919].second;
    }
}

TEST (Programs70_99, MultitapHas49InputTapsSplitBetweenTheChannels)
{
    const auto withImpulse = run (92, impulse (4095, 16384));
    const auto silent = run (92, std::vector<int32_t> (16384, 0));
    const auto left = ticksWhereDifferent (withImpulse, silent, true);
    const auto right = ticksWhereDifferent (withImpulse, silent, false);

    const std::vector<int> expectedLeft = { 1121, 3041, 4048, 6873, 8913, 9145, 10160, 10981, 11571, 12016, 12449, 12727,
                                            13071, 13289, 13457, 13519, 13619, 13727, 13807, 13854, 13918, 13919, 13972, 13986 };
    const std::vector<int> expectedRight = { 781, 2724, 4501, 5194, 8775, 9450, 9835, 10683, 11361, 11919, 12338, 12656, 12927,
                                             13185, 13319, 13552, 13676, 13749, 13756, 13815, 13819, 13955, 13957, 13968, 13998 };
    EXPECT_EQ (left, expectedLeft);
    EXPECT_EQ (right, expectedRight);

    std::set<int> all (left.begin(), left.end());
    all.insert (right.begin(), right.end());
    // 24 left and 25 right ticks add up to 49 only if the two channels share no tick.
    EXPECT_EQ (all.size(), 49u);
    EXPECT_EQ (*all.begin(), 781);
    EXPECT_EQ (*all.rbegin(), 13998);
}

TEST (Programs70_99, ChainProgramsMatchTheirStageChains)
{
    Noise noise;
    // 24000 ticks run past program 90's 15705-tick tap, so its delayed input terms are exercised.
    std::vector<int32_t> input (24000);

    for (auto& x : input)
        x = noise.next();

    // Ticks before the input began read as 0, matching a driver that starts silent.
    const auto xAgo = [&input] (size_t t, size_t ticks) { return t >= ticks ? input[t - ticks] : 0; };

    {
        SCOPED_TRACE ("program 90");
        const auto out = run (90, input);
        // These are the stage delays in ticks for program 90's left and right outputs.
        StageChain left ({ 41, 195, 63 }), right ({ 49, 114, 178 });

        for (size_t t = 0; t < input.size(); ++t)
        {
            // Both chains take the same input terms, from 15705 and 7853 ticks back; 7853 is the
            // first-arrival tick checked earlier.
            const auto terms = H (xAgo (t, 15705)) + H2 (xAgo (t, 7853));
            ASSERT_EQ (out[t].first, left.tick (terms)) << "tick " << t;
            ASSERT_EQ (out[t].second, right.tick (terms)) << "tick " << t;
        }
    }

    {
        SCOPED_TRACE ("program 94");
        const auto out = run (94, input);
        StageChain chain ({ 34, 45, 67, 89, 101, 120 });
        int32_t previousLeft = 0;

        for (size_t t = 0; t < input.size(); ++t)
        {
            // The right chain is fed by the input of one tick back and by the previous tick's left
            // output, which closes a loop through both channels.
            const auto right = chain.tick (H2 (xAgo (t, 1)) + H (previousLeft));
            ASSERT_EQ (out[t].second, right) << "tick " << t;
            ASSERT_EQ (out[t].first, word (inv (H2 (right)))) << "tick " << t << ": left is ~2H of right";
            // previousLeft is updated after the checks, so the next tick uses this tick's left
            // word.
            previousLeft = out[t].first;
        }
    }

    {
        SCOPED_TRACE ("program 96");
        const auto out = run (96, input);
        StageChain first ({ 15, 22, 29, 45, 61, 105, 149, 213, 258 });
        StageChain second ({ 17, 25, 35, 52, 74, 88, 123, 174, 304 });
        int32_t firstEnd = 0, secondEnd = 0;

        for (size_t t = 0; t < input.size(); ++t)
        {
            // The outputs cross-mix the chain ends of the previous tick.
            ASSERT_EQ (out[t].second, word (inv (H (invH (secondEnd)) + H2 (firstEnd)))) << "tick " << t;
            ASSERT_EQ (out[t].first, word (inv (H (invH (firstEnd)) + H2 (secondEnd)))) << "tick " << t;
            // The chains advance only after the outputs are checked, because the outputs use the
            // previous tick's ends. With H3 of the input from three ticks back, an impulse first
            // shows at tick 4.
            firstEnd = first.tick (H3 (xAgo (t, 3)));
            secondEnd = second.tick (H3 (xAgo (t, 3)));
        }
    }
}
