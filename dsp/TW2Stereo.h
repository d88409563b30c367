#pragma once

// The per-frame chain treats left and right identically, so it carries a stereo frame as one
// SIMD vector: lane 0 left, lane 1 right, lanes 2 and 3 unused (zero). Each lane goes
// through the same IEEE float operations in the same order as scalar code would, so the
// results are bit for bit those of a channel-by-channel loop, at half the instructions.

namespace performer
{

/// A stereo pair of floats in one vector register (lanes 2 and 3 unused).
typedef float StereoFloat __attribute__ ((vector_size (16)));

/// Makes a stereo vector from a left and a right sample.
inline StereoFloat stereo (float left, float right) noexcept      { return StereoFloat { left, right, 0.0f, 0.0f }; }

} // namespace performer
