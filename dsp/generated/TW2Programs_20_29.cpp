#include "TW2Transpiled.h"

namespace performer
{

// Placeholder until this group's programs are written: the output words stay silent.
void Tarnwell2Programs::TW2B__dispatch_20_29 (TW2B_State& s, int32_t, int32_t) noexcept
{
    s.outputWordL = 0;
    s.outputWordR = 0;
}

} // namespace performer
