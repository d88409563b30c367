#include <gtest/gtest.h>
#include "AudioMIDIPerformerFakes.h"

#include <atomic>
#include <chrono>
#include <thread>

using vesper::AudioMIDIPerformer;
namespace value = vesper::value;

namespace
{
    // Writer threads post values and events through a small input FIFO, so that it is often
    // full, while an audio thread renders blocks and a reader empties the output-event FIFO.
    // Every post waits long enough to get in: none may be lost or overtake another of its
    // writer's; output events may be dropped when their FIFO is full, but never reordered.
    TEST (AudioMIDIPerformerThreads, PostersAndTheAudioThreadLoseAndReorderNothing)
    {
        constexpr int numWriters = 4, postsPerWriter = 3000;

        FakeRig r (R"([
            {"endpointID": "w0", "endpointType": "value", "dataType": {"type": "int32"}},
            {"endpointID": "w1", "endpointType": "value", "dataType": {"type": "int32"}},
            {"endpointID": "w2", "endpointType": "value", "dataType": {"type": "int32"}},
            {"endpointID": "w3", "endpointType": "value", "dataType": {"type": "int32"}},
            {"endpointID": "events", "endpointType": "event", "dataTypes": [{"type": "int32"}, {"type": "float32"}]}
        ])", R"([{"endpointID": "level", "endpointType": "event", "dataType": {"type": "int32"}}])");

        const auto level = r.handle ("level");
        r.rig->inputFIFO.reset (256);
        r.rig->outputEventFIFO.reset (512);
        r.rig->outputEventEndpoints.push_back ({ level, vesper::EndpointID::create ("level") });
        r.rig->outputEventsReady = [] {};

        int32_t nextEvent = 0;
        r.fake->onAdvance = [&]
        {
            auto& events = r.fake->eventsPerBlock[level];
            events.clear();

            for (int i = 0; i < 3; ++i)
                events.push_back ({ uint32_t (i), nextEvent++ });
        };

        r.fake->eventsPerBlock[level] = {};

        std::atomic<int> writersDone { 0 };
        std::atomic<bool> audioDone { false };
        std::atomic<int> failedPosts { 0 };
        std::vector<std::thread> writers;

        for (int w = 0; w < numWriters; ++w)
        {
            writers.emplace_back ([&, w]
            {
                const auto handle = r.handle ("w" + std::to_string (w));
                const auto events = r.handle ("events");

                for (int i = 0; i < postsPerWriter; ++i)
                {
                    // Values on the writer's own endpoint; events carry the writer in their payload,
                    // alternating between the endpoint's two data types.
                    bool ok = i % 3 == 0 ? r.rig->postEvent (events, i % 2 == 0 ? value::createInt32 (w * 1000000 + i)
                                                                                : value::createFloat32 (float (w * 1000000 + i)), 10000)
                                         : r.rig->postValue (handle, value::createInt32 (i), 0, 10000);

                    if (! ok)
                        ++failedPosts;
                }

                ++writersDone;
            });
        }

        std::vector<int32_t> outputEvents;
        std::thread reader ([&]
        {
            auto read = [&]
            {
                r.rig->outputEventFIFO.popAllAvailable ([&] (const uint8_t* p, uint32_t)
                {
                    int32_t v;
                    std::memcpy (&v, p + 16, 4);
                    outputEvents.push_back (v);
                });
            };

            while (! audioDone.load())
            {
                read();
                std::this_thread::yield();
            }

            read();
        });

        std::thread audio ([&]
        {
            vesper::buffer::ChannelArrayBuffer<float> buffer (0, 700);
            uint32_t sizes[] = { 1, 64, 700, 33 };

            for (int block = 0; writersDone.load() < numWriters || ! r.rig->inputFIFO.isEmpty(); ++block)
            {
                vesper::audio::AudioMIDIBlock b;
                b.audioInput = buffer.getView().getFrameRange (0, sizes[block % 4]);
                b.audioOutput = buffer.getView().getFrameRange (0, sizes[block % 4]);
                r.rig->process (b);
            }

            audioDone = true;
        });

        for (auto& w : writers)
            w.join();

        audio.join();
        reader.join();

        EXPECT_EQ (failedPosts.load(), 0);

        // Writer w posted i as a value when i is not a multiple of 3, else w * 1,000,000 + i as an event.
        std::vector<int> lastValue (numWriters, -1), lastEvent (numWriters, -3);

        for (auto& in : r.fake->inputs)
        {
            if (in.kind == FakePerformer::Input::value)
            {
                const auto w = int (in.handle - r.handle ("w0"));
                ASSERT_TRUE (w >= 0 && w < numWriters);
                auto& last = lastValue[size_t (w)];
                const auto expected = (last + 1) % 3 == 0 ? last + 2 : last + 1;
                ASSERT_EQ (int (in.data), expected) << "writer " << w;
                last = expected;
            }
            else
            {
                ASSERT_EQ (in.handle, r.handle ("events"));
                float asFloat;
                std::memcpy (&asFloat, &in.data, 4);
                const auto payload = in.rampOrTypeIndex == 0 ? int32_t (in.data) : int32_t (asFloat);
                const auto w = payload / 1000000;
                ASSERT_TRUE (w >= 0 && w < numWriters);
                auto& last = lastEvent[size_t (w)];
                ASSERT_EQ (payload % 1000000, last + 3) << "writer " << w;
                ASSERT_EQ (in.rampOrTypeIndex, uint32_t ((payload % 1000000) / 3 % 2));
                last += 3;
            }
        }

        for (int w = 0; w < numWriters; ++w)
        {
            EXPECT_EQ (lastValue[size_t (w)], postsPerWriter - 1);   // 2999 is no multiple of 3
            EXPECT_EQ (lastEvent[size_t (w)], postsPerWriter - 3);
        }

        ASSERT_FALSE (outputEvents.empty());

        for (size_t i = 1; i < outputEvents.size(); ++i)
            ASSERT_LT (outputEvents[i - 1], outputEvents[i]);
    }

    // A reset hands a fresh performer over while the audio thread is inside a piece of the
    // old one: the hand-over waits for that piece to end before it gives the old performer
    // back for release, the audio thread never waits, and the next piece runs on the fresh one.
    TEST (AudioMIDIPerformerThreads, APerformerHandedOverMidPieceIsReleasedOnlyAfterIt)
    {
        FakeRig rig;
        std::atomic<bool> inside { false }, release { false };
        rig.fake->onAdvance = [&]
        {
            inside = true;

            while (! release)
                std::this_thread::yield();
        };

        vesper::buffer::ChannelArrayBuffer<float> audio (2, 64);
        std::thread audioThread ([&] { rig.process (audio); });

        while (! inside)
            std::this_thread::yield();

        auto* fresh = new FakePerformer();
        std::atomic<bool> handedOver { false };
        vesper::Performer returned;

        std::thread resetter ([&]
        {
            returned = rig.rig->replacePerformer (vesper::Performer (vesper::com::Ptr<vesper::PerformerInterface> (fresh)));
            handedOver = true;
        });

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_FALSE (handedOver.load()) << "the old performer came back while a piece was still running on it";

        release = true;
        audioThread.join();
        resetter.join();

        ASSERT_TRUE (handedOver.load());
        EXPECT_EQ (returned.get(), static_cast<vesper::PerformerInterface*> (rig.fake));
        EXPECT_EQ (rig.fake->advanceCount, 1u);

        rig.process (audio);
        EXPECT_EQ (fresh->advanceCount, 1u);
        EXPECT_EQ (rig.fake->advanceCount, 1u);
    }
}
