#pragma once

#include "Patch.h"

#include <vesper/threading.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesper
{

/*
    Runs the patch's asynchronous builds, each on a thread of its own, and installs the
    newest one that finishes on the message thread.

    Every new build cancels all older ones; a cancelled build stops at the renderer build's
    next cancellation check. When a build finishes it posts the hand-over to the message
    thread, which installs the newest build once it has finished (polling through the message
    queue while it has not) and joins the threads of the others. The old renderer keeps
    playing until then.

    A build that throws (other than by being cancelled) still counts as finished: its
    hand-over reports the error as the patch's error status instead of installing anything.
*/
class Patch::BuildThread
{
public:
    /// Makes an idle builder for a patch.
    explicit BuildThread (Patch& patch);
    /// Switches off hand-overs already posted, cancels every build and joins their threads.
    ~BuildThread();

    BuildThread (const BuildThread&) = delete;
    BuildThread& operator= (const BuildThread&) = delete;

    /// Cancels every older build and starts this one on a new thread; the loader's thread.
    /// Throws std::system_error when no thread can be started.
    void addBuild (std::unique_ptr<Build> build);

    /// One requested build and the thread that runs it.
    struct BuildTask
    {
        /// Makes a task for a build; its thread is started by the owner.
        BuildTask (BuildThread& owner, std::unique_ptr<Build> build);
        /// Cancels the build and joins its thread.
        ~BuildTask();

        BuildTask (const BuildTask&) = delete;
        BuildTask& operator= (const BuildTask&) = delete;

        /// The task's thread: runs the build and posts the hand-over unless it was cancelled.
        void run();

        BuildThread& owner;
        std::unique_ptr<Build> build;
        std::atomic<bool> cancelled { false };
        std::atomic<bool> finished { false };
        /// The text of an exception that ended the build; written before `finished` is set.
        std::string error;
        std::thread thread;
    };

    Patch& patch;
    std::mutex lock;
    std::vector<std::unique_ptr<BuildTask>> tasks;
    threading::ThreadSafeFunctor<std::function<void()>> handOver;

private:
    void handOverNewestBuild();
    void postHandOver();
};

} // namespace vesper
