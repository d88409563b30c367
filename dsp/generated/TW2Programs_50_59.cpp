#include "TW2Transpiled.h"
#include "TW2TapNetwork.h"

namespace performer
{

namespace
{
    using tapnetwork::OutputLine;

    // The output line of each flange, as side A reads it: right M[3] <- H(first) + H(second).
    // Tap -107 is the plain delayed input; scratch word 8001 + n lies n/8 of a tick later, so
    // each program adds its own sixteenths of a tick to the swept delay (0/16 .. 9/16).
    constexpr OutputLine flangeLines[10] =
    {
        { -107, -107 },   // 50 "Triggered Flange"
        { 8002, -107 },   // 51 "Flange Pan 1"
        { 8002, 8002 },   // 52 "Flange Pan 2"
        { 8003, 8002 },   // 53 "Triggered Flange 2"
        { 8003, 8003 },   // 54 "Flange Pan 3"
        { 8004, 8003 },   // 55 "Flange Pan 4"
        { 8004, 8004 },   // 56 "Flange Pan 5"
        { 8005, 8004 },   // 57 "Triggered Flange 3"
        { 8005, 8005 },   // 58 "Flange Pan 6"
        { 8006, 8005 },   // 59 "Flange Pan 7"
    };
}

void Tarnwell2Programs::TW2B__flange_50_59 (TW2B_State& s, int32_t program, int32_t xin, int32_t XA, int32_t XB) noexcept
{
    tapnetwork::tick<0> (s, xin, XA, XB, flangeLines[static_cast<uint32_t> (program - 50) % 10u]);
}

} // namespace performer
