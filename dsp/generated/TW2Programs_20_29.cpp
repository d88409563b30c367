#include "TW2Transpiled.h"
#include "TW2ReverbTables_20_29.h"

namespace performer
{

namespace
{
    using ProgramStores = void (*) (const words::Memory&, int32_t) noexcept;

    constexpr ProgramStores programs[]
    {
        reverb::tables::reverbStores<reverb::tables::program20>,
        reverb::tables::reverbStores<reverb::tables::program21>,
        reverb::tables::reverbStores<reverb::tables::program22>,
        reverb::tables::reverbStores<reverb::tables::program23>,
        reverb::tables::reverbStores<reverb::tables::program24>,
        reverb::tables::reverbStores<reverb::tables::program25>,
        reverb::tables::reverbStores<reverb::tables::program26>,
        reverb::tables::reverbStores<reverb::tables::program27>,
        reverb::tables::reverbStores<reverb::tables::program28>,
    };
}

void Tarnwell2Programs::TW2B__dispatch_20_29 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    const words::Memory M (s);

    // The input word is common to the whole group, so it is stored before the program is
    // chosen; each program's own list starts with the same store, which changes nothing.
    M.store (0, xin);

    const auto index = static_cast<uint32_t> (program - 20);

    if (index < std::size (programs))
        programs[index] (M, xin);
    else
        reverb::tables::reverbStores<reverb::tables::program29> (M, xin);

    words::finishTick (s, M, words::H (M[65]));
}

} // namespace performer
