#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <thread>
#include <utility>

/*
    Threads for the runtime's background work.

    TaskThread: a worker that sleeps until it is triggered (or, with an interval, until the
    interval has passed) and then runs its task once. trigger() only sets an atomic flag and
    posts a POSIX semaphore, so the audio thread may call it: it neither blocks nor allocates.
    Triggers that arrive before the task runs count as one. start() and stop() may be called
    from any threads other than the worker's own, also at the same time: they take turns, and
    stop() always wakes the worker, whatever state its flag is in.

    ReaderGate: lets a thread retire something that other threads, the audio thread among
    them, reach through an atomic pointer without taking a lock. Each reader enters the gate
    before it loads the pointer and leaves when it is done with what it found; the retiring
    thread stores the new pointer, then waits until no reader is inside. A reader that entered
    before the store may have the old object, and the wait covers it; one that enters after it
    finds the new one. Readers never wait; only the retiring thread does, for as long as the
    calls in progress take. All of it uses sequentially consistent atomics, which this
    store-then-count / count-then-load pairing needs.

    ThreadSafeFunctor: a shared holder of one callable guarded by a recursive mutex. Copies
    share the holder; calling any copy runs the callable under the mutex when one is set and
    does nothing otherwise. Clearing it (from the owner's destructor, say) therefore turns
    every copy that was posted elsewhere into a no-op, and waits for a call that is running on
    another thread to finish. The mutex is recursive so that the callable may clear or replace
    its own holder.
*/
namespace vesper::threading
{

/// A worker thread that runs a task when triggered, or periodically.
class TaskThread
{
public:
    TaskThread();
    /// Stops and joins the thread.
    ~TaskThread();

    TaskThread (const TaskThread&) = delete;
    TaskThread& operator= (const TaskThread&) = delete;

    /// Starts the thread (stopping a running one first); it runs task once per trigger, and
    /// also every repeatIntervalMilliseconds when that is not 0.
    void start (uint32_t repeatIntervalMilliseconds, std::function<void()> task);
    /// Tells the thread to exit after its current task and joins it; does nothing when stopped.
    void stop();
    /// Wakes the thread to run its task once more; any thread, the audio thread included.
    void trigger() noexcept;
    /// True between start and stop.
    bool isRunning() const noexcept     { return running.load (std::memory_order_acquire); }

    /// For tests: called on the worker after each wake-up, before the trigger flag is cleared.
    /// Set it before start.
    std::function<void()> afterWakeUp;

private:
    std::mutex controlLock;
    std::thread thread;
    std::function<void()> taskFunction;
    uint32_t interval = 0;
    sem_t wakeUp;
    std::atomic<bool> triggered { false }, threadShouldExit { false }, running { false };

    void stopWhileLocked();

    void run();
    bool waitForWakeUp();
};

//==============================================================================
/// Tells a retiring thread when no reader can still be using what it has unpublished.
class ReaderGate
{
public:
    /// One reader inside the gate, for its lifetime; any thread, the audio thread included.
    class ScopedReader
    {
    public:
        explicit ScopedReader (const ReaderGate& g) noexcept  : gate (g)     { gate.readers.fetch_add (1, std::memory_order_seq_cst); }
        ~ScopedReader() noexcept                                              { gate.readers.fetch_sub (1, std::memory_order_seq_cst); }

        ScopedReader (const ScopedReader&) = delete;
        ScopedReader& operator= (const ScopedReader&) = delete;

    private:
        const ReaderGate& gate;
    };

    /// Waits (yielding) until no reader is inside; call it after unpublishing. Never on the audio thread.
    void waitForReaders() const noexcept
    {
        while (readers.load (std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }

private:
    mutable std::atomic<uint32_t> readers { 0 };
};

//==============================================================================
/// A shared, lockable holder of a callable whose calls become no-ops once it is cleared.
template <typename Function>
class ThreadSafeFunctor
{
public:
    /// Makes a holder with no callable.
    ThreadSafeFunctor()  : holder (std::make_shared<Holder>()) {}
    /// Makes a holder of a callable.
    explicit ThreadSafeFunctor (Function f)  : ThreadSafeFunctor()    { holder->function = std::move (f); }

    /// Calls the callable under the holder's lock when one is set; returns true if it was called.
    template <typename... Args>
    bool operator() (Args&&... args) const
    {
        std::scoped_lock lock (holder->lock);

        if (! holder->function)
            return false;

        holder->function (std::forward<Args> (args)...);
        return true;
    }

    /// Replaces the callable of every copy, under the lock.
    void set (Function f)
    {
        std::scoped_lock lock (holder->lock);
        holder->function = std::move (f);
    }

    /// Removes the callable from every copy, under the lock (waiting for a running call).
    void reset()
    {
        // The old callable is destroyed outside the lock, so that whatever it owns may itself
        // take locks in its destructor.
        Function old;

        {
            std::scoped_lock lock (holder->lock);
            std::swap (old, holder->function);
        }
    }

    /// True when a callable is set.
    explicit operator bool() const
    {
        std::scoped_lock lock (holder->lock);
        return static_cast<bool> (holder->function);
    }

private:
    struct Holder
    {
        std::recursive_mutex lock;
        Function function;
    };

    std::shared_ptr<Holder> holder;
};

} // namespace vesper::threading
