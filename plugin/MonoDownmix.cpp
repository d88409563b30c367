/*
 * Sizes the mono path's two scratch channels before audio processing starts.
 */
#include "MonoDownmix.h"

namespace vesper::plugin
{

void MonoDownmix::prepare (uint32_t maxFrames)
{
    // A maxFrames of zero leaves both empty, so process writes silence.
    left.assign (maxFrames, 0.0f);
    right.assign (maxFrames, 0.0f);
}

} // namespace vesper::plugin
