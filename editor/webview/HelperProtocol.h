#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

/*
    The messages between the plug-in and its web-view helper program, over one Unix stream
    socket (the helper's "pipe"; it exits when the socket closes).

    Every message is one frame:

        frame    := u32 payloadSize, payload[payloadSize]      (payloadSize <= maxPayloadSize)
        payload  := u8 kind, u32 view, u32 request, u64 number, text first, text second
        text     := u32 size, bytes[size]                      (any bytes, not only UTF-8)

    All integers are little-endian. Which fields a kind uses is listed with the kinds; unused
    ones are zero or empty. Each side treats the other as outside input: a frame larger than
    maxPayloadSize, an unknown kind, or a payload whose text sizes do not add up exactly is a
    ProtocolError, after which the connection is dropped.
*/
namespace vesper::ui::helper
{

/// The largest payload either side sends or accepts.
static constexpr uint32_t maxPayloadSize = 64u * 1024u * 1024u;

enum class Kind : uint8_t
{
    // Plug-in to helper.
    createView          = 1,    // view; number = flags (the bits below); first = background colour
                                //   as eight hexadecimal digits AARRGGBB, or empty for the browser's own
    addInitScript       = 2,    // view; first = script run at the start of every page
    navigate            = 3,    // view; first = URL
    evaluate            = 4,    // view, request (0: no result wanted, none is sent); first = script
    resourceResponse    = 5,    // view, request; number = 1 if found; first = MIME type, second = bytes
    destroyView         = 6,    // view

    // Helper to plug-in.
    viewCreated         = 64,   // view; number = X11 window id (0 for a hidden view)
    resourceRequest     = 65,   // view, request; first = path
    pageMessage         = 66,   // view; first = the text the page posted
    evaluationResult    = 67,   // view, request; first = error text (empty on success), second = result JSON
    viewFailed          = 68    // view; first = reason
};

/// Bits of a createView message's number.
static constexpr uint64_t visibleFlag       = 1;
static constexpr uint64_t debugFlag         = 2;
static constexpr uint64_t transparentFlag   = 4;

/// One message, whatever its kind.
struct Message
{
    Kind kind = Kind::createView;
    uint32_t view = 0;
    uint32_t request = 0;
    uint64_t number = 0;
    std::string first, second;
};

/// The error thrown for a frame that breaks the format; what() is a fixed text.
struct ProtocolError  : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// Returns the frame of a message; throws ProtocolError if it would exceed maxPayloadSize.
std::string encodeFrame (const Message& message);

/// Collects bytes as they arrive and cuts them into messages.
class FrameReader
{
public:
    /// Appends received bytes.
    void append (const void* data, size_t size);
    /// Returns the next complete message, or nothing until more bytes arrive; throws ProtocolError.
    std::optional<Message> next();

private:
    std::string buffer;
    size_t readPosition = 0;
};

} // namespace vesper::ui::helper
