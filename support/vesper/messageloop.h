#pragma once

#include <cstdint>
#include <functional>
#include <memory>

/*
    Posting calls to the main (message) thread, asking whether the caller is on it, and
    main-thread timers.

    This module owns no event loop of its own: the application installs one Implementation
    (the plug-in does so on its framework's message thread; tests install a QueueMessageLoop,
    see messageloop_queue.h), and the free functions below forward to it. Installation is
    expected once, early, on the main thread; the free functions may then be called from any
    thread except the audio thread (posting allocates). They keep working while the process's
    exit handlers run, which never destroy the installed implementation: threads that a host
    never stopped (it may exit with a plug-in's instances alive) can go on posting to the end.

    Without an installed implementation nothing is posted (postMessage returns false), no
    thread counts as the message thread and a Timer never fires.
*/
namespace vesper::messageloop
{

/// A running timer of an Implementation; destroying it stops the timer.
struct RunningTimer
{
    virtual ~RunningTimer() = default;
};

/// What an application supplies so that the runtime can reach its main thread.
struct Implementation
{
    virtual ~Implementation() = default;

    /// Queues a call to run later on the message thread, in posting order; any thread.
    virtual void postMessage (std::function<void()>&& call) = 0;
    /// True when the calling thread is the message thread.
    virtual bool callerIsOnMessageThread() = 0;
    /// Starts a repeating timer whose callback runs on the message thread every
    /// intervalMilliseconds until it returns false or the returned object is destroyed.
    /// Called on the message thread; the returned object is destroyed there too, possibly
    /// from inside its own callback.
    virtual std::unique_ptr<RunningTimer> startTimer (uint32_t intervalMilliseconds, std::function<bool()>&& callback) = 0;
};

/// Installs the implementation that the free functions use (nullptr removes it); returns the previous one.
std::shared_ptr<Implementation> setImplementation (std::shared_ptr<Implementation> newImplementation);
/// Returns the installed implementation, or nullptr.
std::shared_ptr<Implementation> getImplementation();

/// Queues a call for the message thread; false (and the call is dropped) when no loop is installed.
bool postMessage (std::function<void()>&& call);
/// True when the calling thread is the message thread of the installed loop.
bool callerIsOnMessageThread();

//==============================================================================
/// A repeating main-thread timer that stops when it is cleared or destroyed.
class Timer
{
public:
    /// Makes an empty timer that does nothing.
    Timer() = default;
    /// Starts calling the callback on the message thread every intervalMilliseconds while it
    /// returns true; an empty timer results when no loop is installed.
    Timer (uint32_t intervalMilliseconds, std::function<bool()>&& callback);
    Timer (Timer&&) noexcept = default;
    Timer& operator= (Timer&&) noexcept;
    ~Timer();

    /// Stops the timer; it may be called from inside the timer's own callback.
    void clear();
    /// True while this object holds a started timer.
    explicit operator bool() const noexcept     { return running != nullptr; }

private:
    std::unique_ptr<RunningTimer> running;
};

} // namespace vesper::messageloop
