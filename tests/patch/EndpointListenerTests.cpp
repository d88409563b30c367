/*
 * Tests the endpoint listeners that views subscribe to with add_endpoint_listener messages, the
 * delivery of a program's output events, and the watchdog for render blocks that never end, using
 * the fake-program and real-program harnesses. Audio is pushed in with processBlock or feedRamp on
 * the test thread. Reports reach a JSONRecordingView only when the harness's message loop runs, so
 * each test drives that loop with runUntil or runFor before reading the recorded messages. The
 * ramp signal gives every frame a distinct value, so a report's minima, maxima or full data trace
 * back to exact frame numbers.
 */
#include "ViewTestFixtures.h"

#include <common/AllocationCounter.h>
#include <patch/AudioMIDIPerformer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    // Channel 0 rises by 0.001 per frame; channel 1 stays below zero and falls.
    float rampSample (uint32_t channel, uint64_t frame)
    {
        // Frame 100 gives 0.1 on channel 0 and -1.1 on channel 1. Because channel 1 is always at
        // or below -1 and falling, its maximum in any window is its first frame. Channels above 1
        // also take the second formula.
        return channel == 0 ? static_cast<float> (frame) * 0.001f : -1.0f - static_cast<float> (frame) * 0.001f;
    }

    // Feeds numBlocks blocks of the ramp, continuing from *framesSoFar.
    void feedRamp (Patch& patch, uint32_t blockSize, uint32_t numBlocks, uint64_t& framesSoFar)
    {
        // framesSoFar is carried across calls, so consecutive feeds continue the same ramp.
        // Restarting it would repeat values and break the frame-exact checks.
        for (uint32_t b = 0; b < numBlocks; ++b)
        {
            processBlock (patch, blockSize, [&] (uint32_t c, uint32_t f) { return rampSample (c, framesSoFar + f); });
            framesSoFar += blockSize;
        }
    }

    // Keeps the order in which the view recorded the messages, so index k is the k-th report.
    std::vector<value::Value> parsedMessages (const JSONRecordingView& view, std::string_view type)
    {
        std::vector<value::Value> result;

        for (auto& m : view.ofType (type))
            result.push_back (json::parse (m));

        return result;
    }

    //==============================================================================
    TEST (EndpointListeners, GranularityGivesTheFramesPerReport)
    {
        // Granularities from 64 to 8192 are used as given. Anything else, including 0, negatives,
        // 63, 8193 and a value past 32 bits, falls back to 500 frames per report.
        struct Case { int64_t requested; uint32_t framesPerReport; };

        const Case cases[] = { { 10, 500 }, { 0, 500 }, { -64, 500 }, { 63, 500 }, { 64, 64 },
                               { 8192, 8192 }, { 8193, 500 }, { 4294967360, 500 } };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.requested);
            FakeProgramHarness h;
            JSONRecordingView view (*h.patch);

            sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "lv", "granularity": )"
                                                    + std::to_string (c.requested) + "}");

            // Two full windows and a little more, in blocks of 128.
            uint64_t frames = 0;
            // Rounds up to whole blocks of 128. For 500 frames per report, (1000 + 10 + 127) / 128
            // = 8 blocks, or 1024 frames and 2 reports. For 64, 2 blocks give 256 frames and 4
            // reports. For 8192, 129 blocks give 16512 frames and 2 reports.
            const auto numBlocks = (2 * c.framesPerReport + 10 + 127) / 128;
            feedRamp (*h.patch, 128, numBlocks, frames);

            // Integer division is used because a partly filled window sends nothing.
            EXPECT_TRUE (h.loop->runUntil ([&] { return view.ofType ("lv").size() >= frames / c.framesPerReport; }, 5s));
            // Running a little longer after the count is reached lets any surplus report arrive,
            // so the exact check below catches over-reporting.
            h.loop->runFor (10ms);
            EXPECT_EQ (view.ofType ("lv").size(), frames / c.framesPerReport);
        }
    }

    TEST (EndpointListeners, MinimaAndMaximaOfEachWindow)
    {
        FakeProgramHarness h;
        JSONRecordingView view (*h.patch);
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "lv", "granularity": 64})");

        // Blocks of 128: two reports per block, each of 64 fresh frames.
        uint64_t frames = 0;
        // 3 blocks of 128 make 384 frames, so 6 windows of 64.
        feedRamp (*h.patch, 128, 3, frames);

        ASSERT_TRUE (h.loop->runUntil ([&] { return view.ofType ("lv").size() >= 6; }, 5s));
        auto reports = parsedMessages (view, "lv");
        ASSERT_EQ (reports.size(), 6u);

        for (uint32_t k = 0; k < 6; ++k)
        {
            auto message = reports[k]["message"];
            // Report k covers frames 64k to 64k + 63. For k = 1, channel 0 gives a min of 0.064
            // and a max of 0.127.
            const auto first = uint64_t (k) * 64, last = first + 63;

            SCOPED_TRACE (k);
            EXPECT_FLOAT_EQ (message["min"][0].get<float>(), rampSample (0, first));
            EXPECT_FLOAT_EQ (message["max"][0].get<float>(), rampSample (0, last));
            // Channel 1 falls, so its minimum is the window's last frame.
            EXPECT_FLOAT_EQ (message["min"][1].get<float>(), rampSample (1, last));
            // Entirely negative: the maximum stays negative.
            EXPECT_FLOAT_EQ (message["max"][1].get<float>(), rampSample (1, first));
        }
    }

    TEST (EndpointListeners, FullDataWindowsSpanBlocks)
    {
        FakeProgramHarness h;
        JSONRecordingView view (*h.patch);
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "scope", "granularity": 500, "fullAudioData": true})");

        uint64_t frames = 0;
        feedRamp (*h.patch, 128, 3, frames);
        h.loop->runFor (20ms);
        // Full-data mode also waits for a whole window; 384 frames are not enough.
        EXPECT_TRUE (view.ofType ("scope").empty()) << "384 frames make no window of 500";

        // The fourth block completes the window at its 116th frame; its last 12 frames begin the next.
        feedRamp (*h.patch, 128, 1, frames);
        ASSERT_TRUE (h.loop->runUntil ([&] { return view.ofType ("scope").size() == 1; }, 5s));

        // 1024 frames in all make two windows of 500, with 24 frames left waiting.
        feedRamp (*h.patch, 128, 4, frames);
        ASSERT_TRUE (h.loop->runUntil ([&] { return view.ofType ("scope").size() == 2; }, 5s));

        auto reports = parsedMessages (view, "scope");

        for (uint32_t k = 0; k < 2; ++k)
        {
            // Full data is one array of 500 samples per channel. Report 1 matching the ramp at 500
            // + f proves the frames carried over from the fourth block start the second window
            // without a gap.
            auto data = reports[k]["message"]["data"];
            ASSERT_EQ (data.size(), 2u);

            for (uint32_t c = 0; c < 2; ++c)
            {
                ASSERT_EQ (data[c].size(), 500u);

                for (uint32_t f = 0; f < 500; f += 37)
                    EXPECT_FLOAT_EQ (data[c][f].get<float>(), rampSample (c, k * 500 + f)) << "report " << k << " channel " << c << " frame " << f;

                // Stepping by 37 stops at frame 481, so the last frame is checked on its own.
                EXPECT_FLOAT_EQ (data[c][499].get<float>(), rampSample (c, k * 500 + 499));
            }
        }
    }

    TEST (EndpointListeners, OutputStreamsReportAsFloat32)
    {
        FakeProgramHarness h;
        JSONRecordingView view (*h.patch);
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "out", "replyType": "o", "granularity": 64})");
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "wideOut", "replyType": "w", "granularity": 64})");

        // One block equal to the granularity of 64 gives exactly one report per listener. Min
        // equals max because the fake renders a constant on each channel.
        processBlock (*h.patch, 64);

        ASSERT_TRUE (h.loop->runUntil ([&] { return view.ofType ("o").size() == 1 && view.ofType ("w").size() == 1; }, 5s));
        // The fake renders handle × 10 + channel + 1 on "out" (handle 5), -0.25 and 0.75 on the float64 "wideOut".
        EXPECT_EQ (view.ofType ("o")[0], R"({"type": "o", "message": {"min": [51.0, 52.0], "max": [51.0, 52.0]}})");
        EXPECT_EQ (view.ofType ("w")[0], R"({"type": "w", "message": {"min": [-0.25, 0.75], "max": [-0.25, 0.75]}})");
    }

    TEST (EndpointListeners, EachViewHasItsOwnRecords)
    {
        FakeProgramHarness h;
        auto a = std::make_unique<JSONRecordingView> (*h.patch);
        JSONRecordingView b (*h.patch);

        sendClientMessage (*h.patch, *a, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "lv", "granularity": 64})");
        sendClientMessage (*h.patch, b, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "lv", "granularity": 64})");
        sendClientMessage (*h.patch, *a, R"({"type": "add_endpoint_listener", "endpoint": "trigger", "replyType": "t"})");

        // The same view, endpoint and reply type again replaces the record before it.
        sendClientMessage (*h.patch, b, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "lv", "granularity": 128})");

        uint64_t frames = 0;
        feedRamp (*h.patch, 128, 2, frames);
        // a's granularity of 64 gives 256 / 64 = 4 reports. b gets 2, which shows its second
        // request at 128 replaced the first; two records would have sent 6.
        ASSERT_TRUE (h.loop->runUntil ([&] { return a->ofType ("lv").size() == 4 && b.ofType ("lv").size() == 2; }, 5s));

        // Destroying a view takes away only its own records.
        a.reset();
        // Reads the renderer's listener tables directly. With a gone, only b's level monitor on
        // "in" remains, and a's event monitor on "trigger" is removed too.
        auto& listeners = h.patch->renderer->endpointListeners;
        EXPECT_EQ (listeners.dataListeners.at ("in")->levelMonitors.size(), 1u);
        EXPECT_TRUE (listeners.eventMonitors.empty());

        feedRamp (*h.patch, 128, 1, frames);
        // A third block brings b to 384 / 128 = 3 reports.
        ASSERT_TRUE (h.loop->runUntil ([&] { return b.ofType ("lv").size() == 3; }, 5s));

        // A remove takes the record of that view, endpoint and reply type, and no other.
        sendClientMessage (*h.patch, b, R"({"type": "remove_endpoint_listener", "endpoint": "in", "replyType": "other"})");
        // A reply type that matches no record leaves the count unchanged.
        EXPECT_EQ (listeners.dataListeners.at ("in")->levelMonitors.size(), 1u);
        sendClientMessage (*h.patch, b, R"({"type": "remove_endpoint_listener", "endpoint": "in", "replyType": "lv"})");
        // The "in" entry stays in dataListeners, since at() would throw otherwise; only its
        // monitors are emptied.
        EXPECT_TRUE (listeners.dataListeners.at ("in")->levelMonitors.empty());
    }

    // Whatever a page sends, the listeners stay few: each view may have 16 and the views of a
    // patch 64 together; past that the page is told no, and what was there goes on reporting.
    TEST (EndpointListeners, AreBoundedPerViewAndPerPatch)
    {
        FakeProgramHarness h;
        std::vector<std::unique_ptr<JSONRecordingView>> views;

        // Each index gives a distinct reply type, so each call adds a new record. The returned
        // text is the refusal, or empty on success.
        auto subscribe = [&] (JSONRecordingView& view, int i)
        {
            return sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "r)"
                                                       + std::to_string (i) + R"(", "granularity": 8192, "fullAudioData": true})");
        };

        views.push_back (std::make_unique<JSONRecordingView> (*h.patch));

        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (subscribe (*views[0], i), "") << i;

        // The seventeenth distinct record of one view is refused.
        EXPECT_EQ (subscribe (*views[0], 16), "A view cannot listen to more than 16 endpoints at once");
        // r3 already exists, so the request replaces it and the view's count stays at 16.
        EXPECT_EQ (subscribe (*views[0], 3), "") << "a repeat replaces, and is no more";

        for (int v = 1; v < 4; ++v)
        {
            views.push_back (std::make_unique<JSONRecordingView> (*h.patch));

            for (int i = 0; i < 16; ++i)
                EXPECT_EQ (subscribe (*views.back(), i), "") << v << " " << i;
        }

        views.push_back (std::make_unique<JSONRecordingView> (*h.patch));
        // The fifth view holds nothing of its own, yet is refused because the four views before it
        // already hold 64.
        EXPECT_EQ (subscribe (*views.back(), 0), "The views of a patch cannot listen to more than 64 endpoints at once");

        // A view that goes makes room for others.
        views.erase (views.begin());
        // Erasing the first view frees its 16 records, leaving 48, and the new one makes 49.
        EXPECT_EQ (subscribe (*views.back(), 0), "");
        EXPECT_EQ (h.patch->renderer->endpointListeners.dataListeners.at ("in")->levelMonitors.size(), 49u);
    }

    TEST (EndpointListeners, RequestsThatAddNothing)
    {
        FakeProgramHarness h;
        JSONRecordingView view (*h.patch);
        auto& listeners = h.patch->renderer->endpointListeners;

        // Reply types of 257 characters and endpoint IDs of 300 characters must be refused. The
        // limit is 256, shown by the last request.
        const std::string longReplyType (257, 'r'), longID (300, 'i');

        for (auto message : { std::string (R"({"type": "add_endpoint_listener", "endpoint": "nope", "replyType": "x"})"),
                              std::string (R"({"type": "add_endpoint_listener", "endpoint": "gain", "replyType": "x"})"),
                              std::string (R"({"type": "add_endpoint_listener", "endpoint": "level", "replyType": "x"})"),
                              R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": ")" + longReplyType + "\"}",
                              R"({"type": "add_endpoint_listener", "endpoint": "trigger", "replyType": ")" + longReplyType + "\"}",
                              R"({"type": "add_endpoint_listener", "endpoint": ")" + longID + R"(", "replyType": "x"})",
                              std::string (R"({"type": "remove_endpoint_listener", "endpoint": "nope", "replyType": "x"})") })
        {
            // These requests are refused silently, with an empty reply, unlike the limit refusals
            // that return text; the tables below show that nothing was added.
            EXPECT_EQ (sendClientMessage (*h.patch, view, message), "") << message;
        }

        EXPECT_TRUE (listeners.eventMonitors.empty());

        for (auto& [id, listener] : listeners.dataListeners)
            EXPECT_TRUE (listener->levelMonitors.empty()) << id;

        // The longest reply type a queue record can carry is still accepted.
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "trigger", "replyType": ")" + std::string (256, 'r') + "\"}");
        EXPECT_EQ (listeners.eventMonitors.size(), 1u);
    }

    TEST (EndpointListeners, TheAudioPathAllocatesNothing)
    {
        FakeProgramHarness h;
        JSONRecordingView view (*h.patch);

        for (auto* message : { R"({"type": "add_endpoint_listener", "endpoint": "in", "replyType": "a", "granularity": 64})",
                               R"({"type": "add_endpoint_listener", "endpoint": "out", "replyType": "b", "granularity": 100, "fullAudioData": true})",
                               R"({"type": "add_endpoint_listener", "endpoint": "wideOut", "replyType": "c", "granularity": 8192, "fullAudioData": true})" })
            sendClientMessage (*h.patch, view, message);

        // 4096 frames is the largest block size used. The odd sizes 1, 37, 500 and 1000 make
        // windows span blocks.
        buffer::ChannelArrayBuffer<float> audio (2, 4096);
        float* channels[] = { audio.getChannel (0), audio.getChannel (1) };

        auto run = [&]
        {
            for (uint32_t size : { 1u, 64u, 128u, 500u, 512u, 1000u, 4096u, 37u })
                h.patch->process (channels, size, {});
        };

        run();   // the fake performer sizes its own records on the first blocks
        // The count covers only this thread, which calls process, so the two runs after the
        // warm-up must allocate nothing on the audio path.
        const auto before = getAllocationCountOfThisThread();
        run();
        run();
        EXPECT_EQ (getAllocationCountOfThisThread() - before, 0);

        // Reports still arrive, which shows the listeners were active during the measured runs.
        EXPECT_TRUE (h.loop->runUntil ([&] { return ! view.ofType ("a").empty() && ! view.ofType ("b").empty(); }, 5s));
    }

    //==============================================================================
    TEST (OutputEvents, TheLevelMetersEventsReachListeningViews)
    {
        PatchHarness h;
        std::vector<std::string> owner;
        // Every output event reaches handleOutputEvent whether or not a view listens, and it
        // carries the endpoint ID.
        h.patch->handleOutputEvent = [&] (uint64_t, std::string_view id, const value::ValueView&) { owner.emplace_back (id); };
        h.load();

        JSONRecordingView listening (*h.patch), other (*h.patch);
        sendClientMessage (*h.patch, listening, R"({"type": "add_endpoint_listener", "endpoint": "levelOut", "replyType": "meter"})");

        // A square wave of ±0.9 for 100 blocks of 512 gives the level meter something to report.
        for (int i = 0; i < 100; ++i)
            processBlock (*h.patch, 512, [] (uint32_t, uint32_t f) { return f % 2 == 0 ? 0.9f : -0.9f; });

        ASSERT_TRUE (h.loop->runUntil ([&] { return ! listening.ofType ("meter").empty(); }, 5s));
        // A view that did not subscribe receives none of the meter events.
        EXPECT_TRUE (other.ofType ("meter").empty());
        EXPECT_EQ (owner.front(), "levelOut");

        auto first = json::parse (listening.ofType ("meter").front());
        EXPECT_TRUE (first["message"].isFloat());
        EXPECT_TRUE (std::isfinite (first["message"].get<double>()));
    }

    TEST (OutputEvents, EveryEventInOrderWithItsFrameAndClassName)
    {
        FakeProgramHarness h;
        std::vector<std::pair<uint64_t, std::string>> owner;
        h.patch->handleOutputEvent = [&] (uint64_t frame, std::string_view id, const value::ValueView& v)
        {
            owner.push_back ({ frame, std::string (id) + " " + json::toString (v) });
        };

        JSONRecordingView view (*h.patch);
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "fooOut", "replyType": "foo"})");
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "plainOut", "replyType": "plain"})");

        // The keys are handles and each pair is a frame and a value. Handle 6 comes out as fooOut
        // with class name Foo, and handle 7 as plainOut with no class name.
        h.performer->outputEvents[6] = { { 3, 7 }, { 10, 8 }, { 60, 9 } };
        h.performer->outputEvents[7] = { { 5, 1 } };
        processBlock (*h.patch, 64);

        ASSERT_TRUE (h.loop->runUntil ([&] { return owner.size() == 4; }, 5s));
        // Waiting past the fourth event lets duplicates show up in the exact comparisons below.
        // Events come handle by handle, so plainOut's frame 5 follows fooOut's frame 60, for both
        // the handler and the view.
        h.loop->runFor (10ms);

        EXPECT_EQ (owner, (std::vector<std::pair<uint64_t, std::string>> {
            { 3,  R"(fooOut {"x": 7, "_type": "Foo"})" },
            { 10, R"(fooOut {"x": 8, "_type": "Foo"})" },
            { 60, R"(fooOut {"x": 9, "_type": "Foo"})" },
            { 5,  R"(plainOut {"x": 1})" } }));

        EXPECT_EQ (view.messages, (std::vector<std::string> {
            R"({"type": "foo", "message": {"x": 7, "_type": "Foo"}})",
            R"({"type": "foo", "message": {"x": 8, "_type": "Foo"}})",
            R"({"type": "foo", "message": {"x": 9, "_type": "Foo"}})",
            R"({"type": "plain", "message": {"x": 1}})" }));
    }

    TEST (OutputEvents, EventsQueuedForADestroyedRendererDoNothing)
    {
        FakeProgramHarness h;
        int delivered = 0;
        h.patch->handleOutputEvent = [&] (uint64_t, std::string_view, const value::ValueView&) { ++delivered; };
        h.performer->outputEvents[6] = { { 0, 1 }, { 1, 2 } };
        processBlock (*h.patch, 64);

        // Wait for the output-event thread to post, without running anything on the message thread.
        auto deadline = std::chrono::steady_clock::now() + 5s;

        // Polls the pending count without running the loop, so the posted deliveries stay queued.
        while (h.loop->getNumPending() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);

        ASSERT_GE (h.loop->getNumPending(), 2u);
        // Unloading destroys the renderer before the queued deliveries run, and when the loop
        // later runs them none reaches the handler.
        h.patch->unload();
        h.loop->runFor (20ms);
        EXPECT_EQ (delivered, 0);
    }

    //==============================================================================
    TEST (Watchdog, CallsTheHandlerOnlyForABlockThatNeverEnds)
    {
        FakeProgramHarness h;
        std::vector<std::chrono::steady_clock::time_point> calls;
        h.patch->handleInfiniteLoop = [&] { calls.push_back (std::chrono::steady_clock::now()); };
        h.engine->linked = false;   // the fake engine is loaded again for the new renderer
        h.loadWith (h.engine);
        ASSERT_TRUE (h.patch->renderer->isPlayable());
        EXPECT_TRUE (h.patch->renderer->infiniteLoopCheckTimer) << "a playable renderer starts its watchdog";

        std::atomic<int> blockMilliseconds { 0 };
        std::atomic<bool> release { false };
        // The hook stalls each render for blockMilliseconds, or until release is set, standing in
        // for a slow or stuck block.
        h.performer->onAdvance = [&]
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (blockMilliseconds.load());

            while (! release && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (1ms);
        };

        // Rendering runs on its own thread so the test thread stays free to run the message loop.
        auto runBlock = [&] { return std::thread ([&] { processBlock (*h.patch, 256); }); };

        // A block shorter than 1.2 s is never reported, nor are many short blocks in a row.
        blockMilliseconds = 800;
        auto shortBlock = runBlock();
        h.loop->runFor (1200ms);
        shortBlock.join();

        blockMilliseconds = 5;
        std::atomic<bool> stop { false };
        // Back-to-back 5 ms blocks keep the renderer busy for 1.5 s without any single block
        // lasting long, and this must not be reported.
        std::thread manyBlocks ([&] { while (! stop) processBlock (*h.patch, 256); });
        h.loop->runFor (1500ms);
        stop = true;
        manyBlocks.join();
        EXPECT_TRUE (calls.empty());

        // A block that never ends: reported about 1.2 s after it was first seen, then on every tick.
        blockMilliseconds = 60000;
        auto start = std::chrono::steady_clock::now();
        auto stuck = runBlock();
        // Setting release afterwards ends the 60 s stall, so the join returns at once.
        h.loop->runUntil ([&] { return calls.size() >= 3; }, 5s);
        release = true;
        stuck.join();

        ASSERT_GE (calls.size(), 3u);
        // The first call is at least 1 s after the stuck block began, and later calls are spaced
        // at least 200 ms apart.
        EXPECT_GE (calls[0] - start, 1000ms);
        EXPECT_GE (calls[1] - calls[0], 200ms);
    }
}
} // namespace vesper::test
