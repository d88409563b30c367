#include "TW2Transpiled.h"
#include "TW2ReverbTables_0_9.h"

namespace performer
{

namespace
{
    using namespace words;

    /// The word offsets of program 0's chain: c_j = -131 j (modulo the memory size),
    /// except c_109, which sits at 1405.
    constexpr auto defeatChain = []
    {
        std::array<int32_t, 125> c {};

        for (int32_t j = 0; j < 125; ++j)
            c[static_cast<std::size_t> (j)] = reverb::tables::wrapOffset (-131 * j);

        c[109] = 1405;
        return c;
    }();

    /// Program 0 "Defeat": a chain of halving inversions that settles every word at -1, so
    /// the output words are 0 until the chain's last word reaches them, then -1.
    void defeat (TW2B_State& s, int32_t) noexcept
    {
        const Memory M (s);

        // Each statement stores ~H of the word the one before it stored, so the chain's words
        // are carried on in a register. ~H maps -1 to itself and reaches it from any word
        // within 16 steps; from there on every store of the chain is -1, and those stores
        // need not wait on one another.
        auto w = word (~s.carry);
        M.store (0, w);
        std::size_t j = 1;

        for (; j < defeatChain.size() && w != -1; ++j)
        {
            w = word (~H (w));
            M.store (defeatChain[j], w);
        }

        for (; j < defeatChain.size(); ++j)
            M.store (defeatChain[j], -1);

        finishTick (s, M, H (M[140]));
    }

    using ProgramTick = void (*) (TW2B_State&, int32_t) noexcept;

    constexpr ProgramTick programs[]
    {
        defeat,
        reverb::tables::reverbTick<reverb::tables::program1>,
        reverb::tables::reverbTick<reverb::tables::program2>,
        reverb::tables::reverbTick<reverb::tables::program3>,
        reverb::tables::reverbTick<reverb::tables::program4>,
        reverb::tables::reverbTick<reverb::tables::program5>,
        reverb::tables::reverbTick<reverb::tables::program6>,
        reverb::tables::reverbTick<reverb::tables::program7>,
        reverb::tables::reverbTick<reverb::tables::program8>,
    };
}

void Tarnwell2Programs::TW2B__dispatch_0_9 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const auto index = static_cast<uint32_t> (program);

    if (index < std::size (programs))
        programs[index] (s, xin);
    else
        reverb::tables::reverbTick<reverb::tables::program9> (s, xin);
}

} // namespace performer
