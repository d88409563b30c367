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
}

void Tarnwell2Programs::TW2B__dispatch_0_9 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    using namespace reverb::tables;

    // Program 0 stores no input word, so unlike the other reverb groups the input store is
    // left to each program's own list.
    runGroupProgram<defeat, reverbTick<program1>, reverbTick<program2>, reverbTick<program3>, reverbTick<program4>,
                    reverbTick<program5>, reverbTick<program6>, reverbTick<program7>, reverbTick<program8>,
                    reverbTick<program9>> (s, groupIndex (program, 0), xin);
}

} // namespace performer
