/*
 * Implements QueueMessageLoop around one shared State: a mutex guards the queue of posted calls
 * and the list of timer entries, and the owning thread drains both with runPending. The queue is
 * swapped out and the timer list copied under the lock, then everything runs with the lock
 * released, so callbacks may post, start timers or stop them. Each TimerEntry is shared by State's
 * list and by the QueueTimer handle that startTimer returns. Destroying the handle clears the
 * entry's flag and removes it through a weak reference. runUntil sleeps on the condition variable
 * between rounds until a post, a due timer or the deadline.
 */
#include "messageloop_queue.h"
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vesper::messageloop
{

using Clock = std::chrono::steady_clock;

namespace
{
    struct TimerEntry
    {
        std::chrono::milliseconds interval;
        Clock::time_point due;
        std::function<bool()> callback;
        // Cleared when the QueueTimer handle is destroyed or when the callback returns false; it
        // is atomic because a handle may be destroyed away from the draining thread.
        std::atomic<bool> active { true };
    };
}

struct QueueMessageLoop::State
{
    mutable std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> queue;
    std::vector<std::shared_ptr<TimerEntry>> timers;
    // Set when State is built, so a new loop's message thread is the thread that constructed it.
    std::thread::id messageThread = std::this_thread::get_id();

    // Takes the lock itself, so callers must not already hold it; runPending calls it only after
    // releasing the lock.
    void removeTimer (const TimerEntry* entry)
    {
        std::scoped_lock sl (lock);
        std::erase_if (timers, [entry] (auto& t) { return t.get() == entry; });
    }
};

namespace
{
    // Holds only a weak reference, so that a timer outliving its loop stops harmlessly.
    template <typename State>
    struct QueueTimer final  : public RunningTimer
    {
        QueueTimer (std::weak_ptr<State> s, std::shared_ptr<TimerEntry> e)  : state (std::move (s)), entry (std::move (e)) {}

        ~QueueTimer() override
        {
            entry->active = false;

            if (auto s = state.lock())
                s->removeTimer (entry.get());
        }

        std::weak_ptr<State> state;
        std::shared_ptr<TimerEntry> entry;
    };
}

QueueMessageLoop::QueueMessageLoop()  : state (std::make_shared<State>()) {}

QueueMessageLoop::~QueueMessageLoop() = default;

void QueueMessageLoop::postMessage (std::function<void()>&& call)
{
    {
        std::scoped_lock sl (state->lock);
        state->queue.push_back (std::move (call));
    }

    // Notifies after the lock is released, so a thread waiting in runUntil can take the lock as
    // soon as it wakes.
    state->changed.notify_all();
}

bool QueueMessageLoop::callerIsOnMessageThread()
{
    std::scoped_lock sl (state->lock);
    return state->messageThread == std::this_thread::get_id();
}

std::unique_ptr<RunningTimer> QueueMessageLoop::startTimer (uint32_t intervalMilliseconds, std::function<bool()>&& callback)
{
    auto entry = std::make_shared<TimerEntry>();
    entry->interval = std::chrono::milliseconds (intervalMilliseconds);
    // The first tick comes one interval after the start, not at once: a 100 ms timer started at
    // t=0 first fires in a round run at or after t=100.
    entry->due = Clock::now() + entry->interval;
    entry->callback = std::move (callback);

    {
        std::scoped_lock sl (state->lock);
        state->timers.push_back (entry);
    }

    state->changed.notify_all();
    return std::make_unique<QueueTimer<State>> (state, std::move (entry));
}

void QueueMessageLoop::setMessageThreadToCurrent()
{
    std::scoped_lock sl (state->lock);
    state->messageThread = std::this_thread::get_id();
}

size_t QueueMessageLoop::runPending()
{
    std::deque<std::function<void()>> calls;
    std::vector<std::shared_ptr<TimerEntry>> timers;

    {
        std::scoped_lock sl (state->lock);
        std::swap (calls, state->queue);
        // A copy of shared pointers, so entries removed during this round stay alive until the
        // loop below is done with them.
        timers = state->timers;
    }

    size_t numRun = 0;

    for (auto& call : calls)
    {
        call();
        ++numRun;
    }

    // A timer stopped by an earlier callback in this round is skipped through its flag.
    for (auto& timer : timers)
    {
        const auto now = Clock::now();

        if (! timer->active || now < timer->due)
            continue;

        // The next due time counts from now, not from the missed due time, so a late round gives
        // one tick and no catch-up burst: interval 100, due at 100, round at 250, next due 350.
        timer->due = now + timer->interval;
        ++numRun;

        if (! timer->callback())
        {
            timer->active = false;
            state->removeTimer (timer.get());
        }
    }

    return numRun;
}

bool QueueMessageLoop::runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;

    for (;;)
    {
        runPending();

        if (done())
            return true;

        std::unique_lock sl (state->lock);
        // Wakes for whichever comes first, the deadline or the earliest due timer.
        auto wakeUp = deadline;

        for (auto& timer : state->timers)
            wakeUp = std::min (wakeUp, timer->due);

        // Tested only after one round and one call of done(), so even a zero timeout runs a round
        // and can still succeed.
        if (Clock::now() >= deadline)
            return false;

        // Sleeps only when nothing is queued; the predicate ignores spurious wakes, and reaching
        // wakeUp ends the wait so due timers run in the next round.
        if (state->queue.empty())
            state->changed.wait_until (sl, wakeUp, [this] { return ! state->queue.empty(); });
    }
}

void QueueMessageLoop::runFor (std::chrono::milliseconds duration)
{
    // done() never returns true, so this always runs until the duration has passed.
    runUntil ([] { return false; }, duration);
}

size_t QueueMessageLoop::getNumPending() const
{
    std::scoped_lock sl (state->lock);
    return state->queue.size();
}

//==============================================================================
ScopedQueueMessageLoop::ScopedQueueMessageLoop()
    : loop (std::make_shared<QueueMessageLoop>()),
      previous (setImplementation (loop))
{
}

// Swapping the previous implementation back in drops the global reference to this loop; the loop
// itself goes once the member and any other holders release it.
ScopedQueueMessageLoop::~ScopedQueueMessageLoop()
{
    setImplementation (std::move (previous));
}

} // namespace vesper::messageloop
