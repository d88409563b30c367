#include "TW2Transpiled.h"
#include "TW2ReverbTables_10_19.h"

namespace performer
{

namespace
{
    using ProgramStores = void (*) (const words::Memory&, int32_t) noexcept;

    constexpr ProgramStores programs[]
    {
        reverb::tables::reverbStores<reverb::tables::program10>,
        reverb::tables::reverbStores<reverb::tables::program11>,
        reverb::tables::reverbStores<reverb::tables::program12>,
        reverb::tables::reverbStores<reverb::tables::program13>,
        reverb::tables::reverbStores<reverb::tables::program14>,
        reverb::tables::reverbStores<reverb::tables::program15>,
        reverb::tables::reverbStores<reverb::tables::program16>,
        reverb::tables::reverbStores<reverb::tables::program17>,
        reverb::tables::reverbStores<reverb::tables::program18>,
    };
}

void Tarnwell2Programs::TW2B__dispatch_10_19 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const words::Memory M (s);

    // The input word is common to the whole group, so it is stored before the program is
    // chosen; each program's own list starts with the same store, which changes nothing.
    M.store (0, xin);

    const auto index = static_cast<uint32_t> (program - 10);

    if (index < std::size (programs))
        programs[index] (M, xin);
    else
        reverb::tables::reverbStores<reverb::tables::program19> (M, xin);

    words::finishTick (s, M, words::H (M[65]));
}

} // namespace performer
