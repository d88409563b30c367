#pragma once

#include <cstdint>

/*
    Short MIDI messages: up to three bytes, kept by value.

    The packed form used by performer endpoints is byte 0 × 65,536 + byte 1 × 256 + byte 2,
    with missing bytes counted as 0. Messages of four bytes or more (system exclusive) are
    not short messages and have no place here.
*/
namespace vesper::midi
{

/// Returns the length of a short message from its first byte: 3 for note, aftertouch,
/// controller and pitch-bend messages, 2 for program change, channel pressure, 0xF1 and
/// 0xF3, 3 for 0xF2, and 1 for every other byte.
constexpr uint32_t getMessageLengthFromFirstByte (uint8_t firstByte) noexcept
{
    if (firstByte >= 0x80 && firstByte < 0xf0)
        return (firstByte & 0xe0) == 0xc0 ? 2u : 3u;

    if (firstByte == 0xf1 || firstByte == 0xf3)
        return 2;

    return firstByte == 0xf2 ? 3u : 1u;
}

/// A MIDI message of up to three bytes.
struct ShortMessage
{
    uint8_t bytes[3] = {};

    /// Makes a message of all-zero bytes.
    constexpr ShortMessage() = default;
    /// Makes a message from its bytes.
    constexpr ShortMessage (uint8_t byte0, uint8_t byte1 = 0, uint8_t byte2 = 0) noexcept  : bytes { byte0, byte1, byte2 } {}

    /// Makes a message from the first length bytes of data (at most three used; the rest are 0).
    static constexpr ShortMessage fromBytes (const uint8_t* data, uint32_t length) noexcept
    {
        return { length > 0 ? data[0] : uint8_t(), length > 1 ? data[1] : uint8_t(), length > 2 ? data[2] : uint8_t() };
    }

    /// Makes a message from its packed form (bits 16-23, 8-15 and 0-7).
    static constexpr ShortMessage fromPacked (uint32_t packed) noexcept
    {
        return { uint8_t (packed >> 16), uint8_t (packed >> 8), uint8_t (packed) };
    }

    /// Returns the packed form: byte 0 × 65,536 + byte 1 × 256 + byte 2.
    constexpr int32_t getPacked() const noexcept        { return int32_t ((uint32_t (bytes[0]) << 16) | (uint32_t (bytes[1]) << 8) | bytes[2]); }
    /// Returns the message's length as given by its first byte.
    constexpr uint32_t size() const noexcept            { return getMessageLengthFromFirstByte (bytes[0]); }
    /// Returns the bytes.
    constexpr const uint8_t* data() const noexcept      { return bytes; }

    constexpr bool operator== (const ShortMessage&) const = default;
};

} // namespace vesper::midi
