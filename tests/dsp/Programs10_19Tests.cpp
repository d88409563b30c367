#include "UnitTickDriver.h"
#include "ReverbProbe.h"
#include "dsp/generated/TW2ReverbTables_10_19.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace
{
    using performer::TW2B_State;
    using reverb_probe::Noise;
    namespace tables = performer::reverb::tables;

    /// Programs 17 and 18 written out statement by statement, exactly as published: the
    /// reference the table-built programs are compared against word for word.
    namespace published
    {
        using namespace performer::words;

    /// One tick of program 17 "Large Bright 1.6 Sec" from its full store list.
    inline void program17 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (M[-3258]) + H (M[-7358]) + H (M[5429]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (M[-3258]) + H (M[-6657]) + H (M[6361]));
        M.store (5, M[1] + H (M[1]));
        M.store (-459, ~(H (M[-457]) + H (M[-780])));
        M.store (-782, ~(H (M[-459]) + H2 (M[-780]) + H (M[-1213])));
        M.store (-1215, ~(H (M[-782]) + H2 (M[-1213]) + H (M[-1883])));
        M.store (-1885, ~(H (M[-1215]) + H2 (M[-1883]) + H (M[-2693])));
        M.store (-2695, ~(H (M[-1885]) + H2 (M[-2693]) + H (M[-2899])));
        M.store (-2901, ~(H (M[-2695]) + H2 (M[-2899]) + H (M[-3045])));
        M.store (1, H (H (M[-2901]) + H2 (M[-3045])) + H (M[-2901]) + H2 (M[-3045]));
        M.store (11, M[1] + H (M[1]));
        M.store (1, H (M[-4771]));
        M.store (-4773, ~(M[1] + H (M[1]) + H (M[-5965])));
        M.store (-5967, H (M[-4773]) + H2 (M[-5965]));
        M.store (1, ~H (~H (M[7907])));
        M.store (7905, ~(H (M[1]) + H (M[7907]) + H (M[6834])));
        M.store (6832, H (M[7905]) + H2 (M[6834]));
        M.store (1, ~H (~H (M[4975])));
        M.store (4973, ~(H (M[1]) + H (M[4975]) + H (M[3761])));
        M.store (3756, H (M[4973]) + H2 (M[3761]) + H (M[3755]));
        M.store (-3047, H2 (M[11]) + H (M[3756]));

        finishTick (s, M, H (M[65]));
    }

    /// One tick of program 18 "Large Dark 1.7 Sec" from its full store list.
    inline void program18 (performer::TW2B_State& s, int32_t xin)
    {
        Memory M (s);

        M.store (0, xin);
        M.store (1, H (M[-2802]) + H (M[-7102]) + H (M[5385]));
        M.store (3, M[1] + H (M[1]));
        M.store (1, H (M[-3692]) + H (M[-6401]) + H (M[6317]));
        M.store (5, M[1] + H (M[1]));
        M.store (3415, H (M[-1]) + H (M[3414]));
        M.store (-3, ~(H (M[3415]) + H (M[-324])));
        M.store (-326, ~(H (M[-3]) + H2 (M[-324]) + H (M[-757])));
        M.store (-759, ~(H (M[-326]) + H2 (M[-757]) + H (M[-1427])));
        M.store (-1429, ~(H (M[-759]) + H2 (M[-1427]) + H (M[-2237])));
        M.store (-2239, ~(H (M[-1429]) + H2 (M[-2237]) + H (M[-2443])));
        M.store (-2445, ~(H (M[-2239]) + H2 (M[-2443]) + H (M[-2589])));
        M.store (1, H (H (M[-2445]) + H2 (M[-2589])) + H (M[-2445]) + H2 (M[-2589]));
        M.store (11, M[1] + H (M[1]));
        M.store (1, H (M[-4315]));
        M.store (-4317, ~(M[1] + H (M[1]) + H (M[-5709])));
        M.store (-5711, H (M[-4317]) + H2 (M[-5709]));
        M.store (1, ~H (~H (M[8163])));
        M.store (8161, ~(H (M[1]) + H (M[8163]) + H (M[6790])));
        M.store (6788, H (M[8161]) + H2 (M[6790]));
        M.store (1, ~H (~H (M[4931])));
        M.store (4929, ~(H (M[1]) + H (M[4931]) + H (M[3417])));
        M.store (3412, H (M[4929]) + H2 (M[3417]) + H (M[3411]));
        M.store (-2591, H2 (M[11]) + H (M[3412]));

        finishTick (s, M, H (M[65]));
    }
    }

    /// Runs one tick of the 10-19 group the way the unit core does and returns {L, R}.
    std::pair<int32_t, int32_t> dispatchTick (TW2B_State& s, int32_t program, int32_t xin)
    {
        performer::Tarnwell2Programs::TW2B__dispatch_10_19 (s, program, xin);
        s.wp = (s.wp + 1) & performer::unitMemoryMask;
        return { s.outputWordL, s.outputWordR };
    }
}

//==============================================================================
TEST (Programs10_19, ReverbsAreSilentOnSilence)
{
    for (int program = 10; program <= 19; ++program)
    {
        UnitTickDriver d (program);

        for (int t = 0; t < 20000; ++t)
        {
            const auto [L, R] = d.tick (0);
            ASSERT_TRUE (L == 0 && R == 0) << "program " << program << ", xin 0 on every tick, tick " << t << ": L " << L << ", R " << R;
        }
    }
}

TEST (Programs10_19, FirstOutputAfterAnImpulseArrivesWhereTheTapsSay)
{
    struct Case { int program; bool left; int tick; std::optional<int32_t> value; };

    const Case cases[]
    {
        { 10, false, 121, {} },  { 10, true, 130, {} },
        { 11, false, 121, {} },  { 11, true, 130, {} },
        { 12, false, 488, 405 }, { 12, true, 821, {} },
        { 13, false, 488, 405 }, { 13, true, 488, {} },
        { 14, false, 122, {} },  { 14, true, 131, {} },
        { 15, false, 370, {} },  { 15, true, 130, {} },
        { 16, false, 121, {} },  { 16, true, 130, {} },
        { 17, false, 668, 51 },  { 17, true, 668, 51 },
        { 18, false, 212, 24 },  { 18, true, 1102, 24 },
        { 19, false, 511, 3070 }, { 19, true, 178, 3070 },
    };

    for (const auto& c : cases)
    {
        const auto [tick, value] = UnitTickDriver::firstNonZero (c.program, c.left, 4095);
        const auto where = "program " + std::to_string (c.program) + (c.left ? " L" : " R") + ", xin 4095 then 0";

        EXPECT_EQ (tick, c.tick) << where << ": first non-zero word " << value << " at tick " << tick;

        if (c.value)
        {
            EXPECT_EQ (value, *c.value) << where << ": first non-zero word at tick " << tick;
        }
    }
}

TEST (Programs10_19, AWordPlacedInALoopComesBackAfterTheLoopLength)
{
    using reverb_probe::loopTicks;
    struct Case { int program; int loop; int (*ticks) (int, int); int expected; };

    const Case cases[]
    {
        { 10, 1, loopTicks<tables::program10>, 3482 }, { 10, 2, loopTicks<tables::program10>, 3735 },
        { 11, 1, loopTicks<tables::program11>, 3482 }, { 11, 2, loopTicks<tables::program11>, 3735 },
        { 12, 1, loopTicks<tables::program12>, 7164 },
        { 13, 1, loopTicks<tables::program13>, 6064 },
        { 14, 1, loopTicks<tables::program14>, 3446 }, { 14, 2, loopTicks<tables::program14>, 3735 },
        { 15, 1, loopTicks<tables::program15>, 3846 }, { 15, 2, loopTicks<tables::program15>, 3835 },
        { 16, 1, loopTicks<tables::program16>, 3446 }, { 16, 2, loopTicks<tables::program16>, 3735 },
        { 17, 1, loopTicks<tables::program17>, 6091 },
        { 18, 1, loopTicks<tables::program18>, 6091 },
        { 19, 1, loopTicks<tables::program19>, 3027 }, { 19, 2, loopTicks<tables::program19>, 2629 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (c.ticks (c.loop, 20000), c.expected) << "program " << c.program << " loop " << c.loop << ": a word marked in its injection word";
}

TEST (Programs10_19, EachReverbStoresAndReadsAsManyWordsAsItsTableSays)
{
    using reverb_probe::storesAndReads;
    struct Case { int program; std::pair<int, int> (*count)(); int stores, reads; };

    // Program 11 is sometimes counted at 44 stores, but its elements make 43: its loops
    // (forms c, c, d, d, loop end E1, DC gain 225/1024), its 38 words read and the diffuser
    // (c = 1) it shares with programs 10, 14, 15 and 16 leave no room for a 44th.
    const Case cases[]
    {
        { 10, storesAndReads<tables::program10>, 41, 36 },
        { 11, storesAndReads<tables::program11>, 43, 38 },
        { 12, storesAndReads<tables::program12>, 43, 43 },
        { 13, storesAndReads<tables::program13>, 43, 41 },
        { 14, storesAndReads<tables::program14>, 42, 37 },
        { 15, storesAndReads<tables::program15>, 43, 38 },
        { 16, storesAndReads<tables::program16>, 41, 36 },
        { 17, storesAndReads<tables::program17>, 23, 19 },
        { 18, storesAndReads<tables::program18>, 24, 21 },
        { 19, storesAndReads<tables::program19>, 34, 24 },
    };

    for (const auto& c : cases)
    {
        const auto [stores, reads] = c.count();
        EXPECT_EQ (stores, c.stores) << "program " << c.program << ": " << stores << " stores, " << reads << " delay-line words read";
        EXPECT_EQ (reads, c.reads) << "program " << c.program << ": " << stores << " stores, " << reads << " delay-line words read";
    }
}

//==============================================================================
namespace
{
    constexpr auto program17Packed = tables::withPackedLayout (tables::program17);
    constexpr auto program18Packed = tables::withPackedLayout (tables::program18);

    using Tick = void (*) (TW2B_State&, int32_t);

    void dispatched17 (TW2B_State& s, int32_t xin)  { performer::Tarnwell2Programs::TW2B__dispatch_10_19 (s, 17, xin); }
    void dispatched18 (TW2B_State& s, int32_t xin)  { performer::Tarnwell2Programs::TW2B__dispatch_10_19 (s, 18, xin); }
    void packed17 (TW2B_State& s, int32_t xin)      { tables::reverbTick<program17Packed> (s, xin); }
    void packed18 (TW2B_State& s, int32_t xin)      { tables::reverbTick<program18Packed> (s, xin); }
}

TEST (Programs10_19, TableBuiltProgramsMatchTheFullStoreListsWordForWord)
{
    struct Case { const char* name; Tick built, reference; bool sameLayout; };

    const Case cases[]
    {
        { "program 17 from its tables", dispatched17, published::program17, true },
        { "program 18 from its tables", dispatched18, published::program18, true },
        { "program 17 from its tables, packed layout", packed17, published::program17, false },
        { "program 18 from its tables, packed layout", packed18, published::program18, false },
    };

    for (const auto& c : cases)
    {
        auto built = std::make_unique<TW2B_State>();
        auto reference = std::make_unique<TW2B_State>();
        Noise noise { 2024 };

        for (int t = 0; t < 40000; ++t)
        {
            // Noise, silence and alternating full scale in turn, so that the loops ring out
            // and the words wrap around and halve at both ends of their range.
            const auto phase = (t / 4000) % 3;
            const auto xin = phase == 0 ? noise.next() : phase == 1 ? 0 : (t % 2 == 0 ? 4095 : -4096);

            c.built (*built, xin);
            c.reference (*reference, xin);

            ASSERT_EQ (built->outputWordL, reference->outputWordL) << c.name << ", tick " << t << ", xin " << xin;
            ASSERT_EQ (built->outputWordR, reference->outputWordR) << c.name << ", tick " << t << ", xin " << xin;

            built->wp = (built->wp + 1) & performer::unitMemoryMask;
            reference->wp = (reference->wp + 1) & performer::unitMemoryMask;
        }

        if (c.sameLayout)
        {
            EXPECT_EQ (built->carry, reference->carry) << c.name << ": carry after 40000 ticks";

            for (int i = 0; i < performer::unitMemorySize; ++i)
                ASSERT_EQ (built->memory[i], reference->memory[i]) << c.name << ": memory cell " << i << " after 40000 ticks";
        }
    }
}

TEST (Programs10_19, IndicesOutsideZeroToEightRunProgram19)
{
    for (int program : { 19, 9, 20, 99, -1, -2147483647 - 1 })
    {
        auto s = std::make_unique<TW2B_State>();
        UnitTickDriver nineteen (19);
        Noise noise { 19 };

        for (int t = 0; t < 3000; ++t)
        {
            const auto xin = t < 100 ? 4095 : noise.next();
            const auto got = dispatchTick (*s, program, xin);
            const auto expected = nineteen.tick (xin);
            ASSERT_EQ (got, expected) << "program index " << program << ", tick " << t << ", xin " << xin;
        }
    }
}
