#include "threading.h"
#include <cerrno>
#include <ctime>
#include <stdexcept>

namespace vesper::threading
{

TaskThread::TaskThread()
{
    if (sem_init (&wakeUp, 0, 0) != 0)
        throw std::runtime_error ("Cannot create a task thread's semaphore");
}

TaskThread::~TaskThread()
{
    stop();
    sem_destroy (&wakeUp);
}

void TaskThread::start (uint32_t repeatIntervalMilliseconds, std::function<void()> task)
{
    std::scoped_lock lock (controlLock);
    stopWhileLocked();

    // A trigger that came while no thread ran is forgotten: the new thread begins asleep.
    while (sem_trywait (&wakeUp) == 0) {}

    triggered = false;
    interval = repeatIntervalMilliseconds;
    taskFunction = std::move (task);
    thread = std::thread ([this] { run(); });
    running.store (true, std::memory_order_release);
}

void TaskThread::stop()
{
    std::scoped_lock lock (controlLock);
    stopWhileLocked();
}

void TaskThread::stopWhileLocked()
{
    if (! thread.joinable())
        return;

    // Posted whatever the trigger flag says: a worker that has taken a wake-up but not yet
    // cleared the flag would otherwise never hear of the exit. A post too many is drained by
    // the next start.
    threadShouldExit = true;
    sem_post (&wakeUp);
    thread.join();
    running.store (false, std::memory_order_release);
    threadShouldExit = false;
    taskFunction = nullptr;
}

void TaskThread::trigger() noexcept
{
    // Only the trigger that raises the flag posts, so the count never exceeds one.
    if (! triggered.exchange (true, std::memory_order_acq_rel))
        sem_post (&wakeUp);
}

bool TaskThread::waitForWakeUp()
{
    if (interval == 0)
    {
        while (sem_wait (&wakeUp) != 0)
            if (errno != EINTR)
                return false;

        return true;
    }

    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t> (interval / 1000);
    deadline.tv_nsec += static_cast<long> (interval % 1000) * 1000000L;

    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }

    // A time-out is a wake-up too: the task runs every interval.
    while (sem_clockwait (&wakeUp, CLOCK_MONOTONIC, &deadline) != 0)
        if (errno != EINTR)
            return errno == ETIMEDOUT;

    return true;
}

void TaskThread::run()
{
    for (;;)
    {
        if (! waitForWakeUp())
            return;

        if (threadShouldExit)
            return;

        if (afterWakeUp)
            afterWakeUp();

        // Cleared before the task runs: a trigger that arrives during the task runs it again.
        // An exchange rather than a store, so that the task sees what a trigger that found the
        // flag still raised had written before it.
        triggered.exchange (false, std::memory_order_acq_rel);
        taskFunction();
    }
}

} // namespace vesper::threading
