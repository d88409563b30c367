/*
 * Tests the message-loop calls: posting a call, asking whether the caller is on the message
 * thread, and repeating Timers. With no implementation set, every call reports failure. The other
 * tests construct a ScopedQueueMessageLoop, after which the test's own thread is the message
 * thread, and queued calls run when the test drives the loop with runUntil, runPending or runFor.
 */
#include <gtest/gtest.h>
#include <vesper/messageloop_queue.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace messageloop = vesper::messageloop;

namespace
{
    TEST (MessageLoop, NothingInstalled)
    {
        // setImplementation returns whatever was set before; it is put back at the end so other
        // tests keep their loop.
        auto previous = messageloop::setImplementation (nullptr);
        bool ran = false;

        EXPECT_FALSE (messageloop::postMessage ([&] { ran = true; }));
        EXPECT_FALSE (messageloop::callerIsOnMessageThread());

        messageloop::Timer timer (1, [&] { ran = true; return true; });
        EXPECT_FALSE (static_cast<bool> (timer));
        EXPECT_FALSE (ran);

        messageloop::setImplementation (previous);
    }

    // Calls posted from several threads all run on the message thread, each thread's in the
    // order it posted them.
    TEST (MessageLoop, PostsFromAnyThreadRunInOrderOnTheMessageThread)
    {
        messageloop::ScopedQueueMessageLoop loop;
        constexpr int numThreads = 4, postsPerThread = 2000;
        std::vector<int> lastSeen (numThreads, -1);
        // Plain ints are used because the test expects every posted call to run on this thread
        // inside runUntil, which offThread checks.
        int outOfOrder = 0, offThread = 0, received = 0;

        EXPECT_TRUE (messageloop::callerIsOnMessageThread());

        std::vector<std::thread> posters;

        for (int t = 0; t < numThreads; ++t)
            posters.emplace_back ([&, t]
            {
                EXPECT_FALSE (messageloop::callerIsOnMessageThread());

                for (int i = 0; i < postsPerThread; ++i)
                    messageloop::postMessage ([&, t, i]
                    {
                        offThread += messageloop::callerIsOnMessageThread() ? 0 : 1;
                        // Each thread posts 0, 1, 2 and so on. lastSeen starts at -1, so a
                        // thread's first call must carry 0 and every later one exactly one more.
                        outOfOrder += i == lastSeen[size_t (t)] + 1 ? 0 : 1;
                        lastSeen[size_t (t)] = i;
                        ++received;
                    });
            });

        // Queued calls run until all 8,000 have arrived, and the 10 s limit turns a lost call into
        // a failure rather than a hang.
        EXPECT_TRUE (loop->runUntil ([&] { return received == numThreads * postsPerThread; }, 10000ms));

        for (auto& p : posters)
            p.join();

        EXPECT_EQ (outOfOrder, 0);
        EXPECT_EQ (offThread, 0);
    }

    TEST (MessageLoop, CallsPostedWhileRunningWaitForTheNextRound)
    {
        messageloop::ScopedQueueMessageLoop loop;
        int runs = 0;
        messageloop::postMessage ([&] { ++runs; messageloop::postMessage ([&] { ++runs; }); });

        // A call posted from inside a running call is left for the next runPending, so each pass
        // reports one call run.
        EXPECT_EQ (loop->runPending(), 1u);
        EXPECT_EQ (runs, 1);
        EXPECT_EQ (loop->runPending(), 1u);
        EXPECT_EQ (runs, 2);
    }

    //==============================================================================
    TEST (MessageLoop, TimerRepeatsUntilStopped)
    {
        messageloop::ScopedQueueMessageLoop loop;

        struct Case { const char* name; int stopAfter; bool clearInsideCallback; };
        const Case cases[] = { { "callback returns false", 3, false },
                               { "timer cleared inside its callback", 3, true },
                               { "timer destroyed from outside", 0, false } };

        for (auto& c : cases)
        {
            int ticks = 0;
            // The Timer is declared before it is assigned, so its callback can capture it by
            // reference and clear it.
            messageloop::Timer timer;

            timer = messageloop::Timer (2, [&]
            {
                // After the increment ticks is at least 1, so the stopAfter 0 case never stops
                // itself and is stopped by the assignment below.
                if (++ticks != c.stopAfter)
                    return true;

                if (! c.clearInsideCallback)
                    return false;

                timer.clear();
                // This returns true after clearing, so the case shows that clear() stops the timer
                // even when the callback asks to continue.
                return true;
            });

            ASSERT_TRUE (static_cast<bool> (timer)) << c.name;

            if (c.stopAfter == 0)
            {
                EXPECT_TRUE (loop->runUntil ([&] { return ticks >= 3; }, 5000ms)) << c.name;
                timer = {};
            }
            else
            {
                EXPECT_TRUE (loop->runUntil ([&] { return ticks >= c.stopAfter; }, 5000ms)) << c.name;
            }

            const auto stoppedAt = ticks;
            // Running for another 30 ms must add no ticks, whichever way the timer was stopped.
            loop->runFor (30ms);
            EXPECT_EQ (ticks, stoppedAt) << c.name;
        }
    }

    TEST (MessageLoop, TimerOutlivingItsLoopIsHarmless)
    {
        messageloop::Timer timer;

        {
            messageloop::ScopedQueueMessageLoop loop;
            timer = messageloop::Timer (1, [] { return true; });
            EXPECT_TRUE (static_cast<bool> (timer));
        }

        // The loop is gone, yet clearing the timer must still work and leave it empty.
        timer.clear();
        EXPECT_FALSE (static_cast<bool> (timer));
    }
}
