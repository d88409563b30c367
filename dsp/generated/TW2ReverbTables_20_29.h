#pragma once

#include "TW2ReverbTables_0_9.h"

// The reverbs 20-29 as tables. Programs 23 to 26, 28 and 29 keep their published memory
// layout (their taps named by the lines they fall on); programs 20 to 22 and 27 get the
// packed layout, since only their tables are fixed and any layout within the rule gives
// the same words.

namespace performer::reverb::tables
{

using namespace lines;
using enum InputForm;

//==============================================================================
/// 20 "Medium Bright 1.9 Sec": program 19's diffuser and loop kind without its pre-delay;
/// the first taps read the third and fourth diffuser nodes.
inline constexpr Reverb program20 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { D (4, 172), J (1, 503), Y (1, 1, 167), Y (2, 1, 151) } },
    .left  = { TapGain::threeQuarters, { D (3, 24), J (1, 64), Y (1, 1, 696), Y (2, 1, 539) } },
    .leftFirst = true,
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::fiveEighths, OutputFactor::threeHalves, { 58, 89, 183, 321, 467 } },
    .loops =
    {{
        { .stages = {{ { 845, 1121, c }, { 1441, 1320, c } }}, .end = LoopEnd::E2, .diffused = DiffusedGain::full, .feed = LoopFeed::previousEnd },
        { .stages = {{ { 912, 1016, c }, { 1017, 1298, c } }}, .end = LoopEnd::E2, .diffused = DiffusedGain::full, .feed = LoopFeed::previousEnd },
    }}
});

/// The diffuser with a long last stage that programs 21 and 22 share.
constexpr Diffuser largeWarmLongDiffuser { DiffuserGain::threeQuarters, OutputFactor::one, { 19, 45, 84, 125, 276 } };

constexpr TapGroup largeWarmLeft { TapGain::threeQuarters, { J (1, 129), J (2, 363), Y (1, 1, 130), Y (1, 2, 359), Y (1, 3, 277), Y (2, 1, 499), Y (2, 3, 891) } };

/// 21 "Large Warm 2.2 Sec": two four-stage loops without loop end, two-tap averages last.
inline constexpr Reverb program21 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { J (1, 120), J (2, 369), Y (1, 1, 634), Y (1, 2, 552), Y (1, 3, 478), Y (2, 1, 208), Y (2, 2, 723) } },
    .left  = largeWarmLeft,
    .input = { .predelay = 1 },
    .diffuser = largeWarmLongDiffuser,
    .loops =
    {{
        { .stages = {{ { 868, 878, c }, { 1045, 712, c }, { 1134, 956, e }, { 967, 1021, e } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 1041, 812, c }, { 981, 981, c }, { 1101, 934, e }, { 1010, 984, e } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
});

/// 22 "Large Warm 1.75 Sec": program 21's kind, a longer first segment and shorter stages.
inline constexpr Reverb program22 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { J (1, 420), J (2, 269), Y (1, 1, 634), Y (1, 2, 552), Y (1, 3, 478), Y (2, 1, 208), Y (2, 2, 723) } },
    .left  = largeWarmLeft,
    .input = { .predelay = 1 },
    .diffuser = largeWarmLongDiffuser,
    .loops =
    {{
        { .stages = {{ { 1203, 578, c }, { 1045, 712, c }, { 1134, 756, e }, { 967, 312, e } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 1041, 612, c }, { 981, 781, c }, { 1101, 634, e }, { 1010, 304, e } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
});

/// The taps that programs 23 to 26 place on their single loop's lines (L's first tap differs).
constexpr TapGroup singleLoopRight { TapGain::nineEighths, { J (1, 567), Y (1, 1, 1891), Y (1, 2, 2003) } };

constexpr TapGroup singleLoopLeft (int32_t injectionDelay) noexcept
{
    return { TapGain::nineEighths, { J (1, injectionDelay), Y (1, 1, 890), Y (1, 2, 671) } };
}

/// 23 "Large Bright 1.45 Sec": six-stage g = 1/2 diffuser, one 8191-tick loop, published layout.
inline constexpr Reverb program23
{
    .right = singleLoopRight,
    .left  = singleLoopLeft (1190),
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::half, OutputFactor::threeHalves, { 321, 431, 668, 1235, 234, 154 }, { -3, -326, -759, -1429, -2666, -2902 } },
    .loops =
    {{
        { .stages = {{ { 2224, 1592, a, -5284, -6878 }, { 2610, 1271, c, 6894, 5621 }, { 3357, 1112, a, 2262 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -3058, .endWord = 1145 },
    }}
};

/// 24 "Large Dark 2.2 Sec": a 1000-tick pre-delay before the tone word, its own stages.
inline constexpr Reverb program24
{
    .right = singleLoopRight,
    .left  = singleLoopLeft (567),
    .input = { .predelay = 1000, .x = DiffuserInput::previousTone, .toneWord = 1012 },
    .diffuser = { DiffuserGain::half, OutputFactor::threeHalves, { 321, 431, 668, 1235, 234, 154 }, { -1002, -1325, -1758, -2428, -3665, -3901 } },
    .loops =
    {{
        { .stages = {{ { 2224, 1092, b, -6283, -7377 }, { 2610, 1234, c, 6395, 5159 }, { 3357, 786, a, 1800 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -4057, .endWord = 1009 },
    }}
};

/// 25 "Large Warm 2.3 Sec": program 23 through the tone word (one tick old), form b first.
inline constexpr Reverb program25 = []
{
    auto r = program23;
    r.input = { .predelay = 1, .x = DiffuserInput::previousTone, .toneWord = 1148 };
    r.loops[0].stages[0].form = b;
    return r;
}();

/// 26 "Large Bright 2.4 Sec": a shorter fourth diffuser stage and first loop stage.
inline constexpr Reverb program26
{
    .right = singleLoopRight,
    .left  = singleLoopLeft (567),
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::half, OutputFactor::threeHalves, { 321, 431, 668, 1035, 234, 154 }, { -3, -326, -759, -1429, -2466, -2702 } },
    .loops =
    {{
        { .stages = {{ { 2224, 1092, b, -5084, -6178 }, { 2610, 1271, c, 7594, 6321 }, { 3357, 1112, a, 2962 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -2858, .endWord = 1845 },
    }}
};

/// 27 "Large Bright 2.5 Sec": program 10's diffuser, two loops opening with form b.
inline constexpr Reverb program27 = withPackedLayout (Reverb
{
    .right = { TapGain::nineEighths, { J (1, 420), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 323) } },
    .left  = { TapGain::nineEighths, { J (1, 129), J (2, 363), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208), Y (2, 3, 491) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::threeQuarters, OutputFactor::one, { 19, 45, 84, 125, 176 } },
    .loops =
    {{
        { .stages = {{ { 968, 1056, b }, { 1087, 612, e }, { 1409, 356, c }, { 1404, 431, c } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 873, 987, b }, { 1235, 681, a }, { 1445, 634, c }, { 1610, 432, c } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
});

/// The node offsets of the eight-stage diffuser of programs 28 and 29: the fourth stage's
/// line lies below the four short stages' lines.
constexpr std::array<int32_t, maxDiffuserStages> xlargeDiffuserNodes { -3, -326, -759, -2021, -1729, -1754, -1812, -1892 };

/// 28 "Xlarge Warm 5.0 Sec": one loop with a form i stage, published layout.
inline constexpr Reverb program28
{
    .right = { TapGain::nineEighths, { J (1, 21), Y (1, 1, 1891), Y (1, 2, 2003) } },
    .left  = { TapGain::nineEighths, { J (1, 1010), Y (1, 1, 890), Y (1, 2, 671) } },
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::half, OutputFactor::one, { 321, 431, 968, 1020, 23, 56, 78, 127 }, xlargeDiffuserNodes },
    .loops =
    {{
        { .stages = {{ { 2624, 1392, e, -5669, -7063 }, { 2810, 1271, i, 6509, 5236 }, { 3857, 1112, c, 1377 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -3043, .endWord = 260 },
    }}
};

/// 29 "Xlarge Warm 15.0 Sec": two form i stages, a longer fourth diffuser stage, a shorter loop.
inline constexpr Reverb program29
{
    .right = program28.right,
    .left  = program28.left,
    .input = { .predelay = 1 },
    .diffuser = { DiffuserGain::half, OutputFactor::one, { 321, 431, 968, 1620, 23, 56, 78, 127 }, xlargeDiffuserNodes },
    .loops =
    {{
        { .stages = {{ { 1624, 1992, e, -5269, -7263 }, { 2110, 2371, i, 7009, 4636 }, { 2157, 2212, i, 2477 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -3643, .endWord = 260 },
    }}
};

} // namespace performer::reverb::tables
