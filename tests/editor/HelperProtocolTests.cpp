/*
 * Checks the helper's frame encoding and FrameReader. Messages fed in one byte at a time come out
 * whole, malformed frames hand-built from little-endian fields raise ProtocolError, and an
 * oversized message is refused when it is encoded.
 */
#include <webview/HelperProtocol.h>

#include <gtest/gtest.h>

namespace helper = vesper::ui::helper;

namespace
{
    // Writes the low numBytes bytes of value, least significant first; for example, 0x0102 in 4
    // bytes gives 02 01 00 00.
    std::string littleEndian (uint64_t value, size_t numBytes)
    {
        std::string s;

        for (size_t i = 0; i < numBytes; ++i)
            s.push_back (static_cast<char> ((value >> (8 * i)) & 0xff));

        return s;
    }

    // A payload built by hand: kind, view, request, number, then two texts with the given sizes.
    std::string makePayload (uint8_t kind, uint32_t firstSize, const std::string& firstBytes,
                             uint32_t secondSize, const std::string& secondBytes)
    {
        // The fixed fields are 1, 4, 4 and 8 bytes wide, and view 9 and zeros fill the ones the
        // cases don't vary. The size fields are passed apart from the texts so that mismatched
        // lengths can be built.
        return littleEndian (kind, 1) + littleEndian (9, 4) + littleEndian (0, 4) + littleEndian (0, 8)
             + littleEndian (firstSize, 4) + firstBytes + littleEndian (secondSize, 4) + secondBytes;
    }

    // Prefixes the payload with its length as a four-byte little-endian number.
    std::string frameOf (const std::string& payload)
    {
        return littleEndian (payload.size(), 4) + payload;
    }

    TEST (HelperProtocol, MessagesSurviveArrivingAByteAtATime)
    {
        helper::Message sent { helper::Kind::resourceResponse, 3, 77, 1, "image/png", std::string ("\x89PNG\0\r\n", 7) };
        auto frames = helper::encodeFrame (sent) + helper::encodeFrame ({ helper::Kind::destroyView, 3, 0, 0, {}, {} });

        helper::FrameReader reader;
        std::vector<helper::Message> received;

        for (auto c : frames)
        {
            // With single bytes, next() keeps seeing a partial length or body and must return
            // nothing until the rest has come.
            reader.append (&c, 1);

            while (auto m = reader.next())
                received.push_back (*m);
        }

        ASSERT_EQ (received.size(), 2u);
        EXPECT_EQ (received[0].kind, helper::Kind::resourceResponse);
        EXPECT_EQ (received[0].view, 3u);
        EXPECT_EQ (received[0].request, 77u);
        EXPECT_EQ (received[0].number, 1u);
        EXPECT_EQ (received[0].first, "image/png");
        EXPECT_EQ (received[0].second, sent.second);
        EXPECT_EQ (received[1].kind, helper::Kind::destroyView);
    }

    TEST (HelperProtocol, MalformedFramesAreRefused)
    {
        struct Case { const char* what; std::string bytes; };

        const Case cases[] =
        {
            { "length above the limit, refused before the body arrives", littleEndian (helper::maxPayloadSize + 1, 4) },
            { "length of 4 GiB",                 littleEndian (0xffffffff, 4) },
            { "payload shorter than its header", frameOf (std::string (10, '\0')) },
            { "unknown kind",                    frameOf (makePayload (0, 0, "", 0, "")) },
            { "unknown kind between the ranges", frameOf (makePayload (7, 0, "", 0, "")) },
            { "first text longer than the frame",  frameOf (makePayload (3, 1000, "abc", 0, "")) },
            { "second text longer than the frame", frameOf (makePayload (3, 3, "abc", 5, "de")) },
            { "bytes left after the second text",  frameOf (makePayload (3, 1, "abc", 0, "")) },
        };

        for (auto& c : cases)
        {
            helper::FrameReader reader;
            reader.append (c.bytes.data(), c.bytes.size());
            // Each case gets a new reader, so one refusal cannot leave state behind for the next
            // case.
            EXPECT_THROW (reader.next(), helper::ProtocolError) << c.what;
        }
    }

    TEST (HelperProtocol, AMessageTooLargeToSendIsRefused)
    {
        // A first text of exactly maxPayloadSize bytes is already over the limit once the header
        // fields are added to it.
        helper::Message huge { helper::Kind::pageMessage, 1, 0, 0, std::string (helper::maxPayloadSize, 'x'), {} };
        EXPECT_THROW (helper::encodeFrame (huge), helper::ProtocolError);
    }
}
