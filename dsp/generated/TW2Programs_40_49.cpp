#include "TW2Transpiled.h"
#include "TW2ReverbForms.h"

// Reverse programs 40-44 and 46-48, bloom programs 45 and 49.
//
// A reverse program sums its input taps in groups, one group after another into a single
// partial sum M[1], each group adding half of the sum so far: every group weighs twice its
// predecessor and the last group holds the oldest taps, so an impulse returns as a swell
// that grows until the dry tap (the input at a fixed age, the loudest single event) ends
// it. The output chains read the final sum two ticks old (M[9]).
//
// A bloom program is a loop of fifteen g = 1/2 stages of growing length, which thickens
// slowly before it decays.

namespace performer
{
namespace
{
using namespace words;
using namespace reverb;

//==============================================================================
// Reverse programs with plain hand-overs and five groups (41-44). Taps read the input line
// itself, so a tap at M[-k] is the input k ticks old (M[k] with k > 0 is 16384 - k ticks
// old). Their output chains are those of 44.

constexpr OutputChain shortReverseRight { 2298, { 21, 53, 173 } };
constexpr OutputChain shortReverseLeft  { 2045, { 32, 75, 133 } };

/// The output chains fed with H(M[9]), each closed with the dry tap at gain 1, inverted or
/// not. Returns the left sum before its inversion.
template <typename Memory>
inline int32_t shortReverseOutputs (const Memory& M, int32_t dry, bool inverted) noexcept
{
    const auto right = outputChain (M, shortReverseRight, 9, false) + H2 (M[dry]);
    M.store (rightWord, inverted ? ~right : right);
    const auto left = outputChain (M, shortReverseLeft, 9, false) + H2 (M[dry]);
    M.store (leftWord, inverted ? ~left : left);
    return left;
}

/// The plain five-group reverses (42-44): the outputs closed with the dry tap, then the
/// groups, each handing over to the next; outputs and final sum inverted together or not.
template <int32_t dry, bool inverted, const auto& group1, const auto& group2, const auto& group3, const auto& group4,
          const auto& group5, typename Memory>
inline void fiveGroupReverse (const Memory& M) noexcept
{
    shortReverseOutputs (M, dry, inverted);
    auto p = firstGroup (M, group1);
    p = handOverGroup (M, group2, p);
    p = handOverGroup (M, group3, p);
    p = handOverGroup (M, group4, p);
    finalGroup (M, group5, p, inverted);
}

// "Reverse 150 Msec": groups of 9, 10, 11, 9 and 6 taps; dry tap 7031 ticks old.
constexpr int32_t taps44_1[] = { -163, -233, -412, -534, -761, -875, -1119, -1434, -1862 };
constexpr int32_t taps44_2[] = { -1065, -1233, -1555, -1742, -2046, -2149, -2443, -2721, -2873, -3121 };
constexpr int32_t taps44_3[] = { -2256, -2579, -3036, -3267, -3451, -3569, -3889, -4034, -4152, -4492, -4849 };
constexpr int32_t taps44_4[] = { -3725, -4257, -4556, -4727, -5034, -5235, -5421, -5837, -6159 };
constexpr int32_t taps44_5[] = { -5129, -5534, -5759, -6035, -6223, -6446 };

template <typename Memory>
inline void reverse44 (const Memory& M) noexcept
{
    fiveGroupReverse<-7031, true, taps44_1, taps44_2, taps44_3, taps44_4, taps44_5> (M);
}

// "Reverse 450 Msec": groups of 13, 20, 19, 20 and 16 taps with ages 1065-3569, 2149-6223,
// 5034-9215, 7439-12074 and 10428-13534 ticks; dry tap 14000 ticks old; nothing inverted.
// The first group also takes 3/2 of the left output word just formed, so the program feeds
// its own output back into the swell.
constexpr int32_t taps41_1[] = { -1065, -1119, -1434, -1555, -1862, -2443, -2579, -2721, -2873, -3121, -3267, -3451,
                                 -3569 };
constexpr int32_t taps41_2[] = { -2149, -2256, -3036, -3889, -4034, -4152, -4257, -4492, -4556, -4727, -4849, -5129,
                                 -5235, -5421, -5534, -5759, -5837, -6035, -6159, -6223 };
constexpr int32_t taps41_3[] = { -5034, -6446, -6534, -6782, -6859, -7039, -7126, -7221, -7736, -7891, -8034, -8146,
                                 7937, 7819, 7684, 7499, 7372, 7213, 7169 };
constexpr int32_t taps41_4[] = { -7439, -7946, -8116, 7474, 6935, 6871, 6619, 6517, 6480, 6338, 6274, 6258, 6099,
                                 5806, 5650, 5569, 5361, 5130, 4363, 4310 };
constexpr int32_t taps41_5[] = { 5956, 5750, 5545, 5295, 5286, 5133, 4806, 4775, 4521, 4376, 4245, 3878, 3641, 3583,
                                 3110, 2850 };

template <typename Memory>
inline void reverse41 (const Memory& M) noexcept
{
    const auto left = shortReverseOutputs (M, 2384, false);
    auto p = storeWord (M, scratchWord, ~(halfTapSum (M, taps41_1) + left + H (left)));
    p = handOverGroup (M, taps41_2, p);
    p = handOverGroup (M, taps41_3, p);
    p = handOverGroup (M, taps41_4, p);
    finalGroup (M, taps41_5, p, false);
}

// "Reverse 250 Msec": groups of 15, 15, 16, 16 and 17 taps with ages 163-3036, 1555-5034,
// 3725-7126, 5837-9513 and 8146-11254 ticks; dry tap 11718 ticks old; nothing inverted.
constexpr int32_t taps42_1[] = { -163, -233, -412, -534, -761, -875, -1065, -1119, -1233, -1434, -2256, -2443, -2579,
                                 -2873, -3036 };
constexpr int32_t taps42_2[] = { -1555, -1742, -1862, -2046, -2721, -3121, -3451, -3569, -4034, -4152, -4492, -4556,
                                 -4727, -4849, -5034 };
constexpr int32_t taps42_3[] = { -3725, -3889, -4257, -5129, -5235, -5421, -5534, -6035, -6159, -6223, -6446, -6534,
                                 -6782, -6859, -7039, -7126 };
constexpr int32_t taps42_4[] = { -5837, -7221, -7439, -7736, -7891, -8034, 8083, 7937, 7819, 7684, 7499, 7372, 7213,
                                 7169, 6935, 6871 };
constexpr int32_t taps42_5[] = { -8146, 7801, 7622, 6619, 6517, 6338, 6274, 6099, 5956, 5819, 5806, 5750, 5650, 5569,
                                 5361, 5320, 5130 };

template <typename Memory>
inline void reverse42 (const Memory& M) noexcept
{
    fiveGroupReverse<4666, false, taps42_1, taps42_2, taps42_3, taps42_4, taps42_5> (M);
}

// "Reverse 200 Msec": groups of 13, 13, 13, 13 and 9 taps with ages 163-2721, 1065-4492,
// 3121-6159, 5034-8034 and 6782-8700 ticks; dry tap 9375 ticks old; final sum and outputs
// inverted.
constexpr int32_t taps43_1[] = { -163, -233, -412, -761, -875, -1119, -1233, -1434, -1555, -2256, -2443, -2579,
                                 -2721 };
constexpr int32_t taps43_2[] = { -1065, -1742, -1862, -2046, -2149, -3036, -3451, -3725, -3889, -4034, -4152, -4257,
                                 -4492 };
constexpr int32_t taps43_3[] = { -3121, -3267, -3569, -4556, -4849, -5129, -5235, -5421, -5534, -5759, -5837, -6035,
                                 -6159 };
constexpr int32_t taps43_4[] = { -5034, -6223, -6446, -6534, -6859, -7039, -7126, -7221, -7439, -7668, -7736, -7891,
                                 -8034 };
constexpr int32_t taps43_5[] = { -6782, -6835, -7807, -8068, -8146, 7937, 7849, 7819, 7684 };

template <typename Memory>
inline void reverse43 (const Memory& M) noexcept
{
    fiveGroupReverse<7009, true, taps43_1, taps43_2, taps43_3, taps43_4, taps43_5> (M);
}

//==============================================================================
// Reverse programs on a copy line, with one-pole hand-overs (40, 46-48). The dry tap is the
// copy line at M[5066], taken inside the output gain of -9/4.

struct LongReverseChains
{
    OutputChain right, left;
};

constexpr LongReverseChains chains40 { { 2298, { 51, 131, 213 } }, { 1897, { 62, 105, 189 } } };
constexpr LongReverseChains chains46 { { 4298, { 51, 231, 313 } }, { 3697, { 62, 165, 289 } } };

constexpr int32_t copyDryTap = 5066;

/// Output chains fed with H(M[9]), each with the dry tap, closed at -9/4.
template <typename Memory>
inline void longReverseOutputs (const Memory& M, const LongReverseChains& c) noexcept
{
    closeNineQuartersInverted (M, rightWord, outputChain (M, c.right, 9, false) + H2 (M[copyDryTap]));
    closeNineQuartersInverted (M, leftWord,  outputChain (M, c.left, 9, false) + H2 (M[copyDryTap]));
}

// "Reverse 400 Msec" groups; the copy line is M[-2], so a tap at M[-k] is k - 2 ticks old.
// 47 and 48 read their copy lines at the same words with the same ages, so they share these.
constexpr int32_t taps40_1[]  = { -233, -412, -761, -1065 };
constexpr int32_t taps40_2[]  = { -1233, -1434, -1742, -1862, -2149, -3036 };
constexpr int32_t taps40_3[]  = { -1555, -2046, -2256, -2443, -2721, -2873 };
constexpr int32_t taps40_4[]  = { -3121, -3267, -3451, -3569, -3889, -4034, -5034 };
constexpr int32_t taps40_5[]  = { -3725, -4257, -4492, -4556, -4727, -4849 };
constexpr int32_t taps40_6[]  = { -5129, -5235, -5421, -5534, -5759, -6859 };
constexpr int32_t taps40_7[]  = { -6035, -6159, -6223, -7126 };
constexpr int32_t taps40_8[]  = { -5837, -6446, -6534, -6782, -7039, -7221, -7439 };
constexpr int32_t taps40_9[]  = { -7736, -7891, -8034, 7937, 7819, 7169, 6871 };
constexpr int32_t taps40_10[] = { -8146, 7684, 7499, 7372, 7213, 6935, 6619, 6517, 6338, 6274 };
constexpr int32_t taps40_11[] = { 6099, 5956, 5806, 5650, 5569, 5361, 5130 };

/// Groups 4 to 11 of 40 (shared by 47, and by 48 with its own fourth group), with one-pole
/// hand-overs at 1535, 1532, 1529.
template <const auto& group4 = taps40_4, typename Memory>
inline void reverse40LaterGroups (const Memory& M, int32_t p) noexcept
{
    p = poleHandOverGroup (M, 1535, group4, p);
    p = handOverGroup (M, taps40_5, p);
    p = handOverGroup (M, taps40_6, p);
    p = handOverGroup (M, taps40_7, p);
    p = poleHandOverGroup (M, 1532, taps40_8, p);
    p = handOverGroup (M, taps40_9, p);
    p = poleHandOverGroup (M, 1529, taps40_10, p);
    finalGroup (M, taps40_11, p, false);
}

/// The carry of 40, 47 and 48: the last group's taps plus the final sum and the partial sum.
template <typename Memory>
inline int32_t reverse40Carry (const Memory& M) noexcept
{
    return halfTapSum (M, taps40_11) + H (M[diffusedWord]) + H (M[scratchWord]);
}

template <typename Memory>
inline void reverse40 (const Memory& M) noexcept
{
    longReverseOutputs (M, chains40);
    M.store (-2, H (M[0]));
    auto p = firstGroup (M, taps40_1);
    p = handOverGroup (M, taps40_2, p);
    p = handOverGroup (M, taps40_3, p);
    reverse40LaterGroups (M, p);
}

// "Reverse Regen. 2 Sec": the copy line (at M[-11], through M[-1]) takes a quarter of itself
// one circuit (11316 ticks) earlier, inverted, so the swell and its dry tap repeat 12 dB
// lower each time. The groups are those of 40 without its first; the first group here sums
// its taps alone (it hands over nothing of what M[1] held before it), so the copy line is
// the program's only path of regeneration.
template <typename Memory>
inline void reverse47 (const Memory& M) noexcept
{
    longReverseOutputs (M, chains40);
    M.store (-1, ~(H (M[0]) + H (M[copyDryTap])));
    M.store (-11, H (M[-10]));
    auto p = firstGroup (M, taps40_2);
    p = handOverGroup (M, taps40_3, p);
    reverse40LaterGroups (M, p);
}

// "Reverse Regen. 8 Sec": the copy line at M[-20] takes three quarters of itself one circuit
// (11298 ticks) earlier, inverted; a tap at M[-k] is k - 20 ticks old. Groups of 2 and 3
// taps with ages 1213-2129 and 2026-2853 ticks, then a group of 5 with ages 3101-5014 after
// the first one-pole hand-over, then groups 5 to 11 of 40.
constexpr int32_t taps48_1[] = { -1233, -2149 };
constexpr int32_t taps48_2[] = { -2046, -2721, -2873 };
constexpr int32_t taps48_3[] = { -3121, -3451, -3889, -4034, -5034 };

template <typename Memory>
inline void reverse48 (const Memory& M) noexcept
{
    longReverseOutputs (M, chains40);
    const auto s = storeWord (M, scratchWord, H (M[copyDryTap]));
    M.store (-20, ~(H (M[0]) + H (M[copyDryTap]) + H (s)));
    auto p = firstGroup (M, taps48_1);
    p = handOverGroup (M, taps48_2, p);
    reverse40LaterGroups<taps48_3> (M, p);
}

// "Reverse 500 Msec": the input pre-delayed by 2000 ticks (inverted twice, in place at M[0]),
// the copy at M[-11] half of it 10 ticks later; a tap at M[-k] is k + 1999 ticks old. The
// first group holds the pre-delayed word and its copy and three taps; then groups with ages
// (from the input) 3232-4148, 3554-4872, 5120-7033 (after a one-pole hand-over), 5724-6848,
// 7128-8858, 8034-9125, 7836-9438 (one-pole), 9735-11512, 10145-12109 (one-pole) and
// 12284-13253 ticks; the final sum is inverted.
constexpr int32_t taps46_1[] = { -10, -11, -412, -761, -1065 };
constexpr int32_t taps46_2[] = { -1233, -1434, -1742, -1862, -2149 };
constexpr int32_t taps46_3[] = { -1555, -2046, -2256, -2443, -2721, -2873 };
constexpr int32_t taps46_4[] = { -3121, -3267, -3451, -3569, -3889, -5034 };
constexpr int32_t taps46_5[] = { -3725, -4257, -4492, -4727, -4849 };
constexpr int32_t taps46_6[] = { -5129, -5235, -5421, -5534, -5759, -6859 };
constexpr int32_t taps46_7[] = { -6035, -6159, -7126 };
constexpr int32_t taps46_8[] = { -5837, -6446, -6534, -7039, -7221, -7439 };
constexpr int32_t taps46_9[] = { -7736, -7891, -8034, 7937, 7819, 7169, 6871 };
constexpr int32_t taps46_10[] = { -8146, 7684, 7499, 7372, 7213, 6935, 6619, 6517, 6338, 6274 };
constexpr int32_t taps46_11[] = { 6099, 5956, 5806, 5650, 5569, 5361, 5130 };

template <typename Memory>
inline void reverse46 (const Memory& M) noexcept
{
    M.store (3166, ~H2 (M[0]));
    M.store (0, ~H2 (M[1166]));
    longReverseOutputs (M, chains46);
    M.store (-11, H (M[-10]));
    auto p = firstGroup (M, taps46_1);
    p = handOverGroup (M, taps46_2, p);
    p = handOverGroup (M, taps46_3, p);
    p = poleHandOverGroup (M, 3175, taps46_4, p);
    p = handOverGroup (M, taps46_5, p);
    p = handOverGroup (M, taps46_6, p);
    p = handOverGroup (M, taps46_7, p);
    p = poleHandOverGroup (M, 3172, taps46_8, p);
    p = handOverGroup (M, taps46_9, p);
    p = poleHandOverGroup (M, 3169, taps46_10, p);
    finalGroup (M, taps46_11, p, true);
}

//==============================================================================
// Bloom programs. 49 is 45 with its input taken 2000 ticks old and every word of its chain,
// return and output chains moved `shift` words down, which delays the whole response by
// 1999 ticks.

template <int32_t inputAge, int32_t shift, typename Memory>
inline void bloom (const Memory& M) noexcept
{
    constexpr auto m = [] (int32_t k) { return k - shift; };

    // The output words are last tick's chain outputs, so they are taken before anything else.
    M.store (rightWord, ~H2 (M[m (2189)]));
    M.store (leftWord,  ~H2 (M[m (2186)]));
    const auto inputPole = M[m (2192)];
    M.store (m (2193), H (M[-inputAge]) + H (inputPole));

    // The loop output returns one tick old, halved, inverted and lowpassed (nominally -3/4).
    const auto back = storeWord (M, scratchWord, ~H (M[diffusedWord - 1]));
    const auto previousReturn = M[m (2183)];
    const auto returned = storeWord (M, m (2184), H (back) + H (previousReturn));
    auto n = storeWord (M, m (-3), ~(H (M[m (-16)]) + H2 (inputPole) + H (returned) + H (previousReturn) + H (back)));

    // Fifteen stages of growing length: 13, 83, 116, 239, 339, 481, 555, 823, 999, 1100,
    // 1347, 1563, 1841, 2001, 2083 ticks.
    n = chainStage12 (M, n, m (-16), m (-18), m (-101));
    n = chainStage12 (M, n, m (-101), m (-103), m (-219));
    n = chainStage12 (M, n, m (-219), m (-221), m (-460));
    n = chainStage12 (M, n, m (-460), m (-462), m (-801));
    n = chainStage12 (M, n, m (-801), m (-803), m (-1284));
    n = chainStage12 (M, n, m (-1284), m (-1286), m (-1841));
    n = chainStage12 (M, n, m (-1841), m (-1843), m (-2666));
    n = chainStage12 (M, n, m (-2666), m (-2668), m (-3667));
    n = chainStage12 (M, n, m (-3667), m (-3669), m (-4769));
    n = chainStage12 (M, n, m (-4769), m (-4771), m (-6118));
    n = chainStage12 (M, n, m (-6118), m (-6120), m (-7683));
    n = chainStage12 (M, n, m (-7683), m (-7685), m (6858));
    n = chainStage12 (M, n, m (6858), m (6856), m (4855));
    n = chainStage12 (M, n, m (4855), m (4853), m (2770));
    const auto out = storeWord (M, diffusedWord, ~(H2 (M[m (2770)]) + H (n)));

    // Output chains R 147, 43, 55 and L 249, 48, 21, reading the loop output at once.
    auto r = storeWord (M, m (2666), ~(H (M[m (2519)]) + H2 (out)));
    r = chainStage12 (M, r, m (2519), m (2768), m (2725));
    r = chainStage12 (M, r, m (2725), m (2723), m (2668));
    M.store (m (2190), ~(H2 (M[m (2668)]) + H (r)));
    auto l = storeWord (M, m (2444), ~(H2 (out) + H (M[m (2195)])));
    l = chainStage12 (M, l, m (2195), m (2494), m (2446));
    l = chainStage12 (M, l, m (2446), m (2517), m (2496));
    M.store (m (2187), ~(H2 (M[m (2496)]) + H (l)));
}

} // namespace

void Tarnwell2Programs::TW2B__dispatch_40_49 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const Memory M (s);
    M.store (0, xin);

    // Anything but 40-48 runs the group's last program; compared before subtracting so that
    // no index can overflow.
    const auto index = (program >= 40 && program <= 48) ? program - 40 : 9;

    switch (index)
    {
        case 0:  reverse40 (M); break;
        case 1:  reverse41 (M); break;
        case 2:  reverse42 (M); break;
        case 3:  reverse43 (M); break;
        case 4:  reverse44 (M); break;
        case 5:  bloom<1, 0> (M); break;
        case 6:  reverse46 (M); break;
        case 7:  reverse47 (M); break;
        case 8:  reverse48 (M); break;
        default: bloom<2000, 1999> (M); break;
    }

    int32_t carry;

    switch (index)
    {
        case 0: case 7: case 8:  carry = reverse40Carry (M); break;
        case 6:                  carry = H (M[diffusedWord]); break;
        default:                 carry = H (M[65]); break;
    }

    finishTick (s, M, carry);
}

} // namespace performer
