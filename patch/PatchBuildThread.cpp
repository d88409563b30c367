#include "PatchBuildThread.h"
#include "PatchRenderer.h"

#include <vesper/json.h>
#include <vesper/messageloop.h>

#include <filesystem>
#include <stdexcept>
#include <utility>

namespace vesper
{

Patch::BuildThread::BuildThread (Patch& p)
    : patch (p), handOver ([this] { handOverNewestBuild(); })
{
}

Patch::BuildThread::~BuildThread()
{
    handOver.reset();

    std::scoped_lock sl (lock);

    for (auto& task : tasks)
        task->cancelled = true;

    tasks.clear();
}

void Patch::BuildThread::addBuild (std::unique_ptr<Build> build)
{
    std::scoped_lock sl (lock);

    for (auto& task : tasks)
        task->cancelled = true;

    auto task = std::make_unique<BuildTask> (*this, std::move (build));
    task->thread = std::thread ([t = task.get()] { t->run(); });
    tasks.push_back (std::move (task));
}

void Patch::BuildThread::postHandOver()
{
    messageloop::postMessage ([call = handOver] { call(); });
}

void Patch::BuildThread::handOverNewestBuild()
{
    std::unique_ptr<BuildTask> taken;

    {
        std::scoped_lock sl (lock);

        if (tasks.empty())
            return;

        auto& newest = tasks.back();

        if (! newest->finished)
        {
            // The message thread polls through its queue until the newest build is done.
            postHandOver();
            return;
        }

        if (! newest->cancelled)
            taken = std::move (newest);

        // Joins the threads of the older builds, which were all cancelled.
        tasks.clear();
    }

    if (taken == nullptr || taken->build == nullptr)
        return;

    // A call of the message thread's loop, which is the host's: nothing may leave it. A failure
    // while installing (the owner's, say, which leaves the new renderer playing) becomes the
    // load's error status, as a synchronous load's reaches its caller.
    auto reportFailure = [this] (const std::string& text) noexcept
    {
        try
        {
            patch.reportError (text.empty() ? "Unknown exception" : text, patch.getManifestFile(), {});
        }
        catch (...)
        {
        }
    };

    try
    {
        if (! taken->error.empty())
            patch.setErrorStatus (taken->error, patch.getManifestFile(), {});
        else
            patch.setNewRenderer (std::move (taken->build->renderer));
    }
    catch (const std::exception& e)
    {
        reportFailure (e.what());
    }
    catch (...)
    {
        reportFailure ({});
    }

    taken.reset();
}

//==============================================================================
Patch::BuildThread::BuildTask::BuildTask (BuildThread& o, std::unique_ptr<Build> b)
    : owner (o), build (std::move (b))
{
}

Patch::BuildThread::BuildTask::~BuildTask()
{
    cancelled = true;
    finished = true;

    if (thread.joinable())
        thread.join();

    build.reset();
}

void Patch::BuildThread::BuildTask::run()
{
    struct Interrupted {};

    try
    {
        auto engine = build->build ([this]
        {
            if (cancelled)
                throw Interrupted();
        });

        engine.reset();
    }
    catch (const Interrupted&)
    {
        return;
    }
    catch (const std::exception& e)
    {
        // Nothing may leave a build thread: the error is reported by the hand-over instead,
        // and the task still finishes, so that a hand-over polling for it stops.
        error = e.what();

        if (error.empty())
            error = "Unknown exception";
    }
    catch (...)
    {
        error = "Unknown exception";
    }

    if (! error.empty())
        build->renderer.reset();

    owner.postHandOver();
    finished = true;
}

//==============================================================================
bool Patch::loadPatchFromFile (const std::string& path)
{
    std::scoped_lock lock (lifeCycleLock);
    std::filesystem::path file (path);

    LoadParams params;
    params.manifest.manifestFile = file.filename().string();
    params.manifest.name = params.manifest.manifestFile;
    params.manifest.createFileReaderFunctions (file.parent_path());

    try
    {
        if (! params.manifest.reload())
            return false;
    }
    catch (const json::ParseError& e)
    {
        setErrorStatus (e.what(), params.manifest.manifestFile, e.lineAndColumn);
        loadParams = std::move (params);
        startCheckingForChanges();
        return false;
    }
    catch (const std::runtime_error& e)
    {
        setErrorStatus (e.what(), params.manifest.manifestFile, {});
        loadParams = std::move (params);
        startCheckingForChanges();
        return false;
    }

    return loadPatch (params, false);
}

} // namespace vesper
