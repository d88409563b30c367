#pragma once

#include "messageloop.h"
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

/*
    A message loop for tests and command-line tools: posted calls wait in a queue until the
    thread that owns the loop drains it, and timers fire (by the steady clock) while it does.

        vesper::messageloop::ScopedQueueMessageLoop loop;    // this thread is now the message thread
        ...start something that posts to the message thread...
        loop->runUntil ([&] { return done; }, std::chrono::seconds (5));

    Only the message thread may drain the queue or start and stop timers; any thread may post.
    Calls still queued when the loop is destroyed are destroyed without running.
*/
namespace vesper::messageloop
{

/// An Implementation whose queue is drained explicitly by the thread that owns it.
class QueueMessageLoop final  : public Implementation
{
public:
    /// Makes a loop whose message thread is the calling thread; it is not installed.
    QueueMessageLoop();
    ~QueueMessageLoop() override;

    void postMessage (std::function<void()>&& call) override;
    bool callerIsOnMessageThread() override;
    std::unique_ptr<RunningTimer> startTimer (uint32_t intervalMilliseconds, std::function<bool()>&& callback) override;

    /// Makes the calling thread the message thread.
    void setMessageThreadToCurrent();

    /// Runs the calls queued so far, in order, then the timers that are due; calls posted
    /// meanwhile wait for the next round. Returns the number of calls and timer ticks run.
    size_t runPending();
    /// Runs rounds of runPending, waiting for posts and timers in between, until done()
    /// returns true or the timeout has passed; returns the last result of done().
    bool runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout);
    /// Runs rounds of runPending for the given time.
    void runFor (std::chrono::milliseconds duration);
    /// Returns the number of calls waiting in the queue.
    size_t getNumPending() const;

private:
    struct State;
    std::shared_ptr<State> state;
};

//==============================================================================
/// Installs a new QueueMessageLoop, owned by the calling thread, for the guard's lifetime and
/// puts the previously installed implementation back afterwards.
struct ScopedQueueMessageLoop
{
    ScopedQueueMessageLoop();
    ~ScopedQueueMessageLoop();
    ScopedQueueMessageLoop (const ScopedQueueMessageLoop&) = delete;
    ScopedQueueMessageLoop& operator= (const ScopedQueueMessageLoop&) = delete;

    QueueMessageLoop* operator->() const noexcept   { return loop.get(); }
    QueueMessageLoop& operator*() const noexcept    { return *loop; }

    std::shared_ptr<QueueMessageLoop> loop;

private:
    std::shared_ptr<Implementation> previous;
};

} // namespace vesper::messageloop
