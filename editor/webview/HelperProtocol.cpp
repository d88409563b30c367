/*
 * Turns Message values into length-prefixed little-endian frames and cuts a received byte stream
 * back into messages. encodeFrame builds a whole frame in one pass, while FrameReader::append
 * stores incoming bytes and each next call decodes at most one complete frame starting at
 * readPosition. readPosition moves only after a payload has fully parsed, so a frame cut short
 * stays buffered until more bytes arrive.
 */
#include "HelperProtocol.h"

#include <cstring>

namespace vesper::ui::helper
{

namespace
{
    // The kind byte, view, request and number, plus the two u32 text sizes: 25 bytes, the smallest
    // valid payload.
    constexpr size_t fixedPayloadSize = 1 + 4 + 4 + 8 + 4 + 4;

    // Writes the low numBytes bytes of value, least significant first; higher bytes are dropped,
    // so each value must fit in numBytes.
    void appendInteger (std::string& out, uint64_t value, size_t numBytes)
    {
        for (size_t i = 0; i < numBytes; ++i)
            out.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));
    }

    uint64_t readInteger (const char* data, size_t numBytes)
    {
        uint64_t value = 0;

        for (size_t i = 0; i < numBytes; ++i)
            value |= static_cast<uint64_t> (static_cast<uint8_t> (data[i])) << (8 * i);

        return value;
    }

    bool isKnownKind (uint8_t kind)
    {
        // Accepts only bytes 1 to 6 and 64 to 68; any byte between or beyond these ranges is
        // unknown.
        return (kind >= static_cast<uint8_t> (Kind::createView) && kind <= static_cast<uint8_t> (Kind::destroyView))
            || (kind >= static_cast<uint8_t> (Kind::viewCreated) && kind <= static_cast<uint8_t> (Kind::viewFailed));
    }
}

std::string encodeFrame (const Message& message)
{
    auto payloadSize = fixedPayloadSize + message.first.size() + message.second.size();

    if (payloadSize > maxPayloadSize)
        throw ProtocolError ("Message too large for the web view helper");

    std::string frame;
    frame.reserve (4 + payloadSize);
    appendInteger (frame, payloadSize, 4);
    appendInteger (frame, static_cast<uint8_t> (message.kind), 1);
    appendInteger (frame, message.view, 4);
    appendInteger (frame, message.request, 4);
    appendInteger (frame, message.number, 8);
    appendInteger (frame, message.first.size(), 4);
    frame += message.first;
    appendInteger (frame, message.second.size(), 4);
    frame += message.second;
    return frame;
}

void FrameReader::append (const void* data, size_t size)
{
    // Drop what has been consumed before the buffer grows again.
    if (readPosition > 0 && readPosition == buffer.size())
    {
        buffer.clear();
        readPosition = 0;
    }
    else if (readPosition > 65536)
    {
        // Unread bytes are moved to the front only after more than 64 KiB have been consumed, so a
        // partly read buffer is not copied on every append.
        buffer.erase (0, readPosition);
        readPosition = 0;
    }

    buffer.append (static_cast<const char*> (data), size);
}

std::optional<Message> FrameReader::next()
{
    auto available = buffer.size() - readPosition;

    if (available < 4)
        return {};

    const char* frame = buffer.data() + readPosition;
    auto payloadSize = readInteger (frame, 4);

    // Checked before waiting for the rest, so a hostile length cannot make us buffer gigabytes.
    if (payloadSize > maxPayloadSize)
        throw ProtocolError ("Web view helper frame too large");

    if (payloadSize < fixedPayloadSize)
        throw ProtocolError ("Malformed web view helper frame");

    // For example, a payloadSize of 30 with only 20 bytes after the length returns nothing and
    // leaves readPosition unchanged.
    if (available - 4 < payloadSize)
        return {};

    const char* p = frame + 4;
    const char* end = p + payloadSize;

    Message m;
    auto kind = static_cast<uint8_t> (*p);

    if (! isKnownKind (kind))
        throw ProtocolError ("Malformed web view helper frame");

    m.kind = static_cast<Kind> (kind);
    m.view = static_cast<uint32_t> (readInteger (p + 1, 4));
    m.request = static_cast<uint32_t> (readInteger (p + 5, 4));
    m.number = readInteger (p + 9, 8);
    p += 17;

    auto readText = [&] (std::string& text)
    {
        if (end - p < 4)
            throw ProtocolError ("Malformed web view helper frame");

        auto size = readInteger (p, 4);
        p += 4;

        // The size is compared with the bytes left in this payload, so a text can never run past
        // the frame into the next one.
        if (size > static_cast<uint64_t> (end - p))
            throw ProtocolError ("Malformed web view helper frame");

        text.assign (p, static_cast<size_t> (size));
        p += size;
    };

    readText (m.first);
    readText (m.second);

    if (p != end)
        throw ProtocolError ("Malformed web view helper frame");

    // This line is reached only after a full parse; a thrown error leaves readPosition at the bad
    // frame.
    readPosition += 4 + payloadSize;
    return m;
}

} // namespace vesper::ui::helper
