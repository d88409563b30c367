#include "PatchWorker.h"
#include "PatchRenderer.h"
#include "vesper/json.h"
#include "vesper/messageloop.h"

namespace vesper
{

namespace
{
    /// An error handler for a context: the report is posted, because it unloads the patch and
    /// so destroys the context, which must not happen while the context is calling out.
    std::function<void (const std::string&)> postingErrorHandler (const threading::ThreadSafeFunctor<std::function<void (const std::string&)>>& error)
    {
        return [error] (const std::string& text)
        {
            messageloop::postMessage ([error, text] { error (text); });
        };
    }

    PatchManifest::View createEmptyViewDescription()
    {
        PatchManifest::View view;
        view.view = value::createObject ({});
        return view;
    }
}

//==============================================================================
Patch::PatchWorker::PatchWorker (Patch& p)
    : PatchView (p, createEmptyViewDescription())
{
    errorCallback.set ([this] (const std::string& text) { reportError (text); });

    sendCallback.set ([this] (const std::string& messageJSON)
    {
        if (context != nullptr)
            context->sendMessage (messageJSON, postingErrorHandler (errorCallback));
    });

    initialiseCallback.set ([this] { initialise(); });

    messageloop::postMessage ([init = initialiseCallback] { init(); });
}

Patch::PatchWorker::~PatchWorker()
{
    initialiseCallback.reset();
    sendCallback.reset();
    errorCallback.reset();
    context.reset();

    std::scoped_lock lock (pendingLock);
    pendingMessages.clear();
}

//==============================================================================
void Patch::PatchWorker::initialise()
{
    context.reset();

    if (patch->createWorkerContext)
        context = patch->createWorkerContext ("patchWorker");

    if (context != nullptr)
    {
        context->initialise ([this] (const value::ValueView& message) { patch->handleClientMessage (*this, message); },
                             postingErrorHandler (errorCallback));
    }

    // Posted, not called: a later sendMessage posts too, so the order holds either way.
    std::scoped_lock lock (pendingLock);

    for (auto& delivery : pendingMessages)
        messageloop::postMessage (std::move (delivery));

    pendingMessages.clear();
    initialised = true;
}

void Patch::PatchWorker::reportError (const std::string& text)
{
    // This runs inside the worker's error callback, whose lock a load on another thread may be
    // waiting for as it destroys the worker: the error status (which unloads the patch, and
    // with it this worker) is posted once more, to run outside that lock, and only if this
    // worker still belongs to the patch's renderer by then.
    patch->postToMessageThread ([worker = this, error = "Error in patch worker script: " + text] (Patch& owner)
    {
        std::scoped_lock lock (owner.lifeCycleLock);

        if (owner.renderer == nullptr || owner.renderer->patchWorker.get() != worker)
            return;

        // A copy: the unload frees the renderer and its manifest.
        const auto file = owner.getCurrentManifest().worker;
        owner.setErrorStatus (error, file, {});
    });
}

void Patch::PatchWorker::sendMessage (const value::ValueView& message)
{
    auto delivery = [send = sendCallback, messageJSON = json::toString (message, true)] { send (messageJSON); };

    if (! initialised)
    {
        std::scoped_lock lock (pendingLock);

        if (! initialised)
        {
            pendingMessages.push_back (std::move (delivery));
            return;
        }
    }

    messageloop::postMessage (std::move (delivery));
}

} // namespace vesper
