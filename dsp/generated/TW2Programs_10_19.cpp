/*
 * Runs one unit tick for any program from 10 to 19 by passing the state and input word to that
 * group's reverb tick.
 */
#include "TW2Transpiled.h"
#include "TW2ReverbTables_10_19.h"

namespace performer
{

void Tarnwell2Programs::TW2B__dispatch_10_19 (TW2B_State& s, int32_t program, int32_t xin) noexcept
{
    using namespace reverb::tables;

    // groupIndex is given the group's first program, 10, so it can select the matching table in
    // this list.
    reverbGroupTick<program10, program11, program12, program13, program14,
                    program15, program16, program17, program18, program19> (s, groupIndex (program, 10), xin);
}

} // namespace performer
