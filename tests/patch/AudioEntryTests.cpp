/*
 * Drives Patch's audio entry point against a FakePerformer wired by hand. It checks how a host
 * block is cut into pieces at the frames of incoming MIDI and at 512 frames, and how MIDI reaches
 * the performer, the host and the views' monitors. It also covers a held renderer lock, a full
 * MIDI reserve and a piece that throws. WiredPatch builds patch, renderer and performer.
 * addMIDIMessage queues messages, process renders and consumes them, and dispatchPendingEvents on
 * the client event queue delivers what the audio side posted for the views.
 */
#include <gtest/gtest.h>
#include "AudioMIDIPerformerFakes.h"
#include "patch/Patch.h"
#include "patch/PatchRenderer.h"

#include <vesper/json.h>

#include <mutex>
#include <thread>

using vesper::AudioMIDIPerformer;
using vesper::Patch;
namespace value = vesper::value;
namespace buffer = vesper::buffer;

namespace
{
    // A stereo float stream and a MIDI event endpoint whose Message carries one int32, the packed
    // message bytes; the outputs below mirror these.
    const char* midiInputsWithStream = R"([
        {"endpointID": "in", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}},
        {"endpointID": "midiIn", "endpointType": "event",
         "dataType": {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}}
    ])";

    const char* midiOutputsWithStream = R"([
        {"endpointID": "out", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}},
        {"endpointID": "midiOut", "endpointType": "event",
         "dataType": {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}}}
    ])";

    // Keeps each message sent to it as compact JSON text, so tests can compare exact strings.
    struct RecordingView  : public vesper::PatchView
    {
        std::vector<std::string> messages;
        void sendMessage (const value::ValueView& m) override    { messages.push_back (vesper::json::toString (m)); }
    };

    // A patch whose renderer runs a FakePerformer wired by hand: a stereo stream in and out,
    // a MIDI input and a MIDI output, for a stereo host at 48 kHz.
    struct WiredPatch
    {
        WiredPatch()
            : rig (midiInputsWithStream, midiOutputsWithStream)
        {
            // 48 kHz, stereo in and out, and 512 frames as the longest piece handed to the
            // performer: the "no MIDI" case cuts 1300 frames into 512, 512 and 276.
            patch.playbackParams = { 48000, 512, 2, 2 };
            fake = rig.fake;
            fake->inputStreams[rig.handle ("in")] = { 2, false };
            fake->outputStreams[rig.handle ("out")] = { 2, false };
            // An empty event list for midiOut, so the fake emits nothing there until a test fills
            // it.
            fake->eventsPerBlock[rig.handle ("midiOut")] = {};

            AudioMIDIPerformer::Builder builder (*rig.rig, 2);
            // Host channels 0 and 1 map to the stream's channels 0 and 1, on input and output
            // alike.
            builder.connectAudioInputTo (rig.handle ("in"), 2, { { 0, 0 }, { 1, 1 } }, nullptr);
            builder.connectMIDIInputTo (rig.inputList[1]);
            builder.addOutputCopyFunction (AudioMIDIPerformer::SampleType::float32, rig.handle ("out"), 2, { { 0, 0 }, { 1, 1 } }, nullptr);
            builder.connectMIDIOutputTo (rig.outputList[1]);
            builder.createOutputChannelClearAction();
            rig.rig->midiOutputMessages.reserve (32);

            renderer = std::make_shared<Patch::PatchRenderer> (patch);
            renderer->playbackParams = patch.playbackParams;
            // The raw pointer is taken before the move, which empties rig.rig; from then on the
            // renderer owns the performer.
            performer = rig.rig.get();
            renderer->performer = std::move (rig.rig);
            patch.renderer = renderer;
            patch.clientEventQueue->prepare (48000);
            patch.views.push_back (&view);
            view.viewNumber = 3;
        }

        ~WiredPatch()
        {
            // view is declared after patch and so is destroyed first; unregistering it here keeps
            // the patch from holding a pointer to a destroyed view.
            patch.views.clear();
        }

        void process (buffer::ChannelArrayBuffer<float>& audio)
        {
            // midiOut receives whatever MIDI the performer emits during the block.
            patch.process (audio.getView().channels, audio.getNumFrames(), midiOut);
        }

        // The messages that reached the performer, by the piece (advance) they came before.
        std::vector<std::vector<uint32_t>> getMessagesPerPiece() const
        {
            // One list per advance of the fake; an event's advanceIndex names the piece it came
            // before, and at() fails the test on an index past the last piece.
            std::vector<std::vector<uint32_t>> result (fake->advanceCount);

            for (auto& in : fake->inputs)
                if (in.kind == FakePerformer::Input::event)
                    result.at (in.advanceIndex).push_back (in.data);

            return result;
        }

        Patch patch;
        FakeRig rig;
        FakePerformer* fake = nullptr;
        AudioMIDIPerformer* performer = nullptr;
        std::shared_ptr<Patch::PatchRenderer> renderer;
        RecordingView view;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> midiSent;
        // Records each outgoing message with its frame in the host block and a copy of its bytes.
        std::function<void (uint32_t, const uint8_t*, uint32_t)> midiOut = [this] (uint32_t frame, const uint8_t* bytes, uint32_t length)
        {
            midiSent.emplace_back (frame, std::vector<uint8_t> (bytes, bytes + length));
        };
    };

    buffer::ChannelArrayBuffer<float> makeAudio (uint32_t frames)
    {
        // Each sample holds its frame number plus one on both channels, so a frame the performer
        // never wrote still shows, for example, 201 at frame 200.
        buffer::ChannelArrayBuffer<float> b (2, frames);

        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                b.getSample (c, f) = float (f + 1);

        return b;
    }

    //==============================================================================
    TEST (AudioEntry, SplitsTheBlockAtMIDIFrames)
    {
        // pieces are the frame counts the performer was advanced by; messagesPerPiece counts the
        // MIDI messages delivered before each.
        struct Case
        {
            const char* name;
            uint32_t frames;
            std::vector<uint32_t> messageFrames;
            std::vector<uint32_t> pieces;
            std::vector<size_t> messagesPerPiece;
        };

        // In "past the end" the message at 300 in a 256-frame block moves to the last frame, 255:
        // pieces of 10 and 245 reach it, and a final 1-frame piece follows that message.
        const Case cases[] =
        {
            { "no MIDI",                    1300, {},             { 512, 512, 276 },     { 0, 0, 0 } },
            { "0, 100 and 100",             256,  { 0, 100, 100 }, { 100, 156 },         { 1, 2 } },
            { "one inside",                 256,  { 50 },         { 50, 206 },           { 0, 1 } },
            { "all at the start",           256,  { 0, 0 },       { 256 },               { 2 } },
            { "inside a long block",        1300, { 600 },        { 512, 88, 512, 188 }, { 0, 0, 1, 0 } },
            { "past the end: the last frame", 256, { 10, 300 },   { 10, 245, 1 },        { 0, 1, 1 } },
        };

        for (auto& c : cases)
        {
            WiredPatch w;
            uint8_t note = 0;

            for (auto frame : c.messageFrames)
            {
                // Note numbers 1, 2, 3… follow the order the messages are added, so the delivery
                // order can be checked.
                const uint8_t bytes[] = { 0x90, ++note, 100 };
                w.patch.addMIDIMessage (frame, bytes, 3);
            }

            auto audio = makeAudio (c.frames);
            w.process (audio);

            EXPECT_EQ (w.fake->blockSizes, c.pieces) << c.name;
            auto perPiece = w.getMessagesPerPiece();
            ASSERT_EQ (perPiece.size(), c.messagesPerPiece.size()) << c.name;

            uint32_t expectedNote = 0;

            for (size_t p = 0; p < perPiece.size(); ++p)
            {
                ASSERT_EQ (perPiece[p].size(), c.messagesPerPiece[p]) << c.name << ", piece " << p;

                // The performer sees each message packed as byte0 × 65,536 + byte1 × 256 + byte2,
                // so note 1 at velocity 100 is 0x900164.
                for (auto packed : perPiece[p])
                    EXPECT_EQ (packed, 0x900064u + (++expectedNote << 8)) << c.name;
            }

            // The whole block was rendered, piece by piece, at the right offsets.
            for (uint32_t f = 0; f < c.frames; ++f)
                ASSERT_EQ (audio.getSample (1, f), float (FakePerformer::getOutputSample (w.rig.handle ("out"), 1, f))) << c.name << " frame " << f;

            // Once the block is rendered, the consumed messages and their frames are cleared.
            EXPECT_TRUE (w.patch.midiMessages.empty());
            EXPECT_TRUE (w.patch.midiMessageFrames.empty());
        }
    }

    TEST (AudioEntry, OutgoingMIDIReachesTheHostAtItsFrameInTheBlock)
    {
        WiredPatch w;
        // The fake emits a note on and a clock at frame 10 of every piece it renders.
        w.fake->eventsPerBlock[w.rig.handle ("midiOut")] = { { 10, 0x903c64 }, { 10, 0xf80000 } };

        const uint8_t clock = 0xf8;
        // A clock at frame 100 cuts the 256-frame block into pieces of 100 and 156, so each
        // piece's frame 10 lands at host frames 10 and 110.
        w.patch.addMIDIMessage (100, &clock, 1);
        auto audio = makeAudio (256);
        w.process (audio);

        // Each piece emits its messages at its frame 10, with their lengths from their first byte.
        using Sent = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;
        EXPECT_EQ (w.midiSent, (Sent { { 10, { 0x90, 0x3c, 0x64 } }, { 10, { 0xf8 } }, { 110, { 0x90, 0x3c, 0x64 } }, { 110, { 0xf8 } } }));

        // The clock byte reached the performer as byte × 65,536.
        auto perPiece = w.getMessagesPerPiece();
        ASSERT_EQ (perPiece.size(), 2u);
        EXPECT_EQ (perPiece[1], std::vector<uint32_t> { 0xf80000u });
    }

    TEST (AudioEntry, KeepsOnlyShortMessagesUpToItsReserve)
    {
        WiredPatch w;
        // The patch's reserve for incoming messages, which must hold at least 256.
        const auto reserve = w.patch.midiMessages.capacity();
        ASSERT_GE (reserve, 256u);

        const uint8_t sysex[] = { 0xf0, 0x7e, 0x7f, 0xf7 };
        // A four-byte system exclusive message and an empty one are both refused.
        w.patch.addMIDIMessage (0, sysex, 4);
        w.patch.addMIDIMessage (0, sysex, 0);
        EXPECT_TRUE (w.patch.midiMessages.empty());

        // Fifty more control changes than the reserve holds: the extra ones are dropped, and the
        // capacity stays as it was, so no reallocation happened.
        for (size_t i = 0; i < reserve + 50; ++i)
        {
            const uint8_t cc[] = { 0xb0, 7, uint8_t (i & 0x7f) };
            // Frames i % 64 stay inside the 64-frame block rendered below.
            w.patch.addMIDIMessage (uint32_t (i % 64), cc, 3);
        }

        EXPECT_EQ (w.patch.midiMessages.size(), reserve);
        EXPECT_EQ (w.patch.midiMessages.capacity(), reserve);

        auto audio = makeAudio (64);
        w.process (audio);

        size_t delivered = 0;

        for (auto& piece : w.getMessagesPerPiece())
            delivered += piece.size();

        EXPECT_EQ (delivered, reserve);
        EXPECT_TRUE (w.patch.midiMessages.empty());
    }

    TEST (AudioEntry, ShowsIncomingMIDIToMIDIMonitors)
    {
        WiredPatch w;
        RecordingView other;
        other.viewNumber = 4;
        w.patch.views.push_back (&other);

        using Monitor = Patch::PatchRenderer::EndpointListeners::EventMonitor;
        // One monitor posts "midi_in" messages for midiIn to the patch's own view; the other
        // watches a different endpoint for the second view, which must stay silent.
        w.renderer->endpointListeners.eventMonitors.push_back (std::make_unique<Monitor> (Monitor { w.view, "midiIn", "midi_in", true }));
        w.renderer->endpointListeners.eventMonitors.push_back (std::make_unique<Monitor> (Monitor { other, "gain", "gain_value", false }));

        const uint8_t note[] = { 0x90, 0x3c, 0x64 };
        const uint8_t programChange[] = { 0xc2, 5 };
        w.patch.addMIDIMessage (0, note, 3);
        w.patch.addMIDIMessage (5, programChange, 2);
        w.patch.clientEventQueue->dispatchPendingEvents();

        ASSERT_EQ (w.view.messages.size(), 2u);
        // 0x903c64 is 9452644; the two-byte program change packs as 0xc20500, which is 12715264,
        // with a zero third byte.
        EXPECT_EQ (w.view.messages[0], R"({"type": "midi_in", "message": {"message": 9452644}})");
        EXPECT_EQ (w.view.messages[1], R"({"type": "midi_in", "message": {"message": 12715264}})");
        EXPECT_TRUE (other.messages.empty());

        // While the message thread holds the renderer lock the messages still reach the
        // performer; only the monitors miss them.
        {
            // The thread can be joined while this lock is held only because addMIDIMessage does
            // not wait for the lock.
            std::lock_guard lock (w.renderer->processLock);
            std::thread audioThread ([&] { w.patch.addMIDIMessage (0, note, 3); });
            audioThread.join();
        }

        w.patch.clientEventQueue->dispatchPendingEvents();
        EXPECT_EQ (w.view.messages.size(), 2u);
        // Three messages are queued: the two earlier ones, not yet rendered, and this one.
        EXPECT_EQ (w.patch.midiMessages.size(), 3u);

        // other is destroyed before w, so it must leave the patch's views first.
        w.patch.views.pop_back();
    }

    TEST (AudioEntry, ReportsTheCPULoadOnlyWhenAsked)
    {
        WiredPatch w;
        auto audio = makeAudio (512);
        // Counts every cpu_info message the view has received so far, not only the latest ones.
        auto countReports = [&]
        {
            w.patch.clientEventQueue->dispatchPendingEvents();
            return std::count_if (w.view.messages.begin(), w.view.messages.end(),
                                  [] (const std::string& m) { return m.find ("\"cpu_info\"") != std::string::npos; });
        };

        for (int i = 0; i < 30; ++i)
            w.process (audio);

        EXPECT_EQ (countReports(), 0);

        // A report every 1024 frames, so the first period ends with the second 512-frame block.
        w.patch.clientEventQueue->setFramesPerCPUReport (1024);
        w.process (audio);
        EXPECT_EQ (countReports(), 0);
        w.process (audio);
        EXPECT_EQ (countReports(), 1);   // at the end of the first period
    }

    // The message thread holds the renderer lock while it changes the monitors (an editor
    // opening or closing, a level meter added): the block is rendered all the same, without
    // waiting, and only the monitors miss it.
    TEST (AudioEntry, ABusyRendererLockCostsTheMonitorsABlockNotTheAudio)
    {
        WiredPatch w;
        using Monitor = Patch::PatchRenderer::EndpointListeners::EventMonitor;
        w.renderer->endpointListeners.eventMonitors.push_back (std::make_unique<Monitor> (Monitor { w.view, "midiIn", "midi_in", true }));

        const uint8_t note[] = { 0x90, 0x3c, 0x64 };
        auto audio = makeAudio (128);

        {
            // The audio thread queues a note and renders while this thread holds the lock; the
            // join returns only because neither call waits for it.
            std::lock_guard lock (w.renderer->processLock);
            std::thread audioThread ([&] { w.patch.addMIDIMessage (0, note, 3); w.process (audio); });
            audioThread.join();
        }

        // 128 frames with one message at frame 0 make a single piece, with the note delivered
        // before it.
        EXPECT_EQ (w.fake->advanceCount, 1u);
        EXPECT_EQ (w.getMessagesPerPiece(), std::vector<std::vector<uint32_t>> { { 0x903c64u } });
        EXPECT_TRUE (w.patch.midiMessages.empty());

        for (uint32_t f = 0; f < 128; ++f)
            ASSERT_EQ (audio.getSample (1, f), float (FakePerformer::getOutputSample (w.rig.handle ("out"), 1, f))) << "frame " << f;

        w.patch.clientEventQueue->dispatchPendingEvents();
        // Nothing was posted for the monitor while the lock was held, even once the queue is
        // dispatched.
        EXPECT_TRUE (w.view.messages.empty()) << "a monitor saw the block while the lock was held";
    }

    TEST (AudioEntry, AFailedPieceStopsTheSplitting)
    {
        WiredPatch w;
        // The second advance throws after pieces of 50 frames at 0 and at 50, so the piece from
        // frame 100 is never rendered.
        w.fake->onAdvance = [&] { if (w.fake->advanceCount == 2) throw std::runtime_error ("stuck"); };

        for (uint32_t frame : { 50u, 100u })
        {
            const uint8_t note[] = { 0x80, 1, 2 };
            w.patch.addMIDIMessage (frame, note, 3);
        }

        // Written off the audio thread, at the end of the next dispatch of the views' queue.
        auto audio = makeAudio (256);
        // The exception does not reach stderr during process; its message is printed only when the
        // client event queue is dispatched.
        testing::internal::CaptureStderr();
        w.process (audio);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

        testing::internal::CaptureStderr();
        w.patch.clientEventQueue->dispatchPendingEvents();
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "Exception thrown in audio process callback: stuck\n");

        EXPECT_EQ (w.fake->blockSizes, (std::vector<uint32_t> { 50, 50 }));
        // Frames after the failure keep makeAudio's values: frame 200 still holds 201.
        EXPECT_EQ (audio.getSample (0, 200), 201.0f);   // left as the host gave it
        // The queued messages are cleared even though the splitting stopped early.
        EXPECT_TRUE (w.patch.midiMessages.empty());
    }
}
