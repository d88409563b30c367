#include <gtest/gtest.h>
#include "patch/ClientEventQueue.h"
#include "common/AllocationCounter.h"
#include <vesper/json.h>
#include <vesper/messageloop_queue.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vesper::ClientEventQueue;
using Writer = ClientEventQueue::Writer;

namespace
{
    // Records what the dispatcher sends, one line per message: "all TYPE JSON" for a
    // broadcast, "view N TYPE JSON" for one view. Only registered views receive anything.
    struct RecordingViews  : public ClientEventQueue::Views
    {
        void sendMessageToView (uint16_t viewNumber, std::string_view type, const vesper::value::ValueView& message) override
        {
            if (registered.count (viewNumber) != 0)
                add ("view " + std::to_string (viewNumber) + " " + std::string (type), message);
        }

        void broadcastMessageToViews (std::string_view type, const vesper::value::ValueView& message) override
        {
            if (! registered.empty())
                add ("all " + std::string (type), message);
        }

        void add (std::string header, const vesper::value::ValueView& message)
        {
            sent.push_back (header + " " + vesper::json::toString (message));

            if (message.isObject())
                classNames.emplace_back (message.getObjectClassName());

            if (onMessage)
                onMessage (message);
        }

        void dispatchFinished() override    { ++dispatches; }

        std::set<uint16_t> registered { 1, 3 };
        std::vector<std::string> sent, classNames;
        std::function<void (const vesper::value::ValueView&)> onMessage;
        int dispatches = 0;
    };

    std::string join (const std::vector<std::string>& lines)
    {
        std::string s;

        for (auto& l : lines)
            s += "\n    " + l;

        return s;
    }

    // A channels × frames buffer filled from a list, channel after channel.
    vesper::buffer::ChannelArrayBuffer<float> makeBuffer (uint32_t channels, uint32_t frames, std::vector<float> samples)
    {
        vesper::buffer::ChannelArrayBuffer<float> b (channels, frames);

        for (uint32_t c = 0; c < channels; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                b.getSample (c, f) = samples[c * frames + f];

        return b;
    }

    // Waits, without running it, until a call has been posted to the loop.
    bool waitForPendingCall (vesper::messageloop::QueueMessageLoop& loop)
    {
        for (int i = 0; i < 5000 && loop.getNumPending() == 0; ++i)
            std::this_thread::sleep_for (1ms);

        return loop.getNumPending() != 0;
    }

    //==============================================================================
    TEST (ClientEventQueue, EveryKindReachesItsViews)
    {
        const auto minMax = makeBuffer (2, 2, { -0.5f, 0.25f, -1.0f, -0.125f });
        const auto frames = makeBuffer (2, 3, { 1, 2, 3, -1, -2, -3 });
        const auto noChannels = makeBuffer (0, 2, {});
        const std::string longReplyType (256, 'r');

        struct Case { const char* name; std::function<bool (ClientEventQueue&)> post; std::vector<std::string> expected; };

        const Case cases[] =
        {
            { "parameter value", [] (auto& q) { return q.postParameterValue ("mix", 0.5f); },
              { R"(all param_value {"endpointID": "mix", "value": 0.5})" } },
            { "parameter value without ID", [] (auto& q) { return q.postParameterValue ("", 0.5f); }, {} },
            { "min/max, negative maximum", [&] (auto& q) { return q.postAudioMinMax (3, "levels", minMax.getView()); },
              { R"(view 3 levels {"min": [-0.5, -1.0], "max": [0.25, -0.125]})" } },
            { "min/max without channels", [&] (auto& q) { return q.postAudioMinMax (3, "levels", noChannels.getView()); },
              { R"(view 3 levels {"min": [], "max": []})" } },
            { "frames", [&] (auto& q) { return q.postAudioFullData (1, "scope", frames.getView()); },
              { R"(view 1 scope {"data": [[1.0, 2.0, 3.0], [-1.0, -2.0, -3.0]]})" } },
            { "value", [] (auto& q) { return q.postViewValue (1, "v", vesper::value::createObject ("Foo", "a", 1, "b", "text")); },
              { R"(view 1 v {"a": 1, "b": "text"})" } },
            { "value, reply type of 256 bytes", [&] (auto& q) { return q.postViewValue (3, longReplyType, vesper::value::createInt32 (7)); },
              { "view 3 " + longReplyType + " 7" } },
            { "MIDI message", [] (auto& q) { return q.postMIDIMessage (3, "midi", 0xf80000); },
              { R"(view 3 midi {"message": 16252928})" } },
            { "CPU level", [] (auto& q) { return q.postCPULevel (0.25f); },
              { R"(all cpu_info {"level": 0.25})" } },
            { "view that is gone", [&] (auto& q) { return q.postAudioMinMax (2, "levels", minMax.getView()); }, {} },
        };

        for (auto& c : cases)
        {
            RecordingViews views;
            ClientEventQueue queue (views);
            queue.prepare (44100);

            EXPECT_TRUE (c.post (queue)) << c.name;
            queue.dispatchPendingEvents();
            EXPECT_EQ (views.sent, c.expected) << c.name << ", sent:" << join (views.sent);

            // With no view registered, the same record is read and dropped.
            views.registered.clear();
            views.sent.clear();
            c.post (queue);
            queue.dispatchPendingEvents();
            EXPECT_TRUE (views.sent.empty()) << c.name << ", sent:" << join (views.sent);
        }
    }

    TEST (ClientEventQueue, MIDIMessageValueHasItsClassName)
    {
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (48000);

        views.onMessage = [] (const vesper::value::ValueView& v) { EXPECT_EQ (v["message"].getInt32(), 0x903c7f); };
        queue.postMIDIMessage (1, "midi", 0x903c7f);
        queue.dispatchPendingEvents();
        EXPECT_EQ (views.classNames, std::vector<std::string> { "Message" });
    }

    TEST (ClientEventQueue, RecordsThatCannotBeEncodedAreNotWritten)
    {
        RecordingViews views;
        ClientEventQueue queue (views);
        auto tooManyChannels = makeBuffer (256, 1, std::vector<float> (256));
        auto tooLarge = makeBuffer (1, 16384, std::vector<float> (16384));

        EXPECT_FALSE (queue.postCPULevel (0.5f)) << "before prepare the queue has no buffer";
        queue.prepare (44100);

        EXPECT_FALSE (queue.postViewValue (1, "", vesper::value::createInt32 (1)));
        EXPECT_FALSE (queue.postViewValue (1, std::string (257, 'r'), vesper::value::createInt32 (1)));
        EXPECT_FALSE (queue.postMIDIMessage (1, "", 0x903c7f));
        EXPECT_FALSE (queue.postAudioFullData (1, "scope", tooManyChannels.getView()));
        EXPECT_FALSE (queue.postAudioFullData (1, "scope", tooLarge.getView()));

        queue.dispatchPendingEvents();
        EXPECT_TRUE (views.sent.empty()) << join (views.sent);
    }

    // Records as a faulty writer could leave them, each in a heap block of exactly its size
    // so that a read past its end shows under the address sanitizer.
    TEST (ClientEventQueue, MalformedRecordsAreDropped)
    {
        struct Case { const char* name; std::vector<uint8_t> record; };

        const Case cases[] =
        {
            { "empty record",                        {} },
            { "parameter value too short",           { 0, 0, 0 } },
            { "min/max claiming 100 channels",       { 1, 1, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
            { "min/max cut inside its header",       { 1, 1, 0 } },
            { "frames claiming more than remain",    { 2, 1, 0, 2, 10, 0, 0, 0, 0, 0 } },
            { "frames cut inside its header",        { 2, 1, 0, 1 } },
            { "value whose reply type (256) runs past the end", { 3, 1, 0, 0, 'a', 'b' } },
            { "value with a reply type longer than the record", { 3, 1, 0, 9, 'a', 'b' } },
            { "value that is not a serialised value", { 3, 1, 0, 1, 'a', 10, 200, 1, 2 } },
            { "value with no value bytes",            { 3, 1, 0, 1, 'a' } },
            { "CPU level too short",                 { 4, 0, 0 } },
            { "unknown kind",                        { 9, 1, 2, 3, 4, 5, 6, 7 } },
        };

        for (auto& c : cases)
        {
            RecordingViews views;
            auto record = std::make_unique<uint8_t[]> (c.record.size());
            std::copy (c.record.begin(), c.record.end(), record.get());

            ClientEventQueue::dispatchRecord (record.get(), static_cast<uint32_t> (c.record.size()), views);
            EXPECT_TRUE (views.sent.empty()) << c.name << ", sent:" << join (views.sent);
        }
    }

    // While the dispatcher has not run, a record larger than the free space is lost and a
    // smaller one may still fit; what was accepted arrives in order, across the ring's end.
    TEST (ClientEventQueue, FullQueueDropsOnlyWhatDoesNotFit)
    {
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (44100);

        const auto big = makeBuffer (1, 1000, std::vector<float> (1000, 0.5f));
        std::vector<std::string> expected;

        int smallOnesThatFit = 0;

        for (int round = 0; round < 4; ++round)
        {
            int accepted = 0;

            while (queue.postAudioFullData (1, "scope" + std::to_string (accepted), big.getView()))
                expected.push_back ("view 1 scope" + std::to_string (accepted++) + " ");

            EXPECT_GT (accepted, 10);

            // Whether it fits depends on where the ring stands; a record is never written
            // into the last free bytes before the reader.
            if (queue.postCPULevel (0.125f))
            {
                expected.push_back ("all cpu_info ");
                ++smallOnesThatFit;
            }

            queue.dispatchPendingEvents();
            ASSERT_EQ (views.sent.size(), expected.size()) << "round " << round;

            for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ (views.sent[i].substr (0, expected[i].size()), expected[i]) << "round " << round << ", message " << i;

            views.sent.clear();
            expected.clear();
        }

        EXPECT_GE (smallOnesThatFit, 2);
    }

    //==============================================================================
    TEST (ClientEventQueue, WorkerPostsTheDispatcherToTheMessageThread)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (44100);

        // The prepare wakes the worker once. Its dispatch goes first: by the time it runs, the
        // worker has taken that wake-up, and nothing wakes it again but what the test does.
        ASSERT_TRUE (loop->runUntil ([&] { return views.dispatches == 1; }, 5000ms));

        // A parameter change wakes the worker at once.
        std::thread ([&] { queue.postParameterValue ("mix", 0.25f); }).join();
        ASSERT_TRUE (loop->runUntil ([&] { return views.sent.size() == 1; }, 5000ms));

        // Other records wait for the end of a block. The parameter's wake-up has been used by
        // the dispatch that delivered it, so only the record could bring one in this wait.
        queue.postCPULevel (0.5f);
        loop->runFor (50ms);
        EXPECT_EQ (views.sent.size(), 1u);
        queue.triggerWorkerIfPending();
        ASSERT_TRUE (loop->runUntil ([&] { return views.sent.size() == 2; }, 5000ms));

        // A block without new records does not wake it; the block's wake-up was used by the
        // dispatch just run, so none is owed.
        queue.triggerWorkerIfPending();
        std::this_thread::sleep_for (50ms);
        EXPECT_EQ (loop->getNumPending(), 0u);
    }

    TEST (ClientEventQueue, CallsPostedBeforeStopOrDestructionDoNothing)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        RecordingViews views;

        {
            ClientEventQueue queue (views);
            queue.prepare (44100);
            queue.postParameterValue ("mix", 0.5f);
            ASSERT_TRUE (waitForPendingCall (*loop));
            queue.stop();
            loop->runPending();
            EXPECT_TRUE (views.sent.empty()) << "a call posted before stop delivered: " << join (views.sent);

            // The record itself waited: a new prepare delivers it, then what comes after.
            queue.prepare (44100);
            queue.postParameterValue ("mix", 0.75f);
            ASSERT_TRUE (loop->runUntil ([&] { return views.sent.size() == 2; }, 5000ms)) << join (views.sent);
            EXPECT_EQ (views.sent[0], R"(all param_value {"endpointID": "mix", "value": 0.5})");
            EXPECT_EQ (views.sent[1], R"(all param_value {"endpointID": "mix", "value": 0.75})");

            queue.postParameterValue ("mix", 1.0f);
            ASSERT_TRUE (waitForPendingCall (*loop));
        }

        // The queue is gone; the call its worker posted must do nothing.
        loop->runPending();
        EXPECT_EQ (views.sent.size(), 2u);
    }

    // Whatever was written while the worker was stopped, whose wake-up therefore went
    // nowhere, arrives after the next prepare with no further trigger.
    TEST (ClientEventQueue, RecordsWrittenWhileStoppedArriveAfterPrepare)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (44100);
        queue.stop();

        queue.postParameterValue ("mix", 0.25f);
        std::thread ([&]
        {
            // The end of a block while stopped: its trigger is used up and lost.
            queue.postCPULevel (0.5f);
            queue.triggerWorkerIfPending();
        }).join();

        loop->runFor (20ms);
        ASSERT_TRUE (views.sent.empty()) << "delivered while stopped: " << join (views.sent);

        queue.prepare (48000);
        ASSERT_TRUE (loop->runUntil ([&] { return views.sent.size() == 2; }, 5000ms)) << "sent:" << join (views.sent);
        EXPECT_EQ (views.sent, (std::vector<std::string> { R"(all param_value {"endpointID": "mix", "value": 0.25})",
                                                            R"(all cpu_info {"level": 0.5})" }));
    }

    //==============================================================================
    // Synthetic block times at 48 kHz in blocks of 480 frames (10 ms each).
    TEST (ClientEventQueue, CPUMeterReportsOnlyWhenDue)
    {
        struct Case
        {
            const char* name;
            int32_t framesPerReport;
            std::vector<double> loads;      // share of each block's duration spent computing it
            size_t expectedReports;
        };

        const Case cases[] =
        {
            { "reports off",                        0,   std::vector<double> (100, 0.5), 0 },
            // A steady zero load: the first period reports, then only every eleventh silent one.
            { "steady load",                        960, std::vector<double> (2 * 24, 0.0), 3 },
            // A load rising from zero reports every period while the level keeps moving.
            { "rising load",                        480, { 0, 0.5, 0.5, 0.5, 0.5 }, 5 },
            // Blocks shorter than the interval accumulate: one report per 4 blocks.
            { "interval spans blocks",              1920, { 1, 1, 1, 1, 1, 1, 1, 1 }, 2 },
        };

        for (auto& c : cases)
        {
            RecordingViews views;
            ClientEventQueue queue (views);
            queue.prepare (48000);
            queue.setFramesPerCPUReport (c.framesPerReport);

            for (auto load : c.loads)
            {
                queue.startCPUMeasurement (480);
                queue.addCPUMeasurement (std::chrono::nanoseconds (static_cast<int64_t> (load * 10'000'000)));
            }

            queue.dispatchPendingEvents();
            EXPECT_EQ (views.sent.size(), c.expectedReports) << c.name << ", sent:" << join (views.sent);
        }
    }

    // A prepare from another thread hands the meter its new rate, which it takes at its next
    // block, starting afresh: a full block at 96 kHz measures a load of 1, and the smoothed
    // level begins again from 0 rather than going on from the old one.
    TEST (ClientEventQueue, CPUMeterTakesTheRateOfTheLatestPrepareAtItsNextBlock)
    {
        RecordingViews views;
        ClientEventQueue queue (views);
        std::vector<float> levels;
        views.onMessage = [&] (const vesper::value::ValueView& m) { levels.push_back (m["level"].getFloat32()); };

        queue.prepare (48000);
        queue.setFramesPerCPUReport (480);
        queue.startCPUMeasurement (480);
        queue.addCPUMeasurement (10ms);     // the whole of a block at 48 kHz

        std::thread ([&] { queue.prepare (96000); }).join();
        queue.startCPUMeasurement (480);
        queue.addCPUMeasurement (5ms);      // the whole of a block at 96 kHz

        queue.dispatchPendingEvents();
        ASSERT_EQ (levels.size(), 2u);
        EXPECT_NEAR (levels[0], 0.1f, 1.0e-6f);
        EXPECT_NEAR (levels[1], 0.1f, 1.0e-6f);
    }

    //==============================================================================
    // Writers on other threads that retry until their record is in, an audio thread that
    // writes with one try and wakes the worker after each block, and the message thread
    // delivering: nothing accepted is lost or reordered, and the audio thread allocates nothing.
    TEST (ClientEventQueue, ConcurrentWritersReachTheViewsInOrder)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (44100);

        constexpr int numWriters = 3, valuesPerWriter = 3000, numLevels = 1000;
        std::vector<int> nextValue (numWriters, 0);
        int nextLevel = 0, faults = 0;
        std::atomic<int> audioAccepted { 0 }, writersFinished { 0 };
        std::atomic<bool> go { false };
        int64_t audioAllocations = -1;

        views.onMessage = [&] (const vesper::value::ValueView& m)
        {
            if (m.isObject() && m.getType().getNumElements() == 2 && m.getObjectMemberAt (0).name == "endpointID")
            {
                const auto id = std::string (m["endpointID"].getString());
                const auto w = id[1] - '0';
                faults += (int) m["value"].getFloat32() == nextValue[size_t (w)] ? 0 : 1;
                ++nextValue[size_t (w)];
            }
            else if (m.isObject() && m.getObjectMemberAt (0).name == "min")
            {
                faults += (int) m["min"][0].getFloat32() == nextLevel ? 0 : 1;
                nextLevel = (int) m["min"][0].getFloat32() + 1;
            }
        };

        std::vector<std::thread> threads;

        for (int w = 0; w < numWriters; ++w)
            threads.emplace_back ([&, w]
            {
                const auto id = "w" + std::to_string (w);

                for (int v = 0; v < valuesPerWriter; ++v)
                    while (! queue.postParameterValue (id, float (v)))
                        std::this_thread::yield();

                // The empty call wakes the loop, which may have delivered the last records
                // before this count went up, and otherwise sleeps until the next post.
                ++writersFinished;
                vesper::messageloop::postMessage ([] {});
            });

        threads.emplace_back ([&]
        {
            vesper::buffer::ChannelArrayBuffer<float> levels (2, 2);

            while (! go)
                std::this_thread::yield();

            const auto before = vesper::test::getAllocationCountOfThisThread();
            int level = 0;

            // Blocks go on until enough levels got through, however busy the other writers keep the lock.
            const auto deadline = std::chrono::steady_clock::now() + 20s;

            for (int block = 0; level < numLevels && std::chrono::steady_clock::now() < deadline; ++block)
            {
                levels.getSample (0, 0) = float (level);

                if (queue.postAudioMinMax (1, "levels", levels.getView()))
                    ++level;

                queue.postMIDIMessage (3, "midi", 0x903c7f);
                queue.triggerWorkerIfPending();

                if (block % 16 == 0)
                    std::this_thread::sleep_for (100us);
            }

            audioAllocations = vesper::test::getAllocationCountOfThisThread() - before;
            audioAccepted = level;
            ++writersFinished;
            vesper::messageloop::postMessage ([] {});
        });

        go = true;
        EXPECT_TRUE (loop->runUntil ([&]
        {
            return writersFinished == numWriters + 1
                    && nextLevel == audioAccepted
                    && nextValue == std::vector<int> (numWriters, valuesPerWriter);
        }, 30000ms)) << "levels " << nextLevel << " of " << audioAccepted;

        for (auto& t : threads)
            t.join();

        EXPECT_EQ (faults, 0);
        EXPECT_EQ (audioAllocations, 0);
        EXPECT_EQ (audioAccepted.load(), numLevels);
    }

    // The patch prepares the queue for each new renderer while the audio thread already plays:
    // a parameter writer, an audio thread (records, CPU meter and end-of-block wake-ups) and
    // a thread that stops and prepares again and again all run at once. Every value that a
    // writer got in arrives once and in order, the last one included, without a trigger after
    // the threads are done; the audio thread allocates nothing.
    TEST (ClientEventQueue, PrepareWhilePlayingLosesNothing)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        RecordingViews views;
        ClientEventQueue queue (views);
        queue.prepare (44100);
        queue.setFramesPerCPUReport (64);

        constexpr int numValues = 3000, numPrepares = 150;
        int nextValue = 0, nextLevel = 0, faults = 0;
        std::atomic<int> audioAccepted { 0 };
        std::atomic<bool> writerDone { false }, preparerDone { false };
        int64_t audioAllocations = -1;

        views.onMessage = [&] (const vesper::value::ValueView& m)
        {
            if (m.isObject() && m.getType().getNumElements() == 2 && m.getObjectMemberAt (0).name == "endpointID")
                faults += (int) m["value"].getFloat32() == nextValue++ ? 0 : 1;
            else if (m.isObject() && m.getObjectMemberAt (0).name == "min")
                faults += (int) m["min"][0].getFloat32() == nextLevel++ ? 0 : 1;
        };

        std::thread writer ([&]
        {
            for (int v = 0; v < numValues; ++v)
            {
                while (! queue.postParameterValue ("mix", float (v)))
                    std::this_thread::yield();

                if (v % 64 == 0)
                    std::this_thread::yield();
            }

            writerDone = true;
        });

        std::thread preparer ([&]
        {
            const double rates[] = { 44100, 48000, 96000 };

            for (int i = 0; i < numPrepares; ++i)
            {
                if (i % 3 == 0)
                    queue.stop();

                queue.prepare (rates[i % 3]);
                std::this_thread::yield();
            }

            preparerDone = true;
        });

        std::thread audio ([&]
        {
            vesper::buffer::ChannelArrayBuffer<float> levels (1, 2);
            const auto before = vesper::test::getAllocationCountOfThisThread();
            int level = 0;

            while (! (writerDone && preparerDone))
            {
                queue.startCPUMeasurement (32);
                levels.getSample (0, 0) = float (level);

                if (queue.postAudioMinMax (1, "levels", levels.getView()))
                    ++level;

                queue.postMIDIMessage (3, "midi", 0x903c7f);
                queue.endCPUMeasurement();
                queue.triggerWorkerIfPending();

                // Paced like a device's callbacks, so that the records do not swamp the message
                // thread (and with it each prepare, which waits for a dispatch in progress).
                std::this_thread::sleep_for (100us);
            }

            audioAllocations = vesper::test::getAllocationCountOfThisThread() - before;
            audioAccepted = level;
        });

        std::atomic<bool> joined { false };
        // The empty call wakes the loop, which otherwise sleeps until the next post.
        std::thread joiner ([&]
        {
            writer.join();
            preparer.join();
            audio.join();
            joined = true;
            vesper::messageloop::postMessage ([] {});
        });

        EXPECT_TRUE (loop->runUntil ([&]
        {
            return joined && nextValue == numValues && nextLevel == audioAccepted;
        }, 60000ms)) << "values " << nextValue << " of " << numValues << ", levels " << nextLevel << " of " << audioAccepted;

        // Whatever failed, the writer can only finish while the loop delivers.
        loop->runUntil ([&] { return joined.load(); }, 60000ms);
        joiner.join();
        EXPECT_EQ (faults, 0);
        EXPECT_EQ (audioAllocations, 0);
        EXPECT_GT (audioAccepted.load(), 0);
    }
}
