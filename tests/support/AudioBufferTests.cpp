/*
 * Checks the MIDI helpers and the buffer views. The first test maps each status byte to the length
 * of its message, and the second checks how a short message packs its bytes into one number. The
 * third fills a two-channel block whose samples name their channel and frame. It then takes frame
 * ranges of it, copies one channel into and out of an interleaved scratch, and clears a range
 * through a view.
 */
#include <gtest/gtest.h>
#include <vesper/audio.h>
#include <vector>

namespace
{
    TEST (MIDI, MessageLengthFromFirstByte)
    {
        struct Case { uint8_t firstByte; uint32_t length; };

        // Status bytes from 0x80 to 0xbf and 0xe0 to 0xef give 3 bytes, and 0xc0 to 0xdf give 2; a
        // byte below 0x80, such as 0x3c, counts as 1.
        const Case cases[] =
        {
            { 0x90, 3 }, { 0x80, 3 }, { 0xa5, 3 }, { 0xbf, 3 },     // notes, aftertouch, controllers
            { 0xc0, 2 }, { 0xdf, 2 },                               // program change, channel pressure
            { 0xe3, 3 },                                            // pitch bend
            { 0xf1, 2 }, { 0xf2, 3 }, { 0xf3, 2 },                  // time code, song position, song select
            { 0xf0, 1 }, { 0xf6, 1 }, { 0xf8, 1 }, { 0xff, 1 },     // other system bytes
            { 0x3c, 1 },                                            // a data byte
        };

        for (auto c : cases)
            EXPECT_EQ (vesper::midi::getMessageLengthFromFirstByte (c.firstByte), c.length) << std::hex << int (c.firstByte);
    }

    TEST (MIDI, PackedFormCountsMissingBytesAsZero)
    {
        const uint8_t clock[] = { 0xf8 };
        const uint8_t note[] = { 0x90, 0x3c, 0x7f };

        // The first byte goes into bits 16 to 23, the second into bits 8 to 15 and the third into
        // bits 0 to 7, so a clock gives 0xf80000 and a note cut to 2 bytes gives 0x903c00.
        EXPECT_EQ (vesper::midi::ShortMessage::fromBytes (clock, 1).getPacked(), 0xf80000);
        EXPECT_EQ (vesper::midi::ShortMessage::fromBytes (note, 3).getPacked(), 0x903c7f);
        EXPECT_EQ (vesper::midi::ShortMessage::fromBytes (note, 2).getPacked(), 0x903c00);
        EXPECT_EQ (vesper::midi::ShortMessage::fromPacked (0x903c7f), vesper::midi::ShortMessage (0x90, 0x3c, 0x7f));
        EXPECT_EQ (vesper::midi::ShortMessage (0xc5, 7).size(), 2u);
    }

    // A piece of a block is a view over the same channels from a later frame on.
    TEST (AudioBuffer, FrameRangesAndInterleavedCopies)
    {
        // Channel 0 holds f and channel 1 holds 100 + f, so a wrong sample shows which channel and
        // frame it came from.
        vesper::buffer::ChannelArrayBuffer<float> host (2, 8);

        for (uint32_t f = 0; f < 8; ++f)
        {
            host.getSample (0, f) = float (f);
            host.getSample (1, f) = float (100 + f);
        }

        vesper::buffer::ChannelArrayView<const float> whole = host.getView();
        // The end is excluded, so 3 to 7 is 4 frames starting at host frame 3; a range (1, 2) of
        // that piece starts at host frame 4.
        auto piece = whole.getFrameRange (3, 7);
        EXPECT_EQ (piece.numFrames, 4u);
        EXPECT_EQ (piece.getSample (1, 0), 103.0f);
        EXPECT_EQ (piece.getFrameRange (1, 2).getChannel (0)[0], 4.0f);

        // Channel 1 of the host into column 0 of a 2-channel interleaved scratch of doubles, and back.
        std::vector<double> scratch (2 * 4, -1.0);
        vesper::buffer::InterleavedView<double> interleaved { scratch.data(), 2, 2, 4 };
        vesper::buffer::copyIntoInterleavedChannel (interleaved, 0, piece.getChannel (1));
        // Column 0 gets host frames 3 to 6 of channel 1, and column 1 keeps its -1s.
        EXPECT_EQ (scratch, (std::vector<double> { 103, -1, 104, -1, 105, -1, 106, -1 }));

        float out[4] = { 1, 1, 1, 1 };
        // The sample is added to what out held: 1 + 106 = 107.
        vesper::buffer::addFromInterleavedChannel (out, interleaved, 0);
        EXPECT_EQ (out[3], 107.0f);
        vesper::buffer::copyFromInterleavedChannel (out, interleaved, 1);
        EXPECT_EQ (out[0], -1.0f);

        // The view writes through to the host, clearing frames 6 and 7 of both channels and
        // leaving frame 5.
        host.getView().getFrameRange (6, 8).clear();
        EXPECT_EQ (host.getSample (1, 5), 105.0f);
        EXPECT_EQ (host.getSample (1, 6), 0.0f);
        EXPECT_EQ (host.getSample (0, 7), 0.0f);
    }
}
