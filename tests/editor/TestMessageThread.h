#pragma once

#include <WebViewHelper.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace vesper::test
{

/// Stands in for the plug-in's message thread: posted calls queue up and run on the test's
/// thread while it waits for something to happen.
class TestMessageThread
{
public:
    /// Returns the poster that hands calls to this thread.
    ui::WebViewHelper::PostToMainThread getPoster()
    {
        return [this] (std::function<void()> call)
        {
            std::lock_guard lock (mutex);
            calls.push_back (std::move (call));
            wakeUp.notify_one();
        };
    }

    /// Runs posted calls until the condition holds; false if it still does not after the timeout.
    /// The default is generous: a first page load starts WebKit's processes, which on a machine
    /// busy with other tests can take many seconds, and only a failing test waits it out.
    bool runUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (60))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::function<void()> call;

            {
                // A short wait, so that conditions that change without a posted call are seen too.
                std::unique_lock lock (mutex);

                if (wakeUp.wait_for (lock, std::chrono::milliseconds (10), [this] { return ! calls.empty(); }))
                {
                    call = std::move (calls.front());
                    calls.pop_front();
                }
            }

            // Called without the lock held: a call or a condition may itself wait for posted calls.
            if (call)
                call();
        }

        return true;
    }

private:
    std::mutex mutex;
    std::condition_variable wakeUp;
    std::deque<std::function<void()>> calls;
};

} // namespace vesper::test
