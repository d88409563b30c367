#include "TW2Transpiled.h"
#include "TW2ReverbTables_10_19.h"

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
        runProgram<reverb::tables::program10>,
        runProgram<reverb::tables::program11>,
        runProgram<reverb::tables::program12>,
        runProgram<reverb::tables::program13>,
        runProgram<reverb::tables::program14>,
        runProgram<reverb::tables::program15>,
        runProgram<reverb::tables::program16>,
        runProgram<reverb::tables::program17>,
        runProgram<reverb::tables::program18>,
    };
}

void Tarnwell2Programs::TW2B__dispatch_10_19 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    // The input word is common to the whole group, so it is stored before the program is
    // chosen; each program's own list starts with the same store, which changes nothing.
    const words::Memory M (s);
    M.store (0, xin);

    const auto index = static_cast<uint32_t> (program - 10);

    if (index < std::size (programs))
        programs[index] (s, xin);
    else
        runProgram<reverb::tables::program19> (s, xin);

    words::finishTick (s, M, words::H (M[65]));
}

} // namespace performer
