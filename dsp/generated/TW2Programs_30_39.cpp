#include "TW2Transpiled.h"
#include "TW2ReverbForms.h"

// Gated reverbs 30-39. A gated reverb makes its burst from one long sum of equally weighted
// input taps (the tap block in M[11]); what follows the burst is only what the smaller
// parts add: a low-gain loop behind a diffuser in the slow gates (30-34), halving late
// groups in three of the fast gates (35, 37, 39). Nothing here detects a level: the shape of
// the response is the tap pattern alone.

namespace performer
{
namespace
{
using namespace words;
using namespace reverb;

//==============================================================================
// Slow gates: output sums of four loop words, the tap block, a diffuser whose output M[21]
// enters the loops twice per circuit.

constexpr int32_t block30[] = { 0, -245, -523, -891, -1200, -1568, -1987, -2567, -2893, -3104 };
constexpr int32_t block31[] = { 0, -245, -891, -1568, -1987, -2746, -3245 };
constexpr int32_t block32[] = { 0, -235, -435, -876, -1109, -1523, -1923, -2341, -2746, -3221, -3889, -4231, -4987, -5423 };
constexpr int32_t block33[] = { 0, -245, -891, -1568, -1987, -2746, -3245, -3678, -4232, -4980, -5123, -5765,
                                -6345, -7045, -7589, -8245, -8531, -8921 };

constexpr GateDiffuser<4> diffuser30 { 7382, { 245, 189, 145, 123, 198 }, { 34, 69, 104, 148 } };
constexpr GateDiffuser<3> diffuser33 { 7382, { 245, 189, 145, 123, 198 }, { 34, 69, 104 } };
constexpr GateDiffuser<4> diffuser32 { -6002, { 245, 189, 189, 223, 298 }, { 34, 69, 104, 148 } };

/// "Slow Gate 100 Msec": one loop of four segments (3168 ticks), the diffused block
/// injected twice per circuit.
template <typename Memory>
inline void slowGate30 (const Memory& M) noexcept
{
    M.store (rightWord, H (M[6104]) + H (M[5014]) + H (M[3952]) + H (M[2361]));
    M.store (leftWord,  H (M[5983]) + H (M[4478]) + H (M[4071]) + H (M[2866]));
    gateDiffuser (M, diffuser30, tapBlock (M, block30));
    loopNode (M, 5610, 233, InputForm::a, 5612);
    loopOutput (M, 5375, 5610, 233);
    loopNode (M, 4363, 289, InputForm::c, 4365);
    gateInjection (M, 4072, 4363, 289);
    loopNode (M, 3480, 256, InputForm::a, 3482);
    loopOutput (M, 3222, 3480, 256);
    loopNode (M, 2149, 225, InputForm::c, 2151);
    gateInjection (M, 6109, 2149, 225);
}

/// "Slow Gate 200 Msec" and "Slow Gate 450 Msec": two loops of two stages each. Split
/// (31), each injection closes its own loop (2133 and 2361 ticks); cross-coupled (34), the
/// two injections trade places and join the halves into one loop of 4494 ticks.
template <bool crossCoupled, typename Memory, typename Block>
inline void slowGateTwoLoops (const Memory& M, const Block& block) noexcept
{
    M.store (rightWord, H (M[5986]) + H (M[4388]) + H (M[3241]) + H (M[1335]));
    M.store (leftWord,  H (M[5983]) + H (M[3852]) + H (M[3244]) + H (M[1840]));
    gateDiffuser (M, diffuser30, tapBlock (M, block));
    loopNode (M, 4984, 233, InputForm::c, 4986);
    loopOutput (M, 4749, 4984, 233);
    loopNode (M, 3737, 289, InputForm::f, 3739);
    gateInjection (M, crossCoupled ? 3446 : 6109, 3737, 289);
    loopNode (M, 2454, 256, InputForm::c, 2456);
    loopOutput (M, 2196, 2454, 256);
    loopNode (M, 823, 225, InputForm::f, 825);
    gateInjection (M, crossCoupled ? 6109 : 3446, 823, 225);
}

/// "Slow Gate 250 Msec": the block reads an input line averaged in place 1000 ticks down;
/// one loop of 4411 ticks with two injections and a feed-forward comb (256 ticks) in it.
template <typename Memory>
inline void slowGate32 (const Memory& M) noexcept
{
    M.store (rightWord, H (M[-7642]) + H (M[6867]) + H (M[5420]) + H (M[3784]));
    M.store (leftWord,  H (M[-8145]) + H (M[6331]) + H (M[5869]) + H (M[3889]));
    M.store (-1000, H (M[-1000]) + H (M[-999]));
    gateDiffuser (M, diffuser32, tapBlock (M, block32));
    loopNode (M, 7553, 323, InputForm::a, 7555);
    loopOutput (M, 7228, 7553, 323);
    loopNode (M, 6216, 289, InputForm::a, 6218);
    gateInjection (M, 5925, 6216, 289);
    combStage (M, 4645, 4903, 256, 4905);
    loopNode (M, 3572, 125, InputForm::a, 3574);
    gateInjection (M, -7519, 3572, 125);
}

/// "Slow Gate 400 Msec": a diffuser one stage shorter and two split loops (2133 and 2361
/// ticks), each with a one-pole loop end before its injection.
template <typename Memory>
inline void slowGate33 (const Memory& M) noexcept
{
    M.store (rightWord, H (M[6136]) + H (M[4538]) + H (M[3391]) + H (M[1485]));
    M.store (leftWord,  H (M[6133]) + H (M[4002]) + H (M[3394]) + H (M[1990]));
    gateDiffuser (M, diffuser33, tapBlock (M, block33));
    loopNode (M, 5134, 233, InputForm::a, 5136);
    loopOutput (M, 4899, 5134, 233);
    loopNode (M, 3887, 289, InputForm::a, 3889);
    loopEnd (M, LoopEnd::E1, 746, 3887, 289);
    gateInjectionAfterEnd (M, 6259, 746, 3887, 289);
    loopNode (M, 2604, 256, InputForm::a, 2606);
    loopOutput (M, 2346, 2604, 256);
    loopNode (M, 973, 225, InputForm::a, 975);
    loopEnd (M, LoopEnd::E1, 743, 973, 225);
    gateInjectionAfterEnd (M, 3596, 743, 973, 225);
}

//==============================================================================
// Fast gates: two output chains read the tap block word two ticks old (M[9]) before
// anything else of the tick; then the input is conditioned and the block formed.

/// The three-stage output chains and the words they use.
struct FastGateChains
{
    OutputChain right, left;
};

constexpr FastGateChains chains35 { { 2298, { 31, 153, 273 } }, { 1835, { 42, 181, 233 } } };
constexpr FastGateChains chains37 { { 6298, { 31, 153, 273 } }, { 5835, { 42, 181, 233 } } };
constexpr FastGateChains chains36 { { 2298, { 21, 53, 173 } },  { 2045, { 32, 75, 133 } } };

constexpr int32_t block35[] = { -231, -412, -534, -761, -875, -1065, -1119, -1233, -1434, -1555, -1742, -1862, -2046,
                                -2149, -2256, -2443, -2579, -2721, -2873, -3036, -3121, -3267, -3451, -3569,
                                -3725, -3889, -4034, -4152, -4257, -4492, -4556 };
constexpr int32_t block37[] = { -11, -534, -761, -875, -1065, -1119, -1233, -1434, -1555, -1742, -1862, -2046,
                                -2149, -2256, -2443, -2579, -2721, -2873, -3036, -3121, -3267, -3451, -3569,
                                -3725, -3889, -4034, -4152, -4257, -4492, -4556 };
constexpr int32_t block36[] = { -163, -233, -412, -534, -761, -875, -1065, -1119, -1233, -1434, -1555, -1742, -1862,
                                -2046, -2149, -2256, -2443, -2579, -2721, -2873, -3036, -3121, -3267, -3451, -3569 };

// The late groups of 35, 37 and 39, oldest first, all on the second input line.
constexpr int32_t late1[] = { -8092, -8139, 8005, 7922, 7869, 7591, 7535, 7289 };
constexpr int32_t late2[] = { -6967, -7018, -7154, -7364, -7419, -7657, -7727, -7865 };
constexpr int32_t late3[] = { -5734, -5958, -6019, -6261, -6319, -6495, -6657, -6728 };
constexpr int32_t late4[] = { -4619, -4800, -4921, -5046, -5210, -5339, -5551, -5627 };

/// Output chains fed with 2H(M[9]) and closed at -9/4 (35, 37, 39).
template <const FastGateChains& c, typename Memory>
inline void fastGateOutputs (const Memory& M) noexcept
{
    closeNineQuartersInverted (M, rightWord, outputChain (M, c.right, 9, true));
    closeNineQuartersInverted (M, leftWord,  outputChain (M, c.left, 9, true));
}

/// Copy of the conditioned input 10 ticks down at nominal 3/8: M[1] <- H(~H(M[-10]));
/// M[-11] <- ~(H(~H(M[-10])) + H(M[1])).
template <typename Memory>
inline void threeEighthsCopy (const Memory& M) noexcept
{
    const auto s = storeWord (M, scratchWord, H (~H (M[-10])));
    M.store (-11, ~(H (~H (M[-10])) + H (s)));
}

/// The block of 35, 37, 39 with its late groups: four groups of eight taps summed oldest
/// first, each adding half the previous partial sum inverted, into a one-pole late word
/// that reaches the block one tick old; then the second input line (a one-pole at
/// `lineWord` with feedback -1/2 on the copy line 989 ticks down, stored inverted at M[-1001]).
template <int32_t lateWord, int32_t lineWord, typename Memory, typename Block>
inline void blockWithLateGroups (const Memory& M, const Block& block) noexcept
{
    const auto blockWord = tapBlock (M, block);
    auto p = firstGroup (M, late1);
    p = handOverGroup (M, late2, p);
    p = handOverGroup (M, late3, p);
    const auto previousLate = M[lateWord - 1];
    M.store (lateWord, halfTapSum (M, late4) + H (previousLate) + H (p));
    const auto s = storeWord (M, scratchWord, ~H (previousLate));
    M.store (diffusedWord, ~(H2 (blockWord) + H (s)));
    const auto previousLine = M[lineWord - 1];
    M.store (lineWord, ~(H (M[-1000]) + H (previousLine)));
    M.store (-1001, ~H2 (previousLine));
}

/// The input through a one-pole of DC gain 2 at M[-2]: y = xin/2 + 3y'/4.
template <typename Memory>
inline void inputPoleGainTwo (const Memory& M) noexcept
{
    const auto s = storeWord (M, scratchWord, H (M[-3]));
    M.store (-2, H (M[0]) + H (M[-3]) + H (s));
}

/// "Fast Gate 150 Msec": the input through a one-pole in place (y = xin/2 + y'/2).
template <typename Memory>
inline void fastGate35 (const Memory& M) noexcept
{
    fastGateOutputs<chains35> (M);
    M.store (0, H (M[0]) + H (M[-1]));
    threeEighthsCopy (M);
    blockWithLateGroups<1373, 1370> (M, block35);
}

/// "Fast Gate 175 Msec": 35 with a one-pole of DC gain 2 at M[-2] (y = xin/2 + 3y'/4),
/// so the copy 10 words down reads it 8 ticks old.
template <typename Memory>
inline void fastGate39 (const Memory& M) noexcept
{
    fastGateOutputs<chains35> (M);
    inputPoleGainTwo (M);
    threeEighthsCopy (M);
    blockWithLateGroups<1373, 1370> (M, block35);
}

/// "Fast Gate 200 Msec": 35 behind a 1500-tick pre-delay inverted twice, a one-pole in
/// place at M[-4], and a block that starts with this tick's copy.
template <typename Memory>
inline void fastGate37 (const Memory& M) noexcept
{
    fastGateOutputs<chains37> (M);
    M.store (5364, ~H2 (M[0]));
    M.store (-2, ~H2 (M[3864]));
    M.store (-4, H (M[-5]) + H (M[-4]));
    threeEighthsCopy (M);
    blockWithLateGroups<5373, 5370> (M, block37);
}

/// Output chains of 36 and 38: fed with H(M[9]), closed at 3/2.
template <typename Memory>
inline void shortGateOutputs (const Memory& M) noexcept
{
    closeThreeHalves (M, rightWord, outputChain (M, chains36.right, 9, false));
    closeThreeHalves (M, leftWord,  outputChain (M, chains36.left, 9, false));
}

/// "Fast Gate 75 Msec": a 1500-tick inverted pre-delay, a one-pole in place four words
/// down, a half-gain copy at M[-11] and one block of 25 taps; no late part.
template <typename Memory>
inline void fastGate36 (const Memory& M) noexcept
{
    M.store (1796, H2 (M[0]));
    M.store (-1, ~H2 (M[296]));
    shortGateOutputs (M);
    M.store (-5, H (M[-5]) + H (M[-6]));
    M.store (-11, H (M[-10]));
    tapBlock (M, block36);
}

/// "Fast Gate 100 Msec": 36 without the pre-delay, with the one-pole of 39 on the input.
template <typename Memory>
inline void fastGate38 (const Memory& M) noexcept
{
    shortGateOutputs (M);
    inputPoleGainTwo (M);
    M.store (-11, H (M[-10]));
    tapBlock (M, block36);
}

} // namespace

void Tarnwell2Programs::TW2B__dispatch_30_39 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const Memory M (s);
    M.store (0, xin);

    // Anything but 30-38 runs the group's last program; compared before subtracting so that
    // no index can overflow.
    const auto index = (program >= 30 && program <= 38) ? program - 30 : 9;

    switch (index)
    {
        case 0:  slowGate30 (M); break;
        case 1:  slowGateTwoLoops<false> (M, block31); break;
        case 2:  slowGate32 (M); break;
        case 3:  slowGate33 (M); break;
        case 4:  slowGateTwoLoops<true> (M, block33); break;
        case 5:  fastGate35 (M); break;
        case 6:  fastGate36 (M); break;
        case 7:  fastGate37 (M); break;
        case 8:  fastGate38 (M); break;
        default: fastGate39 (M); break;
    }

    finishTick (s, M, index == 7 ? H (M[-1001]) : H (M[65]));
}

} // namespace performer
