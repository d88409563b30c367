#pragma once

#include "../TW2WordModel.h"

// The unit's program code: one routine per group of ten programs. Each runs one tick of
// the selected program's store list on the unit state, then writes the output words
// (L = M[5], R = M[3]) and the carry. The unit core advances wp afterwards.
//
// Each group lives in its own source file (TW2Programs_<first>_<last>.cpp).

namespace performer
{

/// The program routines. performer::Tarnwell2 derives from this, so they are its members.
struct Tarnwell2Programs
{
    /// Program 0 "Defeat" and the reverbs 1-9.
    static void TW2B__dispatch_0_9 (TW2B_State&, int32_t program, int32_t xin) noexcept;
    /// Reverbs 10-19.
    static void TW2B__dispatch_10_19 (TW2B_State&, int32_t program, int32_t xin) noexcept;
    /// Reverbs 20-29.
    static void TW2B__dispatch_20_29 (TW2B_State&, int32_t program, int32_t xin) noexcept;
    /// Gated reverbs 30-39.
    static void TW2B__dispatch_30_39 (TW2B_State&, int32_t program, int32_t xin) noexcept;
    /// Reverse and bloom programs 40-49.
    static void TW2B__dispatch_40_49 (TW2B_State&, int32_t program, int32_t xin) noexcept;
    /// Flanges 50-59, on the triangle LFO offsets XA and XB.
    static void TW2B__flange_50_59 (TW2B_State&, int32_t program, int32_t xin, int32_t XA, int32_t XB) noexcept;
    /// Choruses 60-69, on the quadrature LFO offsets XA and XB.
    static void TW2B__dispatch_60_69 (TW2B_State&, int32_t program, int32_t xin, int32_t XA, int32_t XB) noexcept;
    /// Delays, multi-taps and special programs 70-99.
    static void TW2B__delay_70_99 (TW2B_State&, int32_t program, int32_t xin) noexcept;
};

} // namespace performer
