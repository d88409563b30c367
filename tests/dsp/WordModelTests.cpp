/*
 * Checks the word helpers against fixed expected values and against identities over every word
 * from -32768 to 32767, then checks how Memory stores and indices wrap around the state's memory.
 */
#include <gtest/gtest.h>
#include "dsp/TW2WordModel.h"

using namespace performer::words;

TEST (WordModel, HalvingRule)
{
    struct Case { int32_t w, h, h2; };
    const Case cases[] = { { 5, 2, 4 }, { 4, 2, 4 }, { -1, 0, 0 }, { -2, 0, 0 }, { -3, -1, -2 },
                           { -4, -1, -2 }, { 32767, 16383, 32766 }, { -32768, -16383, -32766 } };

    for (auto c : cases)
    {
        EXPECT_EQ (H (c.w), c.h) << "H(" << c.w << ")";
        EXPECT_EQ (H2 (c.w), c.h2) << "2H(" << c.w << ")";
    }
}

TEST (WordModel, HalvingIdentitiesHoldForEveryWord)
{
    for (int32_t w = -32768; w <= 32767; ++w)
    {
        ASSERT_EQ (H (inv (w)), -H (w)) << w;
        ASSERT_EQ (word (inv (H (inv (w)))), H (w) - 1) << w;
        // 0xfffe keeps the low sixteen bits of w with bit 0 cleared, and negative words get 2
        // more; for w = -3 that is 65532 + 2 = 65534.
        ASSERT_EQ (word (H2 (w)), word ((w & 0xfffe) + (w < 0 ? 2 : 0))) << w;
    }
}

TEST (WordModel, StoresWrapToSixteenBitsAndIndicesWrapAroundMemory)
{
    static performer::TW2B_State s {};
    // With wp at 16380, index 10 is 16390, which wraps to memory[6] because indices wrap at 16384.
    s.wp = 16380;
    Memory M (s);
    M.store (10, 40000);
    EXPECT_EQ (s.memory[6], 40000 - 65536);
    EXPECT_EQ (M[10], 40000 - 65536);
    EXPECT_EQ (M[10 - 16384], M[10]);

    Memory MA (s, 300); // M_A[k] reads (wp - XA + k)
    // With XA = 300, MA[310] reads wp - 300 + 310, the same cell as M[10].
    EXPECT_EQ (MA[310], M[10]);
}
