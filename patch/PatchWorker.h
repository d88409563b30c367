#pragma once

#include "Patch.h"
#include "PatchView.h"
#include "vesper/threading.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vesper
{

/*
    Runs a manifest's worker script, in a context that the patch's owner supplies, as one
    more view of the patch: the script receives every server message that the views receive,
    and its messages are handled as client messages from this view.

    Server messages that arrive before the context has been created wait in a list and are
    delivered, in order, once it exists; afterwards each delivery is posted to the message
    thread. A script error becomes the patch's error status, which unloads the patch (and
    with it the renderer that owns this worker). An owner that gives no context gets a
    silent worker.

    Posted calls and the context's handlers hold copies of shared holders, never the worker,
    so whatever runs after the worker has gone does nothing.
*/
class Patch::PatchWorker  : public PatchView
{
public:
    /// Joins the patch as a view and posts the start of the script; message thread.
    explicit PatchWorker (Patch& patch);
    /// Makes posted calls and handlers inert, destroys the context and leaves the patch; message thread.
    ~PatchWorker() override;

    /// Delivers one server message to the script, asynchronously and in call order; any thread.
    void sendMessage (const value::ValueView& message) override;

private:
    using SendFunction = std::function<void (const std::string&)>;

    std::atomic<bool> initialised { false };
    std::mutex pendingLock;
    std::vector<std::function<void()>> pendingMessages;
    std::unique_ptr<WorkerContext> context;
    threading::ThreadSafeFunctor<std::function<void()>> initialiseCallback;
    threading::ThreadSafeFunctor<SendFunction> sendCallback;
    threading::ThreadSafeFunctor<SendFunction> errorCallback;

    void initialise();
    void reportError (const std::string& text);
};

} // namespace vesper
