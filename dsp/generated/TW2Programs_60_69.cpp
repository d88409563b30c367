#include "TW2Transpiled.h"
#include "TW2TapNetwork.h"

namespace performer
{

namespace
{
    using tapnetwork::OutputLine;

    struct ChorusProgram
    {
        OutputLine line;    // right M[3] <- H(first) + H(second), as side A reads it
        bool shifted;       // runs the network one tick further back
    };

    // 60-65 read the network as the flanges do, from 5/8 of a tick beyond tap 107 up to
    // tap 108; 66-69 move the whole network one tick back, so their tap -108 is the same
    // point in time as the unshifted network's tap -107 a tick later.
    constexpr ChorusProgram choruses[10] =
    {
        { { 8006, 8006 }, false },  // 60 "Light Chorus 1"
        { { 8007, 8006 }, false },  // 61 "Light Chorus 2"
        { { 8007, 8007 }, false },  // 62 "Medium Chorus 1"
        { { 8008, 8007 }, false },  // 63 "Medium Chorus 2"
        { { 8008, 8008 }, false },  // 64 "Medium Chorus 3"
        { { -108, 8008 }, false },  // 65 "Deep Chorus 1"
        { { -108, -108 }, true },   // 66 "Deep Chorus 2"
        { { 8001, -108 }, true },   // 67 "Deep Chorus 3"
        { { -108, -108 }, true },   // 68 "Fast Chorus 1"
        { { -108, -108 }, true },   // 69 "Fast Chorus 2"
    };
}

void Tarnwell2Programs::TW2B__dispatch_60_69 (TW2B_State& s, int32_t program, int32_t xin, int32_t XA, int32_t XB) noexcept
{
    const auto& chorus = choruses[static_cast<uint32_t> (program - 60) % 10u];

    if (chorus.shifted)
        tapnetwork::tick<-1> (s, xin, XA, XB, chorus.line);
    else
        tapnetwork::tick<0> (s, xin, XA, XB, chorus.line);
}

} // namespace performer
