#include <gtest/gtest.h>
#include <vesper/threading.h>
#include <vesper/messageloop_queue.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vesper::threading::TaskThread;
using vesper::threading::ThreadSafeFunctor;

namespace
{
    bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (1ms);
        }

        return true;
    }

    // A gate that a test opens to let blocked threads go on.
    struct Gate
    {
        void wait()   { std::unique_lock l (lock); opened.wait (l, [this] { return isOpen; }); }
        void open()   { { std::scoped_lock l (lock); isOpen = true; } opened.notify_all(); }

        std::mutex lock;
        std::condition_variable opened;
        bool isOpen = false;
    };

    //==============================================================================
    // Several threads publish values and trigger; however the triggers race with the task,
    // the task runs after the last one and sees every thread's final value.
    TEST (TaskThread, NoTriggerIsLost)
    {
        constexpr int numThreads = 4, valuesPerThread = 20000;
        std::atomic<int> published[numThreads] = {};
        std::atomic<int> seen[numThreads] = {};
        std::atomic<int> runs { 0 };

        TaskThread worker;
        worker.start (0, [&]
        {
            ++runs;

            for (int t = 0; t < numThreads; ++t)
                seen[t] = published[t].load();
        });

        std::vector<std::thread> triggers;

        for (int t = 0; t < numThreads; ++t)
            triggers.emplace_back ([&, t]
            {
                for (int v = 1; v <= valuesPerThread; ++v)
                {
                    published[t] = v;
                    worker.trigger();
                }
            });

        for (auto& t : triggers)
            t.join();

        for (int t = 0; t < numThreads; ++t)
            EXPECT_TRUE (waitFor ([&] { return seen[t] == valuesPerThread; })) << "thread " << t << " last seen " << seen[t];

        EXPECT_LT (runs.load(), numThreads * valuesPerThread) << "triggers that arrived together were not merged";
    }

    TEST (TaskThread, TriggersWhileTheTaskRunsCountAsOne)
    {
        Gate gate;
        std::atomic<int> runs { 0 };
        TaskThread worker;
        worker.start (0, [&] { if (++runs == 1) gate.wait(); });

        worker.trigger();
        ASSERT_TRUE (waitFor ([&] { return runs == 1; }));

        for (int i = 0; i < 100; ++i)
            worker.trigger();

        gate.open();
        ASSERT_TRUE (waitFor ([&] { return runs == 2; }));
        std::this_thread::sleep_for (50ms);
        EXPECT_EQ (runs.load(), 2);
    }

    TEST (TaskThread, IntervalRunsWithoutTriggers)
    {
        std::atomic<int> runs { 0 };
        TaskThread worker;
        worker.start (5, [&] { ++runs; });
        EXPECT_TRUE (waitFor ([&] { return runs >= 3; }));

        // Without an interval it sleeps until triggered.
        worker.start (0, [&] { runs = 100; });
        runs = 0;
        std::this_thread::sleep_for (50ms);
        EXPECT_EQ (runs.load(), 0);
        worker.trigger();
        EXPECT_TRUE (waitFor ([&] { return runs == 100; }));
    }

    TEST (TaskThread, StopJoinsAndStartAgainWorks)
    {
        std::atomic<int> runs { 0 };
        TaskThread worker;
        EXPECT_FALSE (worker.isRunning());
        worker.stop();

        worker.start (0, [&] { ++runs; });
        EXPECT_TRUE (worker.isRunning());
        worker.trigger();
        ASSERT_TRUE (waitFor ([&] { return runs == 1; }));

        worker.stop();
        EXPECT_FALSE (worker.isRunning());
        worker.trigger();    // nothing runs it, and the next start does not inherit it
        worker.start (0, [&] { runs += 10; });
        std::this_thread::sleep_for (50ms);
        EXPECT_EQ (runs.load(), 1);
        worker.trigger();
        EXPECT_TRUE (waitFor ([&] { return runs == 11; }));
    }

    //==============================================================================
    // A stop that lands after the worker has taken a wake-up but before it clears the trigger
    // flag: a trigger then posts nothing, and the stop must still reach the worker.
    TEST (TaskThread, StopBetweenAWakeUpAndTheClearingOfItsFlagReturns)
    {
        Gate insideWakeUp, release;
        std::atomic<bool> held { false };
        std::atomic<int> runs { 0 };

        TaskThread worker;
        worker.afterWakeUp = [&]
        {
            if (! held.exchange (true))
            {
                insideWakeUp.open();
                release.wait();
            }
        };

        worker.start (0, [&] { ++runs; });
        worker.trigger();
        insideWakeUp.wait();

        std::atomic<bool> stopped { false };
        std::thread stopper ([&] { worker.stop(); stopped = true; });

        // Let the stop set its flag and post while the worker is held, then let the worker go.
        std::this_thread::sleep_for (20ms);
        release.open();

        EXPECT_TRUE (waitFor ([&] { return stopped.load(); })) << "stop() never returned";

        if (! stopped)
            std::abort();   // the stopper cannot be joined: end here rather than hang

        stopper.join();
        EXPECT_FALSE (worker.isRunning());
        EXPECT_EQ (runs.load(), 1);
    }

    // Two threads start, trigger and stop one worker at random: every call returns, no
    // running thread is overwritten (that would end the program), and the worker ends stopped.
    TEST (TaskThread, StartAndStopFromTwoThreadsAtOnce)
    {
        TaskThread worker;
        std::atomic<int> runs { 0 };
        std::atomic<bool> finished[2] = {};

        auto churn = [&] (int index, uint32_t seed)
        {
            for (int i = 0; i < 2000; ++i)
            {
                seed = seed * 1664525u + 1013904223u;

                switch ((seed >> 16) % 4)
                {
                    case 0:  worker.start (0, [&] { ++runs; }); break;
                    case 1:  worker.start (1, [&] { ++runs; }); break;
                    case 2:  worker.trigger(); break;
                    default: worker.stop(); break;
                }
            }

            finished[index] = true;
        };

        std::thread a (churn, 0, 1u), b (churn, 1, 2u);

        const bool bothFinished = waitFor ([&] { return finished[0] && finished[1]; }, 60000ms);
        EXPECT_TRUE (bothFinished) << "a start or stop did not return";

        if (! bothFinished)
            std::abort();

        a.join();
        b.join();
        worker.stop();
        EXPECT_FALSE (worker.isRunning());
    }

    // Readers use whatever object the pointer gives them while a writer keeps replacing and
    // deleting it: each object is deleted only after the gate has drained, so no reader ever
    // sees one being destroyed (the sanitizer builds catch a use after free).
    TEST (ReaderGate, RetiredObjectsAreNeverInUse)
    {
        struct Object
        {
            explicit Object (int v) : value (v) {}
            ~Object() { value = -1; }
            std::atomic<int> value;
        };

        vesper::threading::ReaderGate gate;
        std::atomic<Object*> current { new Object (0) };
        std::atomic<bool> quit { false };
        std::atomic<int> badReads { 0 };
        std::atomic<uint64_t> reads { 0 };

        std::vector<std::thread> readers;

        for (int r = 0; r < 2; ++r)
            readers.emplace_back ([&]
            {
                while (! quit)
                {
                    vesper::threading::ReaderGate::ScopedReader reader (gate);
                    auto* object = current.load();

                    if (object->value.load() < 0)
                        ++badReads;

                    ++reads;
                }
            });

        for (int i = 1; i <= 2000 || reads.load() < 10000; ++i)
        {
            auto* old = current.exchange (new Object (i));
            gate.waitForReaders();
            delete old;
        }

        quit = true;

        for (auto& t : readers)
            t.join();

        delete current.load();
        EXPECT_EQ (badReads.load(), 0);
        EXPECT_GT (reads.load(), 0u);
    }

    TEST (ThreadSafeFunctor, CopiesGoQuietOnceCleared)
    {
        int calls = 0;
        ThreadSafeFunctor<std::function<void (int)>> holder ([&] (int n) { calls += n; });
        auto copy = holder;

        EXPECT_TRUE (copy (2));
        holder.reset();
        EXPECT_FALSE (copy (3));
        EXPECT_FALSE (static_cast<bool> (copy));
        EXPECT_EQ (calls, 2);

        copy.set ([&] (int n) { calls -= n; });
        EXPECT_TRUE (holder (1));
        EXPECT_EQ (calls, 1);
    }

    TEST (ThreadSafeFunctor, ClearingWaitsForARunningCall)
    {
        Gate gate;
        std::atomic<bool> inside { false }, finished { false }, cleared { false };
        ThreadSafeFunctor<std::function<void()>> holder ([&] { inside = true; gate.wait(); finished = true; });

        std::thread caller ([copy = holder] { copy(); });
        ASSERT_TRUE (waitFor ([&] { return inside.load(); }));

        std::thread owner ([&] { holder.reset(); cleared = true; });
        std::this_thread::sleep_for (50ms);
        EXPECT_FALSE (cleared) << "the owner went on while its callback was still running";

        gate.open();
        owner.join();
        caller.join();
        EXPECT_TRUE (finished);
        EXPECT_TRUE (cleared);
    }

    TEST (ThreadSafeFunctor, CallableMayClearItsOwnHolder)
    {
        ThreadSafeFunctor<std::function<void()>> holder;
        int calls = 0;
        holder.set ([&] { ++calls; holder.reset(); });

        EXPECT_TRUE (holder());
        EXPECT_FALSE (holder());
        EXPECT_EQ (calls, 1);
    }

    // The runtime's pattern: a worker posts calls through copies of a holder; once the owner
    // has cleared it, calls still waiting on the message thread do nothing.
    TEST (ThreadSafeFunctor, PostedCallsAfterTeardownDoNothing)
    {
        vesper::messageloop::ScopedQueueMessageLoop loop;
        int delivered = 0;
        ThreadSafeFunctor<std::function<void()>> holder ([&] { ++delivered; });

        TaskThread worker;
        worker.start (0, [copy = holder] { vesper::messageloop::postMessage ([copy] { copy(); }); });
        worker.trigger();

        ASSERT_TRUE (loop->runUntil ([&] { return delivered == 1; }, 5000ms));

        worker.trigger();
        ASSERT_TRUE (waitFor ([&] { return loop->getNumPending() == 1; }));
        holder.reset();
        worker.stop();
        loop->runPending();
        EXPECT_EQ (delivered, 1);
    }
}
