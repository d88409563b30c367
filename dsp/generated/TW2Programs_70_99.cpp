#include "TW2Transpiled.h"

namespace performer
{

namespace
{
    using namespace words;

    // Single delays: the input word of d ticks ago on both channels.
    constexpr int32_t delayTicks[20] =
    {
        1172,   // 70 "35 Msec"
        1758,   // 71 "55 Msec"
        2344,   // 72 "75 Msec"
        3516,   // 73 "115 Msec"
        4688,   // 74 "140 Msec"
        4922,   // 75 "155 Msec"
        5156,   // 76 "160 Msec"
        5391,   // 77 "170 Msec"
        5625,   // 78 "175 Msec"
        5859,   // 79 "180 Msec"
        6094,   // 80 "185 Msec"
        6328,   // 81 "195 Msec"
        6563,   // 82 "205 Msec"
        6797,   // 83 "210 Msec"
        7031,   // 84 "220 Msec"
        7500,   // 85 "240 Msec"
        7969,   // 86 "250 Msec"
        9141,   // 87 "275 Msec"
        11719,  // 88 "375 Msec"
        14063,  // 89 "460 Msec"
    };

    // The read offset of the feedback delays' loop; the loop is stored at M[-4].
    constexpr int32_t regeneratedLoopRead[3] =
    {
        -5863,  // 97 "Regenerated Delay 2 Sec"
        7591,   // 98 "Regenerated Delay 3 Sec"
        4662,   // 99 "Regenerated Delay 4 Sec"
    };

    inline void singleDelay (const Memory& M, int32_t xin, int32_t d) noexcept
    {
        M.store (0, xin);
        M.store (3, H2 (M[-d]));
        M.store (5, H2 (M[-d]));
    }

    // "2 Tap Ambient"
    inline void twoTapAmbient (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (330, inv (H (M[289]) + H (M[679]) + H2 (M[-7853])));
        M.store (287, inv (H (M[92]) + H2 (M[289]) + H (M[330])));
        M.store (90, inv (H (M[27]) + H2 (M[92]) + H (M[287])));
        M.store (5, inv (H (M[90]) + H2 (M[27])));
        M.store (677, inv (H (M[628]) + H (M[679]) + H2 (M[-7853])));
        M.store (626, inv (H (M[512]) + H2 (M[628]) + H (M[677])));
        M.store (510, inv (H (M[332]) + H2 (M[512]) + H (M[626])));
        M.store (3, inv (H (M[510]) + H2 (M[332])));
    }

    // "3 Tap Pan": M[1] is scratch for scaling each tap sum by about -0.66.
    inline void threeTapPan (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (5, H2 (M[-5460]) + H (M[6]));
        M.store (1, invH (H (H (M[5])) - 1));
        const auto gL = H (M[5]) + H (M[1]);
        M.store (5, inv (gL + H (gL)));
        M.store (3, H2 (M[5465]) + H (M[6]));
        M.store (1, invH (H (H (M[3])) - 1));
        const auto gR = H (M[3]) + H (M[1]);
        M.store (3, inv (gR + H (gR)));
    }

    // "Multitap": each line adds half of the previous partial sum held in M[1].
    inline void multitap (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (1, inv (H (M[2569]) + H (M[2427]) + H (M[2429]) + H (M[2416]) + H (M[2386])));
        M.store (1, inv (H (M[2708]) + H (M[2628]) + H (M[2635]) + H (M[2565]) + H (M[1])));
        M.store (1, inv (H (M[1]) + H (M[2832]) + H (M[3065]) + H (M[3199]) + H (M[3457]) + H (M[3728])));
        M.store (1, inv (H (M[1]) + H (M[4046]) + H (M[4465]) + H (M[5023]) + H (M[5701])));
        M.store (1, inv (H (M[1]) + H (M[6549]) + H (M[7609])));
        M.store (1, inv (H (M[-5194]) + H (M[1]) + H (M[6934])));
        M.store (3, inv (H (M[-2724]) + H (M[-4501]) + H (M[-781]) + H (M[1])));
        M.store (1, inv (H (M[2398]) + H (M[2412]) + H (M[2465]) + H (M[2466]) + H (M[2530]) + H (M[2577])));
        M.store (1, inv (H (M[2865]) + H (M[2765]) + H (M[2657]) + H (M[1])));
        M.store (1, inv (H (M[3313]) + H (M[3095]) + H (M[2927]) + H (M[1])));
        M.store (1, inv (H (M[4813]) + H (M[4368]) + H (M[3935]) + H (M[3657]) + H (M[1])));
        M.store (1, inv (H (M[7471]) + H (M[7239]) + H (M[6224]) + H (M[5403]) + H (M[1])));
        M.store (1, inv (H (M[-4048]) + H (M[-6873]) + H (M[1])));
        M.store (5, inv (H (M[-1121]) + H (M[-3041]) + H (M[1])));
    }

    // "Multitap Reverse Pan": the outputs come first, from the tap networks' ends (M[10] and
    // M[12]) of the previous tick, which read as M[9] and M[11] now.
    inline void multitapReversePan (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (2298, inv (H (M[2231]) + H (M[11])));
        M.store (2229, inv (H (M[2108]) + H (M[2298]) + H2 (M[2231])));
        M.store (3, inv (H (M[2229]) + H2 (M[2384]) + H2 (M[2108])));
        M.store (1931, inv (H (M[1886]) + H (M[9])));
        M.store (1884, inv (H (M[1786]) + H (M[1931]) + H2 (M[1886])));
        M.store (5, inv (H (M[1884]) + H2 (M[1786])));
        M.store (1, inv (H (M[-1065]) + H (M[-1233]) + H (M[-1555]) + H (M[-1862]) + H (M[-2443]) + H (M[-2721]) + H (M[-3569])));
        M.store (1, inv (H (M[-2579]) + H (M[-2873]) + H (M[-3451]) + H (M[-3725]) + H (M[-3889]) + H (M[1]) + H (M[3272])));
        M.store (1, inv (H (M[-4152]) + H (M[-4492]) + H (M[-5235]) + H (M[-5534]) + H (M[-6035]) + H (M[1]) + H (M[4039])
                         + H (M[5273])));
        M.store (1, inv (H (M[-5034]) + H (M[-5421]) + H (M[-5759]) + H (M[-6534]) + H (M[1]) + H (M[3603]) + H (M[6173])
                         + H (M[7261])));
        M.store (10, inv (H (M[-6859]) + H (M[-7126]) + H (M[-7736]) + H (M[-8146]) + H (M[1]) + H (M[7169]) + H (M[7819])));
        // A fresh sum: the partial sum in M[1] is dropped here.
        M.store (1, inv (H (M[-5034]) + H (M[-5421]) + H (M[-5759]) + H (M[-5837]) + H (M[-6159]) + H (M[-6446])
                         + H (M[-6534]) + H (M[-6782]) + H (M[-6859]) + H (M[-7039]) + H (M[-7126]) + H (M[-7221])
                         + H (M[-7534]) + H (M[-7736]) + H (M[-7891]) + H (M[-8146]) + H (M[7169]) + H (M[7819])
                         + H (M[8106])));
        M.store (1, inv (H (M[-7439]) + H (M[-8034]) + H (M[1]) + H (M[4310]) + H (M[4669]) + H (M[5199]) + H (M[5361])
                         + H (M[5650]) + H (M[5806]) + H (M[6099]) + H (M[6274]) + H (M[6338]) + H (M[6517])
                         + H (M[6619]) + H (M[6871]) + H (M[6935]) + H (M[7213]) + H (M[7372]) + H (M[7499])
                         + H (M[7684]) + H (M[7937])));
        M.store (12, inv (H (M[1]) + H (M[2850]) + H (M[3006]) + H (M[3167]) + H (M[3338]) + H (M[3569]) + H (M[3638])
                          + H (M[3868]) + H (M[3969]) + H (M[4105]) + H (M[4272]) + H (M[4537]) + H (M[4838])
                          + H (M[4905]) + H (M[5130]) + H (M[5569]) + H (M[5956])));
    }

    // "Thickener/Frozen Flange": the chain is fed back through the previous tick's left
    // output word (M[4]), and the left output is the inverted right one.
    inline void thickener (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (-3, inv (H2 (M[-1]) + H (M[4]) + H (M[-37])));
        M.store (-39, inv (H (M[-84]) + H2 (M[-37]) + H (M[-3])));
        M.store (-86, inv (H (M[-153]) + H2 (M[-84]) + H (M[-39])));
        M.store (-155, inv (H (M[-244]) + H2 (M[-153]) + H (M[-86])));
        M.store (-246, inv (H (M[-347]) + H2 (M[-244]) + H (M[-155])));
        M.store (-349, inv (H (M[-469]) + H2 (M[-347]) + H (M[-246])));
        M.store (3, inv (H (M[-349]) + H2 (M[-469])));
        M.store (5, inv (H2 (M[3])));
    }

    // "Stereo Generation"
    inline void stereoGeneration (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (3, H2 (M[-150]));
        M.store (5, H2 (M[-300]));
    }

    // "Stereo Generation Wide": the outputs are formed first, from the chain ends that the
    // previous tick stored.
    inline void stereoGenerationWide (const Memory& M, int32_t xin) noexcept
    {
        M.store (0, xin);
        M.store (1, invH (M[-2124]));
        M.store (3, inv (H (M[1]) + H2 (M[-2121])));
        M.store (1, invH (M[-2121]));
        M.store (5, inv (H (M[1]) + H2 (M[-2124])));
        M.store (-295, inv (H3 (M[-3]) + H (M[-310])));
        M.store (-312, inv (H (M[-334]) + H2 (M[-310]) + H (M[-295])));
        M.store (-336, inv (H (M[-365]) + H2 (M[-334]) + H (M[-312])));
        M.store (-367, inv (H (M[-412]) + H2 (M[-365]) + H (M[-336])));
        M.store (-414, inv (H (M[-475]) + H2 (M[-412]) + H (M[-367])));
        M.store (-1387, inv (H (M[-1492]) + H2 (M[-475]) + H (M[-414])));
        M.store (-1494, inv (H (M[-1643]) + H2 (M[-1492]) + H (M[-1387])));
        M.store (-1645, inv (H (M[-1858]) + H2 (M[-1643]) + H (M[-1494])));
        M.store (-1860, inv (H (M[-2118]) + H2 (M[-1858]) + H (M[-1645])));
        M.store (-2120, inv (H (M[-1860]) + H2 (M[-2118])));
        M.store (-1174, inv (H3 (M[-3]) + H (M[-1191])));
        M.store (-1193, inv (H (M[-1218]) + H2 (M[-1191]) + H (M[-1174])));
        M.store (-1220, inv (H (M[-1255]) + H2 (M[-1218]) + H (M[-1193])));
        M.store (-1257, inv (H (M[-1309]) + H2 (M[-1255]) + H (M[-1220])));
        M.store (-1311, inv (H (M[-1385]) + H2 (M[-1309]) + H (M[-1257])));
        M.store (-477, inv (H (M[-565]) + H2 (M[-1385]) + H (M[-1311])));
        M.store (-567, inv (H (M[-690]) + H2 (M[-565]) + H (M[-477])));
        M.store (-692, inv (H (M[-866]) + H2 (M[-690]) + H (M[-567])));
        M.store (-868, inv (H (M[-1172]) + H2 (M[-866]) + H (M[-692])));
        M.store (-2123, inv (H (M[-868]) + H2 (M[-1172])));
    }

    // "Regenerated Delay": a loop through M[-4] fed back at one half; the input joins it two
    // ticks late and both channels carry the inverted loop word.
    inline void regeneratedDelay (const Memory& M, int32_t xin, int32_t t) noexcept
    {
        M.store (0, xin);
        M.store (3, inv (H2 (M[t])));
        M.store (5, inv (H2 (M[t])));
        M.store (-4, H2 (M[-2]) + H (M[t]));
    }
}

void Tarnwell2Programs::TW2B__delay_70_99 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const Memory M (s);

    switch (program)
    {
        case 90:  twoTapAmbient (M, xin); break;
        case 91:  threeTapPan (M, xin); break;
        case 92:  multitap (M, xin); break;
        case 93:  multitapReversePan (M, xin); break;
        case 94:  thickener (M, xin); break;
        case 95:  stereoGeneration (M, xin); break;
        case 96:  stereoGenerationWide (M, xin); break;
        case 97:
        case 98:
        case 99:  regeneratedDelay (M, xin, regeneratedLoopRead[program - 97]); break;
        default:  singleDelay (M, xin, delayTicks[static_cast<uint32_t> (program - 70) % 20u]); break;
    }

    finishTick (s, M, H (M[65]));
}

} // namespace performer
