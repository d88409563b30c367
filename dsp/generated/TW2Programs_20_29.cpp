#include "TW2Transpiled.h"
#include "TW2ReverbTables_20_29.h"

namespace performer
{

namespace
{
    /// One program's store list on its own memory window. Flattened so that the window is a
    /// local the optimiser can keep in registers: behind a reference it would have to reload
    /// the window's base after every store, in case the store had changed it.
    template <const reverb::tables::Reverb& program>
    [[gnu::flatten]] void runProgram (TW2B_State& s, int32_t xin) noexcept
    {
        const words::Memory M (s);
        reverb::tables::reverbStores<program> (M, xin);
    }

    using ProgramTick = void (*) (TW2B_State&, int32_t) noexcept;

    constexpr ProgramTick programs[]
    {
        runProgram<reverb::tables::program20>,
        runProgram<reverb::tables::program21>,
        runProgram<reverb::tables::program22>,
        runProgram<reverb::tables::program23>,
        runProgram<reverb::tables::program24>,
        runProgram<reverb::tables::program25>,
        runProgram<reverb::tables::program26>,
        runProgram<reverb::tables::program27>,
        runProgram<reverb::tables::program28>,
    };
}

void Tarnwell2Programs::TW2B__dispatch_20_29 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    // The input word is common to the whole group, so it is stored before the program is
    // chosen; each program's own list starts with the same store, which changes nothing.
    const words::Memory M (s);
    M.store (0, xin);

    const auto index = static_cast<uint32_t> (program - 20);

    if (index < std::size (programs))
        programs[index] (s, xin);
    else
        runProgram<reverb::tables::program29> (s, xin);

    words::finishTick (s, M, words::H (M[65]));
}

} // namespace performer
