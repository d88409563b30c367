/*
 * Exercises AudioMIDIPerformer through the fakes. The tests cover how a host block is cut into
 * pieces no longer than the maximum block size, how each piece reads host input and writes output
 * at its own offset, and how MIDI, queued values and events reach the performer before an advance.
 * They also cover how output events and MIDI output leave it with absolute or host frames, how
 * full FIFOs and exceptions are handled, and how audio moves between host and endpoint channels.
 * Each test builds a fresh FakeRig, wires or posts what it needs, calls process and checks what
 * the fake recorded.
 */
#include <gtest/gtest.h>
#include "AudioMIDIPerformerFakes.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using vesper::AudioMIDIPerformer;
using vesper::midi::ShortMessage;
namespace value = vesper::value;
namespace buffer = vesper::buffer;

namespace
{
    // Two MIDI inputs whose class names differ; both are expected to be accepted by the builder.
    const char* midiInputs = R"([
        {"endpointID": "midiA", "endpointType": "event",
         "dataType": {"type": "object", "class": "std::midi::Message", "members": {"message": {"type": "int32"}}}},
        {"endpointID": "midiB", "endpointType": "event",
         "dataType": {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}}
    ])";

    const char* midiOutputs = R"([
        {"endpointID": "midiOut", "endpointType": "event",
         "dataType": {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}}
    ])";

    // notes takes two data types, so an int32 event has type index 0 and a float64 event type
    // index 1. With no outputs the handles are gain 1, count 2, notes 3.
    const char* valueInputs = R"([
        {"endpointID": "gain", "endpointType": "value", "dataType": {"type": "float32"}},
        {"endpointID": "count", "endpointType": "value", "dataType": {"type": "int32"}},
        {"endpointID": "notes", "endpointType": "event", "dataTypes": [{"type": "int32"}, {"type": "float64"}]}
    ])";

    // Reads back four recorded raw bytes as the float32 they hold.
    float asFloat (uint32_t bits)        { float f; std::memcpy (&f, &bits, 4); return f; }

    // Each sample is c * 100000 + f, so channel 1 frame 5 holds 100005 and every sample shows
    // where it came from. With 0 channels the buffer only carries a frame count.
    buffer::ChannelArrayBuffer<float> makeRamp (uint32_t channels, uint32_t frames)
    {
        buffer::ChannelArrayBuffer<float> b (channels, frames);

        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                b.getSample (c, f) = float (c * 100000 + f);

        return b;
    }

    // A stereo input and a stereo output stream wired straight through to two host channels.
    FakeRig makeStereoRig()
    {
        // No other endpoints, so in gets handle 1 and out handle 2.
        FakeRig r (R"([{"endpointID": "in", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}}])",
                   R"([{"endpointID": "out", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}}])");
        r.fake->inputStreams[r.handle ("in")] = { 2, false };
        r.fake->outputStreams[r.handle ("out")] = { 2, false };

        // Pairs are endpoint channel, host channel; the clear action is added after the copies are
        // registered.
        AudioMIDIPerformer::Builder builder (*r.rig, 2);
        builder.connectAudioInputTo (r.handle ("in"), 2, { { 0, 0 }, { 1, 1 } }, nullptr);
        builder.addOutputCopyFunction (AudioMIDIPerformer::SampleType::float32, r.handle ("out"), 2, { { 0, 0 }, { 1, 1 } }, nullptr);
        builder.createOutputChannelClearAction();
        return r;
    }

    //==============================================================================
    TEST (AudioMIDIPerformer, CutsLongBlocksIntoPiecesAtTheirOffsets)
    {
        struct Case { uint32_t maximumBlockSize, frames; std::vector<uint32_t> pieces; };

        // 1300 frames at 512 give pieces starting at 0, 512 and 1024. A maximum above 512 is still
        // cut at 512, and a maximum of 0 gives one-frame pieces.
        const Case cases[] =
        {
            { 512, 1300, { 512, 512, 276 } },
            { 512, 512,  { 512 } },
            { 512, 1,    { 1 } },
            { 512, 1024, { 512, 512 } },
            { 100, 250,  { 100, 100, 50 } },
            { 4096, 1030, { 512, 512, 6 } },    // the scratch buffers hold 512 frames
            { 0, 3,      { 1, 1, 1 } },         // a performer claiming 0 still makes progress
        };

        for (auto& c : cases)
        {
            auto r = makeStereoRig();
            r.rig->maximumBlockSize = c.maximumBlockSize;
            auto audio = makeRamp (2, c.frames);
            // A second ramp is kept as the untouched reference, because audio is overwritten in
            // place.
            const auto original = makeRamp (2, c.frames);
            const auto inHandle = r.handle ("in");

            ASSERT_TRUE (r.process (audio, { ShortMessage (0x90, 60, 100) }));
            EXPECT_EQ (r.fake->blockSizes, c.pieces) << "frames " << c.frames;
            EXPECT_EQ (r.rig->framesProcessed, c.frames);
            // Two counts per piece: the counter goes odd when a piece starts and back to even when
            // it ends.
            EXPECT_EQ (r.rig->processCount.load(), 2 * c.pieces.size());

            // Every piece read the host input at its own offset...
            uint32_t start = 0;

            for (size_t p = 0; p < c.pieces.size(); ++p)
            {
                // inputFrames[in][p] is piece p, interleaved, so its length is twice the piece
                // size.
                auto& frames = r.fake->inputFrames[inHandle][p];
                ASSERT_EQ (frames.size(), 2 * c.pieces[p]);

                for (uint32_t f = 0; f < c.pieces[p]; ++f)
                    for (uint32_t ch = 0; ch < 2; ++ch)
                        ASSERT_EQ (frames[2 * f + ch], original.getSample (ch, start + f)) << "piece " << p << " frame " << f;

                // The host buffer must then hold the fake's sample for absolute frame f at every
                // frame, since the fake's frame counter carries across pieces.
                start += c.pieces[p];
            }

            // ...and wrote its output there.
            for (uint32_t f = 0; f < c.frames; ++f)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (audio.getSample (ch, f), float (FakePerformer::getOutputSample (r.handle ("out"), ch, f))) << "frame " << f;
        }
    }

    TEST (AudioMIDIPerformer, WithoutACompiledPerformerDoesNothing)
    {
        auto r = makeStereoRig();
        // With no performer, process returns false before counting and leaves the buffer holding
        // its input ramp.
        r.rig->performer.reset();
        auto audio = makeRamp (2, 64);

        EXPECT_FALSE (r.process (audio));
        EXPECT_EQ (r.rig->processCount.load(), 0u);
        EXPECT_EQ (audio.getSample (1, 63), makeRamp (2, 64).getSample (1, 63));
    }

    //==============================================================================
    TEST (AudioMIDIPerformer, PassesShortMessagesPackedToEveryMIDIInput)
    {
        FakeRig r (midiInputs);
        // No host audio channels; only the two MIDI inputs are connected.
        AudioMIDIPerformer::Builder builder (*r.rig, 0);
        ASSERT_TRUE (builder.connectMIDIInputTo (r.inputList[0]));
        ASSERT_TRUE (builder.connectMIDIInputTo (r.inputList[1]));

        auto audio = makeRamp (0, 1300);
        // 1300 frames span several pieces. 0xf8 has no data bytes and 0xc3 has one.
        ASSERT_TRUE (r.process (audio, { ShortMessage (0xf8), ShortMessage (0x90, 60, 100), ShortMessage (0xc3, 5) }));

        // Only the first piece carries the block's messages, all before its advance.
        const uint32_t expected[] = { 0xf80000, 0x903c64, 0xc30500 };
        // Three messages reach two inputs, each message going to midiA then midiB, so message i /
        // 2 lands at index i. The bytes are packed as status, data1, data2: 0x90, 60, 100 gives
        // 0x903c64, and missing bytes are zero, so 0xc3, 5 gives 0xc30500.
        ASSERT_EQ (r.fake->inputs.size(), 6u);

        for (size_t i = 0; i < 6; ++i)
        {
            auto& in = r.fake->inputs[i];
            EXPECT_EQ (in.kind, FakePerformer::Input::event);
            EXPECT_EQ (in.handle, i % 2 == 0 ? r.handle ("midiA") : r.handle ("midiB"));
            EXPECT_EQ (in.rampOrTypeIndex, 0u);
            EXPECT_EQ (in.data, expected[i / 2]) << i;
            // advanceIndex 0 means every message arrived before the first piece advanced.
            EXPECT_EQ (in.advanceIndex, 0u);
        }
    }

    TEST (AudioMIDIPerformer, RecognisesOnlyMIDIMessageEndpoints)
    {
        struct Case { const char* dataTypes; bool isMIDI; };

        // The cases show that the class name counts (Note is refused, MyMessageType accepted)
        // while the member name does not. The single member must be an int32, and a second data
        // type disqualifies the endpoint.
        const Case cases[] =
        {
            { R"([{"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}])",       true },
            { R"([{"type": "object", "class": "MyMessageType", "members": {"m": {"type": "int32"}}}])",        true },
            { R"([{"type": "object", "class": "Note", "members": {"message": {"type": "int32"}}}])",          false },
            { R"([{"type": "object", "class": "Message", "members": {"message": {"type": "int64"}}}])",       false },
            { R"([{"type": "object", "class": "Message", "members": {"a": {"type": "int32"}, "b": {"type": "int32"}}}])", false },
            { R"([{"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}, {"type": "int32"}])", false },
            { R"([{"type": "int32"}])", false },
        };

        for (auto& c : cases)
        {
            // Wraps each data type list in a one-endpoint event input description.
            auto text = std::string (R"([{"endpointID": "e", "endpointType": "event", "dataTypes": )") + c.dataTypes + "}]";
            auto list = vesper::EndpointDetailsList::fromJSON (vesper::json::parse (text), true);
            ASSERT_EQ (list.size(), 1u) << c.dataTypes;
            EXPECT_EQ (vesper::isMIDIMessageEndpoint (list[0]), c.isMIDI) << c.dataTypes;
        }

        // The same MIDI-shaped type on a stream endpoint is not treated as MIDI.
        auto streamText = R"([{"endpointID": "s", "endpointType": "stream", "dataType": {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}}])";
        auto streams = vesper::EndpointDetailsList::fromJSON (vesper::json::parse (streamText), true);
        ASSERT_EQ (streams.size(), 1u);
        EXPECT_FALSE (vesper::isMIDIMessageEndpoint (streams[0]));
    }

    TEST (AudioMIDIPerformer, SendsMIDIOutputSortedByFrameAtTheHostFrame)
    {
        struct Case
        {
            uint32_t blockFrames;
            std::vector<FakePerformer::OutputEvent> perPiece;
            std::vector<std::pair<uint32_t, uint32_t>> received;   // host frame, packed
        };

        // The fake repeats perPiece after every advance, so 256 frames give one copy and 1300
        // frames give three, at piece starts 0, 512 and 1024.
        const Case cases[] =
        {
            // Equal frames keep their order; an earlier frame reported later moves before them.
            { 256, { { 5, 0x900101 }, { 5, 0x900202 }, { 2, 0x900303 } },
                   { { 2, 0x900303 }, { 5, 0x900101 }, { 5, 0x900202 } } },
            // A note at frame 10 of each piece reaches the host at the piece's start + 10.
            { 1300, { { 10, 0x903c64 } }, { { 10, 0x903c64 }, { 522, 0x903c64 }, { 1034, 0x903c64 } } },
        };

        for (auto& c : cases)
        {
            FakeRig r ("[]", midiOutputs);
            AudioMIDIPerformer::Builder builder (*r.rig, 0);
            ASSERT_TRUE (builder.connectMIDIOutputTo (r.outputList[0]));
            // Room for collected messages is reserved before processing; the next test shows it is
            // not grown.
            r.rig->midiOutputMessages.reserve (32);
            r.fake->eventsPerBlock[r.handle ("midiOut")] = c.perPiece;

            std::vector<std::pair<uint32_t, uint32_t>> received;
            vesper::audio::MIDIOutput out = [&] (uint32_t frame, ShortMessage m) { received.emplace_back (frame, uint32_t (m.getPacked())); };

            auto audio = makeRamp (0, c.blockFrames);
            ASSERT_TRUE (r.process (audio, {}, &out));
            EXPECT_EQ (received, c.received) << "block of " << c.blockFrames;
            // The collected messages are handed to the callback and cleared within the same
            // process call.
            EXPECT_TRUE (r.rig->midiOutputMessages.empty());
        }
    }

    TEST (AudioMIDIPerformer, MIDIOutputBeyondTheReserveIsDroppedAndNoCallbackMeansNoCollecting)
    {
        FakeRig r ("[]", midiOutputs);
        AudioMIDIPerformer::Builder builder (*r.rig, 0);
        builder.connectMIDIOutputTo (r.outputList[0]);
        // reserve may grant more than 2, so the actual capacity is read back and used as the
        // limit.
        r.rig->midiOutputMessages.reserve (2);
        const auto reserved = r.rig->midiOutputMessages.capacity();
        // Three more events than fit, each at frame 1; 16 frames make a single piece.
        r.fake->eventsPerBlock[r.handle ("midiOut")].assign (reserved + 3, { 1, 0xb00000 });

        size_t received = 0;
        vesper::audio::MIDIOutput out = [&] (uint32_t, ShortMessage) { ++received; };
        auto audio = makeRamp (0, 16);

        ASSERT_TRUE (r.process (audio, {}, &out));
        // The extra messages are dropped rather than growing the vector.
        EXPECT_EQ (received, reserved);
        EXPECT_EQ (r.rig->midiOutputMessages.capacity(), reserved);

        // No MIDI output callback this time, so the count from the first block stays put.
        ASSERT_TRUE (r.process (audio));
        EXPECT_EQ (r.fake->eventsTakenPerHandle[r.handle ("midiOut")], reserved + 3);   // only the first block asked
    }

    //==============================================================================
    TEST (AudioMIDIPerformer, QueuedValuesAndEventsReachThePerformerInOrderBeforeTheAdvance)
    {
        FakeRig r (valueInputs);
        const auto gain = r.handle ("gain"), count = r.handle ("count"), notes = r.handle ("notes");

        // Arguments are handle, value, ramp frames and timeout; the float64 0.25 reaches the fake
        // as float32 bits.
        EXPECT_TRUE (r.rig->postValue (gain, value::createFloat64 (0.25), 100, 0));       // converted to float32
        EXPECT_TRUE (r.rig->postEvent (notes, value::createInt32 (7), 0));
        EXPECT_TRUE (r.rig->postValue (count, value::createInt32 (42), 0, 0));
        EXPECT_TRUE (r.rig->postEvent (notes, value::createFloat64 (1.5), 0));            // second data type
        // A JSON string is converted to the float32 0.5, and the all-ones ramp arrives as
        // 0x7fffffff.
        EXPECT_TRUE (r.rig->postValue (gain, vesper::json::parse ("\"0.5\""), 0xffffffffu, 0));

        auto audio = makeRamp (0, 32);
        ASSERT_TRUE (r.process (audio));

        auto& in = r.fake->inputs;
        ASSERT_EQ (in.size(), 5u);
        using K = FakePerformer::Input;

        EXPECT_EQ (in[0].kind, K::value);  EXPECT_EQ (in[0].handle, gain);   EXPECT_EQ (in[0].rampOrTypeIndex, 100u);  EXPECT_EQ (asFloat (in[0].data), 0.25f);
        EXPECT_EQ (in[1].kind, K::event);  EXPECT_EQ (in[1].handle, notes);  EXPECT_EQ (in[1].rampOrTypeIndex, 0u);    EXPECT_EQ (in[1].data, 7u);
        EXPECT_EQ (in[2].kind, K::value);  EXPECT_EQ (in[2].handle, count);  EXPECT_EQ (in[2].rampOrTypeIndex, 0u);    EXPECT_EQ (in[2].data, 42u);
        // in[3] holds only the first four bytes of a float64, so only its type index is checked.
        EXPECT_EQ (in[3].kind, K::event);  EXPECT_EQ (in[3].handle, notes);  EXPECT_EQ (in[3].rampOrTypeIndex, 1u);
        // A ramp length cannot reach into the flag bit.
        EXPECT_EQ (in[4].kind, K::value);  EXPECT_EQ (in[4].rampOrTypeIndex, 0x7fffffffu);                              EXPECT_EQ (asFloat (in[4].data), 0.5f);

        // All five were delivered in post order before the first advance.
        for (auto& i : in)
            EXPECT_EQ (i.advanceIndex, 0u);

        ASSERT_TRUE (r.process (audio));
        EXPECT_EQ (in.size(), 5u);   // consumed once
    }

    TEST (AudioMIDIPerformer, RefusesPostsThatCannotBeDelivered)
    {
        FakeRig r (valueInputs);
        const auto gain = r.handle ("gain"), notes = r.handle ("notes");

        EXPECT_FALSE (r.rig->postValue (notes, value::createInt32 (1), 0, 0));        // an event endpoint
        EXPECT_FALSE (r.rig->postValue (999, value::createFloat32 (1), 0, 0));        // unknown handle
        EXPECT_FALSE (r.rig->postEvent (gain, value::createFloat32 (1), 0));          // a value endpoint
        EXPECT_FALSE (r.rig->postEvent (999, value::createInt32 (1), 0));
        EXPECT_FALSE (r.rig->postValue (gain, value::Value(), 0, 0));                 // void converts to nothing
        // A refusal queues nothing, so the audio thread sees no item for any of these.
        EXPECT_TRUE (r.rig->inputFIFO.isEmpty());
    }

    TEST (AudioMIDIPerformer, AFullInputFIFORefusesAtOnceOrRetriesUntilTheTimeout)
    {
        FakeRig r (valueInputs);
        const auto count = r.handle ("count");
        // A 64-byte FIFO fills after a few posts; queued counts how many fitted.
        r.rig->inputFIFO.reset (64);

        int queued = 0;

        while (r.rig->postValue (count, value::createInt32 (queued), 0, 0))
            ++queued;

        ASSERT_GT (queued, 0);

        using Clock = std::chrono::steady_clock;
        auto start = Clock::now();
        // With timeout 0 the refusal comes back at once, well under 20 ms.
        EXPECT_FALSE (r.rig->postValue (count, value::createInt32 (-1), 0, 0));
        EXPECT_LT (Clock::now() - start, std::chrono::milliseconds (20));

        start = Clock::now();
        // With a 20 ms timeout the post keeps retrying for at least that long.
        EXPECT_FALSE (r.rig->postValue (count, value::createInt32 (-1), 0, 20));
        EXPECT_GE (Clock::now() - start, std::chrono::milliseconds (20));

        // A poster waiting on a full FIFO lets go of the writer lock between its attempts,
        // so other writers get in, and it succeeds once the audio thread has read.
        std::atomic<bool> done { false };
        bool posted = false;
        // Nothing drains the FIFO until the process call below, so this poster keeps retrying
        // within its 10-second timeout.
        std::thread poster ([&] { posted = r.rig->postValue (count, value::createInt32 (1000), 0, 10000); done = true; });

        int lockTaken = 0;

        // Up to 2000 tries 0.5 ms apart, about a second in all, stopping after three successful
        // grabs of the writer lock while the poster is still waiting.
        for (int i = 0; i < 2000 && lockTaken < 3; ++i)
        {
            if (r.rig->inputFIFO.tryLockWriter())
            {
                ++lockTaken;
                r.rig->inputFIFO.unlockWriter();
            }

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        EXPECT_GE (lockTaken, 3);
        // Still waiting, because there is no room until the audio thread reads.
        EXPECT_FALSE (done.load());

        auto audio = makeRamp (0, 8);
        // Reading the FIFO frees room; the poster's value then sits in the FIFO until the next
        // block.
        r.process (audio);
        poster.join();
        EXPECT_TRUE (posted);

        r.process (audio);
        // The queued values arrive in post order, followed by the poster's 1000.
        ASSERT_EQ (r.fake->inputs.size(), size_t (queued) + 1);

        for (int i = 0; i < queued; ++i)
            EXPECT_EQ (r.fake->inputs[size_t (i)].data, uint32_t (i));

        EXPECT_EQ (r.fake->inputs.back().data, 1000u);
    }

    //==============================================================================
    TEST (AudioMIDIPerformer, OutputEventsGoToTheFIFOWithTheirFrameIndex)
    {
        const char* outputs = R"([{"endpointID": "level", "endpointType": "event", "dataType": {"type": "int32"}}])";
        FakeRig r ("[]", outputs);
        const auto level = r.handle ("level");
        // The output event endpoint is registered by hand; the builder is not used.
        r.rig->outputEventEndpoints.push_back ({ level, vesper::EndpointID::create ("level") });
        int readyCalls = 0;
        r.rig->outputEventsReady = [&] { ++readyCalls; };
        // Three events per block, at frames 0, 7 and 7.
        r.fake->eventsPerBlock[level] = { { 0, 11 }, { 7, 22 }, { 7, 33 } };

        auto audio = makeRamp (0, 64);
        ASSERT_TRUE (r.process (audio));
        ASSERT_TRUE (r.process (audio));
        // One ready call per block that produced events.
        EXPECT_EQ (readyCalls, 2);

        struct Record { uint32_t handle, typeIndex; uint64_t frame; int32_t data; uint32_t size; };
        std::vector<Record> records;

        // Each record is 20 bytes: the handle, the type index, a 64-bit frame and the four data
        // bytes.
        r.rig->outputEventFIFO.popAllAvailable ([&] (const uint8_t* p, uint32_t size)
        {
            Record rec {};
            rec.size = size;
            std::memcpy (&rec.handle, p, 4);
            std::memcpy (&rec.typeIndex, p + 4, 4);
            std::memcpy (&rec.frame, p + 8, 8);
            std::memcpy (&rec.data, p + 16, 4);
            records.push_back (rec);
        });

        // Frames are absolute: the second 64-frame block adds 64, so 7 becomes 71.
        const uint64_t frames[] = { 0, 7, 7, 64, 71, 71 };
        const int32_t data[] = { 11, 22, 33, 11, 22, 33 };
        ASSERT_EQ (records.size(), 6u);

        for (size_t i = 0; i < 6; ++i)
        {
            EXPECT_EQ (records[i].size, 20u);
            EXPECT_EQ (records[i].handle, level);
            EXPECT_EQ (records[i].typeIndex, 0u);
            EXPECT_EQ (records[i].frame, frames[i]) << i;
            EXPECT_EQ (records[i].data, data[i]) << i;
        }

        // A block without events does not wake the reader.
        r.fake->eventsPerBlock[level].clear();
        ASSERT_TRUE (r.process (audio));
        EXPECT_EQ (readyCalls, 2);
    }

    TEST (AudioMIDIPerformer, AFullOutputEventFIFODropsTheRestOfThatEndpointsEvents)
    {
        const char* outputs = R"([{"endpointID": "level", "endpointType": "event", "dataType": {"type": "int32"}}])";
        FakeRig r ("[]", outputs);
        const auto level = r.handle ("level");
        r.rig->outputEventEndpoints.push_back ({ level, vesper::EndpointID::create ("level") });
        int readyCalls = 0;
        r.rig->outputEventsReady = [&] { ++readyCalls; };
        r.rig->outputEventFIFO.reset (60);   // room for two records of 24 bytes
        r.fake->eventsPerBlock[level] = { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 4 } };

        auto audio = makeRamp (0, 16);
        ASSERT_TRUE (r.process (audio));
        EXPECT_EQ (r.fake->eventsTakenPerHandle[level], 3u);   // the third was refused and ended the iteration
        // The reader is woken once even though the FIFO filled.
        EXPECT_EQ (readyCalls, 1);

        int read = 0;
        r.rig->outputEventFIFO.popAllAvailable ([&] (const uint8_t*, uint32_t) { ++read; });
        EXPECT_EQ (read, 2);

        // Without a reader to wake, output events are not collected at all.
        r.rig->outputEventsReady = nullptr;
        ASSERT_TRUE (r.process (audio));
        EXPECT_EQ (r.fake->eventsTakenPerHandle[level], 3u);
    }

    //==============================================================================
    TEST (AudioMIDIPerformer, AnExceptionEndsTheBlockAndIsKeptForAnotherThreadToReport)
    {
        struct Case { std::function<void()> thrower; std::string message; };

        // The third case shows the text after the prefix is cut to 255 characters.
        const Case cases[] =
        {
            { [] { throw std::runtime_error ("boom"); },             "Exception thrown in audio process callback: boom" },
            { [] { throw 42; },                                      "Unknown exception thrown in audio process callback" },
            { [] { throw std::runtime_error (std::string (400, 'x')); },
              "Exception thrown in audio process callback: " + std::string (255, 'x') },
        };

        for (auto& c : cases)
        {
            auto r = makeStereoRig();
            // Throws from inside the first piece's advance.
            r.fake->onAdvance = c.thrower;
            auto audio = makeRamp (2, 1300);

            // The audio thread writes nothing: a host may leave its standard error unread.
            testing::internal::CaptureStderr();
            EXPECT_FALSE (r.process (audio));
            EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

            // The error waits until taken, and a second take finds nothing.
            EXPECT_TRUE (r.rig->audioThreadError.isWaiting());
            EXPECT_EQ (r.rig->audioThreadError.take(), c.message);
            EXPECT_FALSE (r.rig->audioThreadError.take().has_value());

            // 1300 frames would be several pieces, but only the first set its block size, and its
            // process count still closed back to even.
            EXPECT_EQ (r.fake->blockSizes.size(), 1u);
            EXPECT_EQ (r.rig->processCount.load(), 2u);
            // A failed block adds nothing to framesProcessed, and frame 600, in the second piece,
            // keeps its input.
            EXPECT_EQ (r.rig->framesProcessed, 0u);
            EXPECT_EQ (audio.getSample (0, 600), makeRamp (2, 1300).getSample (0, 600));   // the rest untouched

            // The next block runs normally.
            r.fake->onAdvance = nullptr;
            EXPECT_TRUE (r.process (audio));
            // The failed block left framesProcessed at 0, so one successful block brings it to
            // 1300.
            EXPECT_EQ (r.rig->framesProcessed, 1300u);
        }
    }

    TEST (AudioMIDIPerformer, ProcessCountIsOddOnlyWhileAPieceRenders)
    {
        auto r = makeStereoRig();
        std::vector<uint32_t> seen;
        r.fake->onAdvance = [&] { seen.push_back (r.rig->processCount.load()); };

        auto audio = makeRamp (2, 1100);
        ASSERT_TRUE (r.process (audio));
        // 1100 frames are cut 512, 512 and 76. The count read during each advance is 1, 3 and 5,
        // and it ends at 6.
        EXPECT_EQ (seen, (std::vector<uint32_t> { 1, 3, 5 }));
        EXPECT_EQ (r.rig->processCount.load(), 6u);
    }

    //==============================================================================
    struct RecordingListener  : public AudioMIDIPerformer::AudioDataListener
    {
        // One entry per call, with samples interleaved frame by frame and widened to double.
        std::vector<std::vector<double>> blocks;   // interleaved

        template <typename Sample>
        void record (const buffer::InterleavedView<const Sample>& b)
        {
            auto& block = blocks.emplace_back();

            for (uint32_t f = 0; f < b.numFrames; ++f)
                for (uint32_t c = 0; c < b.numChannels; ++c)
                    block.push_back (b.getSample (c, f));
        }

        // Both the float and the double view go through record.
        void process (const buffer::InterleavedView<const float>& b) override     { record (b); }
        void process (const buffer::InterleavedView<const double>& b) override    { record (b); }
    };

    TEST (AudioMIDIPerformer, InputCopiesPairHostChannelsAndZeroUnfedEndpointChannels)
    {
        const char* inputs = R"([
            {"endpointID": "a", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}},
            {"endpointID": "b", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 3}}
        ])";

        FakeRig r (inputs);
        const auto a = r.handle ("a"), b = r.handle ("b");
        r.fake->inputStreams[a] = { 2, false };
        r.fake->inputStreams[b] = { 3, false };
        auto listener = std::make_shared<RecordingListener>();

        // A one-channel host feeds both channels of "a"; "b" gets host channel 0 on its
        // middle channel only, and a pair naming a host channel the block lacks.
        AudioMIDIPerformer::Builder builder (*r.rig, 0);
        // Only a has a listener, so only a's frames are recorded.
        builder.connectAudioInputTo (a, 2, { { 0, 0 }, { 1, 0 } }, listener);
        builder.connectAudioInputTo (b, 3, { { 1, 0 }, { 2, 5 } }, nullptr);

        // One host channel and 40 frames, so channel 0 holds the frame number.
        auto audio = makeRamp (1, 40);
        ASSERT_TRUE (r.process (audio));

        auto& fa = r.fake->inputFrames[a][0];
        auto& fb = r.fake->inputFrames[b][0];

        for (uint32_t f = 0; f < 40; ++f)
        {
            EXPECT_EQ (fa[2 * f], float (f));
            EXPECT_EQ (fa[2 * f + 1], float (f));
            // Channel 0 of b is never fed and channel 2 names the absent host channel 5; both read
            // 0.
            EXPECT_EQ (fb[3 * f], 0.0f) << f;
            EXPECT_EQ (fb[3 * f + 1], float (f));
            EXPECT_EQ (fb[3 * f + 2], 0.0f) << f;
        }

        ASSERT_EQ (listener->blocks.size(), 1u);
        // The listener saw exactly the interleaved frames the fake received, in one call for the
        // single piece.
        EXPECT_EQ (listener->blocks[0], std::vector<double> (fa.begin(), fa.end()));
    }

    TEST (AudioMIDIPerformer, OutputCopiesWriteAddAndClearHostChannels)
    {
        using SampleType = AudioMIDIPerformer::SampleType;
        using Pairs = std::vector<AudioMIDIPerformer::ChannelPair>;

        struct Output { uint32_t channels; SampleType type; Pairs pairs; };
        struct Source { uint32_t output, channel; };
        struct Case
        {
            const char* name;
            uint32_t hostChannels;
            std::vector<Output> outputs;
            std::vector<std::vector<Source>> expected;   // per host channel: what sums into it (none: cleared)
        };

        const auto f32 = SampleType::float32, f64 = SampleType::float64;

        // Each output's pairs map endpoint channel to host channel; each expected entry lists the
        // output index and channel summed into that host channel.
        const Case cases[] =
        {
            { "stereo to stereo", 2, { { 2, f32, { { 0, 0 }, { 1, 1 } } } }, { { { 0, 0 } }, { { 0, 1 } } } },
            { "mono to both host channels", 2, { { 1, f32, { { 0, 0 }, { 0, 1 } } } }, { { { 0, 0 } }, { { 0, 0 } } } },
            { "two stereo streams into one host channel", 1,
              { { 2, f32, { { 0, 0 }, { 1, 0 } } }, { 2, f32, { { 0, 0 }, { 1, 0 } } } },
              { { { 0, 0 }, { 0, 1 }, { 1, 0 }, { 1, 1 } } } },
            { "two mono streams into one host channel", 1,
              { { 1, f32, { { 0, 0 } } }, { 1, f32, { { 0, 0 } } } },
              { { { 0, 0 }, { 1, 0 } } } },
            { "float64 stream", 2, { { 2, f64, { { 0, 0 }, { 1, 1 } } } }, { { { 0, 0 } }, { { 0, 1 } } } },
            { "channels above the last used are cleared", 4, { { 2, f32, { { 0, 0 }, { 1, 1 } } } }, { { { 0, 0 } }, { { 0, 1 } }, {}, {} } },
            { "a gap below the last used is cleared", 4, { { 2, f32, { { 0, 0 }, { 1, 2 } } } }, { { { 0, 0 } }, {}, { { 0, 1 } }, {} } },
            { "no channel used: all cleared", 2, { { 2, f32, {} } }, { {}, {} } },
            { "a pair beyond the host's channels is skipped", 1, { { 1, f32, { { 0, 0 }, { 0, 3 } } } }, { { { 0, 0 } } } },
        };

        for (auto& c : cases)
        {
            // Builds one stream output per Output, named out0, out1 and so on; with no inputs
            // their handles are 1, 2 and so on.
            std::string outputsJSON = "[";

            for (size_t i = 0; i < c.outputs.size(); ++i)
            {
                auto& o = c.outputs[i];
                outputsJSON += std::string (i > 0 ? "," : "") + R"({"endpointID": "out)" + std::to_string (i)
                               + R"(", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": ")"
                               + (o.type == f32 ? "float32" : "float64") + R"("}, "size": )" + std::to_string (o.channels) + "}}";
            }

            FakeRig r ("[]", outputsJSON + "]");
            AudioMIDIPerformer::Builder builder (*r.rig, 0);
            std::vector<std::shared_ptr<RecordingListener>> listeners;

            for (size_t i = 0; i < c.outputs.size(); ++i)
            {
                auto& o = c.outputs[i];
                auto handle = r.handle ("out" + std::to_string (i));
                // The fake must know each stream's width and sample type to fill it.
                r.fake->outputStreams[handle] = { o.channels, o.type == f64 };
                listeners.push_back (std::make_shared<RecordingListener>());
                builder.addOutputCopyFunction (o.type, handle, o.channels, o.pairs, listeners.back());
            }

            // The clear action is created once every copy is registered.
            builder.createOutputChannelClearAction();

            // A second block checks that its output continues at absolute frame 700 + f.
            for (int block = 0; block < 2; ++block)
            {
                auto audio = makeRamp (c.hostChannels, 700);   // host input left in place must not leak through
                ASSERT_TRUE (r.process (audio)) << c.name;

                for (uint32_t ch = 0; ch < c.hostChannels; ++ch)
                {
                    for (uint32_t f = 0; f < 700; ++f)
                    {
                        // The expected host sample is the float sum of every source listed for
                        // that channel, or 0 when none is listed.
                        float expected = 0;

                        for (auto& s : c.expected[ch])
                            expected += static_cast<float> (FakePerformer::getOutputSample (r.handle ("out" + std::to_string (s.output)), s.channel, uint64_t (block) * 700 + f));

                        ASSERT_EQ (audio.getSample (ch, f), expected) << c.name << ": host channel " << ch << " frame " << f;
                    }
                }
            }

            // Each listener saw every frame of its stream, in pieces.
            for (size_t i = 0; i < c.outputs.size(); ++i)
            {
                auto handle = r.handle ("out" + std::to_string (i));
                // Each 700-frame block is cut 512 and 188, so two blocks give four pieces. The
                // second piece holds 188 frames and ends at frame 699 of the last channel.
                ASSERT_EQ (listeners[i]->blocks.size(), 4u) << c.name;
                auto& second = listeners[i]->blocks[1];
                ASSERT_EQ (second.size(), 188u * c.outputs[i].channels) << c.name;
                EXPECT_EQ (static_cast<float> (second.back()), static_cast<float> (FakePerformer::getOutputSample (handle, c.outputs[i].channels - 1, 699))) << c.name;
            }
        }
    }
}
