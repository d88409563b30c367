#pragma once

#include "TW2ReverbTables_0_9.h"

// The reverbs 10-19 as tables. Programs 17 and 18 keep their published memory layout (their
// taps named by the lines they fall on); the others get the packed layout, since only their
// tables are fixed and any layout within the rule gives the same words.

namespace performer::reverb::tables
{

using namespace lines;
using enum InputForm;

//==============================================================================
/// The diffuser, taps and loop kind of programs 10, 11, 14, 15 and 16: g = 3/4, c = 1,
/// two four-stage loops of about 150 ms.
constexpr Diffuser mediumDiffuser { DiffuserGain::threeQuarters, OutputFactor::one, { 19, 45, 84, 125, 176 } };

constexpr TapGroup mediumRight { TapGain::nineEighths, { J (1, 120), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 323) } };
constexpr TapGroup mediumLeft  { TapGain::nineEighths, { J (1, 129), J (2, 363), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208), Y (2, 3, 491) } };

/// 10 "Medium Bright .6 Sec": form d at every stage, no loop end.
inline constexpr Reverb program10 = withPackedLayout (Reverb
{
    .right = mediumRight,
    .left  = mediumLeft,
    .input = { .predelay = 1 },
    .diffuser = mediumDiffuser,
    .loops =
    {{
        { .stages = {{ { 968, 678, d }, { 812, 512, d }, { 956, 756, d }, { 746, 831, d } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 873, 512, d }, { 881, 781, d }, { 971, 634, d }, { 1010, 932, d } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
});

/// 11 "Medium Bright .8 Sec": program 10 with forms c, c, d, d and loop end E1: 43 stores.
inline constexpr Reverb program11 = withPackedLayout (Reverb
{
    .right = mediumRight,
    .left  = mediumLeft,
    .input = { .predelay = 1 },
    .diffuser = mediumDiffuser,
    .loops =
    {{
        { .stages = {{ { 968, 678, c }, { 812, 512, c }, { 956, 756, d }, { 746, 831, d } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 873, 512, c }, { 881, 781, c }, { 971, 634, d }, { 1010, 932, d } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
});

/// The 451-tick pre-delay and short six-stage diffuser of programs 12 and 13.
constexpr Input largeWarmInput { .predelay = 451 };
constexpr Diffuser largeWarmDiffuser { DiffuserGain::threeQuarters, OutputFactor::threeHalves, { 7, 15, 34, 75, 135, 236 } };

/// 12 "Large Warm 1.0 Sec": one eight-stage loop ending in E3.
inline constexpr Reverb program12 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { J (1, 37), Y (1, 1, 336), Y (1, 2, 454), Y (1, 3, 478), Y (1, 4, 569), Y (1, 5, 499), Y (1, 6, 723), Y (1, 7, 391) } },
    .left  = { TapGain::threeQuarters, { J (1, 370), Y (1, 1, 230), Y (1, 2, 457), Y (1, 3, 477), Y (1, 4, 569), Y (1, 5, 208), Y (1, 6, 223), Y (1, 7, 891) } },
    .input = largeWarmInput,
    .diffuser = largeWarmDiffuser,
    .loops =
    {{
        { .stages = {{ { 821, 789, e }, { 612, 412, e }, { 756, 678, h }, { 978, 531, a }, { 935, 612, c }, { 981, 381, h }, { 871, 534, c }, { 1210, 432, c } }},
          .end = LoopEnd::E3, .diffused = DiffusedGain::full, .feed = LoopFeed::fullEnd },
    }}
});

/// 13 "Large Warm 1.1 Sec": program 12's kind with other loop lengths and taps.
inline constexpr Reverb program13 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { J (1, 37), Y (1, 1, 236), Y (1, 2, 454), Y (1, 3, 478), Y (1, 4, 569), Y (1, 5, 499), Y (1, 6, 723), Y (1, 7, 391) } },
    .left  = { TapGain::threeQuarters, { J (1, 37), Y (1, 1, 230), Y (1, 2, 457), Y (1, 3, 477), Y (1, 4, 569), Y (1, 5, 508), Y (1, 6, 223), Y (1, 7, 891) } },
    .input = largeWarmInput,
    .diffuser = largeWarmDiffuser,
    .loops =
    {{
        { .stages = {{ { 621, 789, e }, { 412, 912, e }, { 456, 1021, h }, { 578, 531, a }, { 935, 712, c }, { 981, 381, h }, { 871, 634, c }, { 1210, 832, c } }},
          .end = LoopEnd::E3, .diffused = DiffusedGain::full, .feed = LoopFeed::fullEnd },
    }}
});

/// The taps and loops that programs 14 and 16 share; they differ in the input only.
constexpr Reverb mediumBrightLong
{
    .right = { TapGain::nineEighths, { J (1, 120), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 723) } },
    .left  = { TapGain::nineEighths, { J (1, 129), J (2, 363), Y (1, 1, 130), Y (1, 2, 459), Y (1, 3, 277), Y (2, 1, 208), Y (2, 3, 891) } },
    .input = { .predelay = 1 },
    .diffuser = mediumDiffuser,
    .loops =
    {{
        { .stages = {{ { 668, 678, c }, { 812, 512, c }, { 956, 756, c }, { 1010, 831, c } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
        { .stages = {{ { 673, 512, c }, { 881, 781, c }, { 971, 634, c }, { 1210, 932, c } }}, .end = LoopEnd::none, .diffused = DiffusedGain::full, .feed = LoopFeed::stageOutput },
    }}
};

/// 14 "Medium Dark 1.0 Sec": the diffuser takes the tone word one tick old.
inline constexpr Reverb program14 = withPackedLayout (Reverb
{
    .right = mediumBrightLong.right,
    .left  = mediumBrightLong.left,
    .input = { .predelay = 1, .x = DiffuserInput::previousTone },
    .diffuser = mediumBrightLong.diffuser,
    .loops = mediumBrightLong.loops
});

/// 15 "Medium Bright 1.1 Sec": form c throughout, loop end E1, a later first R tap.
inline constexpr Reverb program15 = withPackedLayout (Reverb
{
    .right = { TapGain::nineEighths, { J (1, 520), J (2, 369), Y (1, 1, 334), Y (1, 2, 252), Y (1, 3, 478), Y (2, 1, 499), Y (2, 2, 723) } },
    .left  = mediumBrightLong.left,
    .input = { .predelay = 1 },
    .diffuser = mediumDiffuser,
    .loops =
    {{
        { .stages = {{ { 968, 678, c }, { 812, 612, c }, { 956, 756, c }, { 1110, 831, c } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
        { .stages = {{ { 773, 512, c }, { 881, 781, c }, { 971, 634, c }, { 1210, 932, c } }}, .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd },
    }}
});

/// 16 "Medium Bright 1.15 Sec": program 14 straight from M[-1].
inline constexpr Reverb program16 = withPackedLayout (mediumBrightLong);

/// The six-stage g = 1/2 diffuser of programs 17 and 18, output factor 9/4.
constexpr auto largeBrightLengths = std::array<int32_t, maxDiffuserStages> { 321, 431, 668, 808, 204, 144 };

/// 17 "Large Bright 1.6 Sec": a 457-tick pre-delay and one three-stage loop, published layout.
inline constexpr Reverb program17
{
    .right = { TapGain::threeQuarters, { J (1, 211), Y (1, 1, 1391), Y (1, 2, 1403) } },
    .left  = { TapGain::threeQuarters, { J (1, 211), Y (1, 1, 690), Y (1, 2, 471) } },
    .input = { .predelay = 457 },
    .diffuser = { DiffuserGain::half, OutputFactor::nineQuarters, largeBrightLengths, { -459, -782, -1215, -1885, -2695, -2901 } },
    .loops =
    {{
        { .stages = {{ { 1724, 1192, c, -4773, -5967 }, { 2510, 1071, d, 7905, 6832 }, { 1857, 1212, d, 4973 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -3047, .endWord = 3756 },
    }}
};

/// 18 "Large Dark 1.7 Sec": program 17's kind through the tone word, other stage lengths.
inline constexpr Reverb program18
{
    .right = { TapGain::threeQuarters, { J (1, 211), Y (1, 1, 1391), Y (1, 2, 1403) } },
    .left  = { TapGain::threeQuarters, { J (1, 1101), Y (1, 1, 690), Y (1, 2, 471) } },
    .input = { .predelay = 1, .x = DiffuserInput::tone, .toneWord = 3415 },
    .diffuser = { DiffuserGain::half, OutputFactor::nineQuarters, largeBrightLengths, { -3, -326, -759, -1429, -2239, -2445 } },
    .loops =
    {{
        { .stages = {{ { 1724, 1392, c, -4317, -5711 }, { 2510, 1371, d, 8161, 6788 }, { 1857, 1512, d, 4929 } }},
          .end = LoopEnd::E1, .diffused = DiffusedGain::full, .feed = LoopFeed::halfEnd, .injection = -2591, .endWord = 3412 },
    }}
};

/// The g = 5/8 diffuser of programs 19 and 20.
constexpr Diffuser mediumBrightDiffuser { DiffuserGain::fiveEighths, OutputFactor::threeHalves, { 58, 89, 183, 321, 467 } };

/// 19 "Medium Bright 1.65 Sec": a 2000-tick pre-delay, two two-stage loops ending in E2,
/// L written first, and a tap of each group on the dry input line.
inline constexpr Reverb program19 = withPackedLayout (Reverb
{
    .right = { TapGain::threeQuarters, { In (511), J (1, 503), Y (1, 1, 167), Y (2, 1, 151) } },
    .left  = { TapGain::threeQuarters, { In (178), J (1, 64), Y (1, 1, 696), Y (2, 1, 539) } },
    .leftFirst = true,
    .input = { .predelay = 2000 },
    .diffuser = mediumBrightDiffuser,
    .loops =
    {{
        { .stages = {{ { 1385, 1121, c }, { 1641, 1020, c } }}, .end = LoopEnd::E2, .diffused = DiffusedGain::full, .feed = LoopFeed::previousEnd },
        { .stages = {{ { 1211, 908, c }, { 1417, 1098, c } }}, .end = LoopEnd::E2, .diffused = DiffusedGain::full, .feed = LoopFeed::previousEnd },
    }}
});

} // namespace performer::reverb::tables
