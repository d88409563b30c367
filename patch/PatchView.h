#pragma once

#include "vesper/value.h"

#include <cstdint>

namespace vesper
{

/// Something that shows a patch and talks to it: the patch sends it server messages
/// ({"type": ..., "message": ...}) on the message thread.
class PatchView
{
public:
    virtual ~PatchView() = default;

    /// Receives one server message; message thread.
    virtual void sendMessage (const value::ValueView& message) = 0;

    /// The number the patch gave this view when it was attached; 0 until then.
    uint16_t viewNumber = 0;
};

} // namespace vesper
