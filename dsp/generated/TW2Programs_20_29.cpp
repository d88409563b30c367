/*
 * Runs one tick of programs 20-29 by handing their ten reverb tables to a single shared group
 * tick.
 */
#include "TW2Transpiled.h"
#include "TW2ReverbTables_20_29.h"

namespace performer
{

void Tarnwell2Programs::TW2B__dispatch_20_29 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    using namespace reverb::tables;

    // The tables are listed in program order, 20 first; groupIndex (program, 20) chooses which of
    // them this tick runs.
    reverbGroupTick<program20, program21, program22, program23, program24,
                    program25, program26, program27, program28, program29> (s, groupIndex (program, 20), xin);
}

} // namespace performer
