#include "Patch.h"
#include "AudioMIDIPerformer.h"
#include "PatchBuildThread.h"
#include "PatchParameter.h"
#include "PatchRenderer.h"
#include "PatchWorker.h"
#include "SourceTransformer.h"
#include "vesper/BuildSettings.h"
#include "vesper/json.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

namespace vesper
{

namespace
{
    constexpr size_t midiMessagesReserve = 256;
    constexpr const char* defaultPatchName = "Vesper Patch Loader";
    constexpr double defaultTransformTimeoutSeconds = 30.0;
    constexpr const char* emptyStoredValueKeyError = "A stored value needs a key that is not empty";

    /// The source transformer's time limit from an engine's build settings.
    double getTransformTimeout (Engine& engine)
    {
        if (! engine)
            return defaultTransformTimeoutSeconds;

        com::Ptr<com::String> text (engine->getBuildSettings());

        if (text == nullptr)
            return defaultTransformTimeoutSeconds;

        auto settings = BuildSettings::fromJSON (std::string_view (text->begin(), static_cast<size_t> (text->end() - text->begin())));
        const auto& value = settings.getValue();

        if (! value.isObject())
            return defaultTransformTimeoutSeconds;

        return value["transformTimeout"].getWithDefault<double> (defaultTransformTimeoutSeconds);
    }
}

//==============================================================================
Patch::Build::Build (Patch& p, const LoadParams& paramsToLoad)
    : patch (p), params (paramsToLoad), playbackParams (p.playbackParams)
{
}

Patch::Build::~Build() = default;

Engine Patch::Build::build (const std::function<void()>& checkForCancellation)
{
    auto engine = patch.createEngine();

    if (! params.manifest.sourceTransformer.empty())
        sourceTransformer = std::make_unique<SourceTransformer> (patch, getTransformTimeout (engine));

    renderer = std::make_shared<PatchRenderer> (patch);

    auto transformSource = [this] (DiagnosticMessageList& messages, const std::string& fileName,
                                   const std::string& content) -> std::string
    {
        if (sourceTransformer == nullptr)
            return content;

        return sourceTransformer->transform (messages, fileName, content);
    };

    renderer->build (engine, params, playbackParams, resolveExternals, performLink,
                     patch.cacheDatabase, transformSource, checkForCancellation);
    renderer->valuesAtBuildStart = std::move (valuesAtBuildStart);
    return engine;
}

//==============================================================================
namespace
{
    // For the owner's handlers and the listeners that a call of the message thread (a dispatch
    // of the views' queue) makes: what they throw must not leave that call.
    template <typename Call>
    void ignoringExceptions (Call&& call) noexcept
    {
        try
        {
            call();
        }
        catch (...)
        {
        }
    }
}

//==============================================================================
void Patch::LifeCycleLock::unlock() noexcept
{
    mutex.unlock();

    // A dispatch found the lock held and left its tells: they are made by the one this wakes.
    if (wakeQueue.load (std::memory_order_seq_cst) && wakeQueue.exchange (false, std::memory_order_seq_cst))
        if (auto* queue = patch.clientEventQueue.get())
            queue->triggerWorker();
}

bool Patch::LifeCycleLock::tryLockOrWakeQueueWhenFree() noexcept
{
    if (mutex.try_lock())
        return true;

    // Asked for before the second try: a holder that releases the lock after that try fails
    // finds the request. A holder that released it in between may have woken the queue once
    // for nothing.
    wakeQueue.store (true, std::memory_order_seq_cst);

    if (! mutex.try_lock())
        return false;

    wakeQueue.store (false, std::memory_order_seq_cst);
    return true;
}

//==============================================================================
Patch::Patch()
    : messageThreadLink ([this] (const MessageThreadCall& call) { call (*this); })
{
    midiMessages.reserve (midiMessagesReserve);
    midiMessageFrames.reserve (midiMessagesReserve);
    clientEventQueue = std::make_unique<ClientEventQueue> (queueViews);
}

Patch::~Patch()
{
    // Both go before the life-cycle lock is taken: a posted call or a build hand-over in
    // progress on the message thread may be waiting for that lock, and each of these waits
    // for it to finish. Builds still running use this patch, so they are cancelled and joined
    // before anything else goes.
    messageThreadLink.reset();
    buildThread.reset();

    std::scoped_lock lock (lifeCycleLock);
    unload();
    workersToDestroy.clear();
    clientEventQueue.reset();
}

//==============================================================================
bool Patch::isOnMessageThread()
{
    return messageloop::getImplementation() == nullptr || messageloop::callerIsOnMessageThread();
}

void Patch::postToMessageThread (MessageThreadCall call) const
{
    messageloop::postMessage ([link = messageThreadLink, call = std::move (call)] { link (call); });
}

std::shared_ptr<Patch::PatchRenderer> Patch::getRenderer() const
{
    std::scoped_lock lock (rendererLock);
    return renderer;
}

std::shared_ptr<Patch::PatchRenderer> Patch::exchangeRenderer (std::shared_ptr<PatchRenderer> newRenderer)
{
    std::scoped_lock lock (rendererLock);
    return std::exchange (renderer, std::move (newRenderer));
}

void Patch::retireRenderer (std::shared_ptr<PatchRenderer> old)
{
    // A worker talks to its script on the message thread and must be destroyed there.
    if (old != nullptr && old->patchWorker != nullptr && ! isOnMessageThread())
    {
        workersToDestroy.push_back (std::move (old->patchWorker));

        postToMessageThread ([] (Patch& p)
        {
            std::scoped_lock lock (p.lifeCycleLock);
            p.workersToDestroy.clear();
        });
    }

    // Released here (if nobody else holds it): its destructor joins its threads.
    old.reset();
}

void Patch::replaceRenderer (std::shared_ptr<PatchRenderer> newRenderer)
{
    retireRenderer (exchangeRenderer (std::move (newRenderer)));
}

void Patch::startPatchWorker()
{
    if (renderer == nullptr || renderer->manifest.worker.empty())
        return;

    if (isOnMessageThread())
    {
        renderer->patchWorker = std::make_unique<PatchWorker> (*this);
        return;
    }

    // Started on the message thread, where its script will run, if this renderer is still
    // the current one by then.
    postToMessageThread ([weakRenderer = std::weak_ptr<PatchRenderer> (renderer)] (Patch& p)
    {
        std::scoped_lock lock (p.lifeCycleLock);

        if (auto current = weakRenderer.lock(); current != nullptr && current == p.renderer && current->patchWorker == nullptr)
            current->patchWorker = std::make_unique<PatchWorker> (p);
    });
}

//==============================================================================
void Patch::rebuild (bool synchronous)
{
    std::scoped_lock lock (lifeCycleLock);

    try
    {
        // Each value is read once, for both uses: the new renderer starts from it, and is given
        // whatever the parameter is set to after this read when it is installed.
        auto valuesNow = getParameterValuesNow();

        if (renderer != nullptr && renderer->isPlayable())
            for (auto& entry : valuesNow)
                loadParams.parameterValues[entry.parameter->properties.endpointID] = entry.value;

        if (loadParams.manifest.reload())
        {
            load (loadParams, synchronous, std::move (valuesNow));
            return;
        }
    }
    catch (const json::ParseError& e)
    {
        setErrorStatus (e.what(), getManifestFile(), e.lineAndColumn);
    }
    catch (const std::runtime_error& e)
    {
        setErrorStatus (e.what(), getManifestFile(), {});
    }

    startCheckingForChanges();
}

bool Patch::loadPatch (const LoadParams& params, bool synchronous)
{
    std::scoped_lock lock (lifeCycleLock);
    return load (params, synchronous, getParameterValuesNow());
}

std::vector<Patch::ValueAtBuildStart> Patch::getParameterValuesNow() const
{
    std::vector<ValueAtBuildStart> values;

    if (renderer != nullptr)
        for (auto& parameter : renderer->parameterList)
            values.push_back ({ parameter, parameter->getCurrentValue() });

    return values;
}

bool Patch::load (const LoadParams& params, bool synchronous, std::vector<ValueAtBuildStart> valuesNow)
{
    std::scoped_lock lock (lifeCycleLock);

    if (playbackParams.sampleRate == 0 || playbackParams.blockSize == 0)
        return false;

    // A source transformer's script runs on the message thread, and a synchronous build would
    // wait for it while holding the life-cycle lock (or on the message thread itself): such a
    // patch is always built on a build thread.
    if (! params.manifest.sourceTransformer.empty())
        synchronous = false;

    fileChangeChecker.reset();

    if (&params != &loadParams)
        loadParams = params;

    auto build = std::make_unique<Build> (*this, params);
    build->valuesAtBuildStart = std::move (valuesNow);
    setStatus ("Loading: " + params.manifest.manifestFile);

    if (! synchronous)
    {
        if (buildThread == nullptr)
            buildThread = std::make_unique<BuildThread> (*this);

        buildThread->addBuild (std::move (build));
        return true;
    }

    build->build ([] {});
    setNewRenderer (std::move (build->renderer));
    build.reset();

    return renderer != nullptr && renderer->isPlayable();
}

void Patch::unload()
{
    std::scoped_lock lock (lifeCycleLock);

    if (clientEventQueue != nullptr)
        clientEventQueue->stop();

    if (renderer == nullptr)
        return;

    if (stopPlayback)
        stopPlayback();

    replaceRenderer ({});

    if (patchChanged)
        patchChanged();

    setStatus ({});
}

std::string Patch::getManifestFile() const
{
    std::scoped_lock lock (lifeCycleLock);
    return getCurrentManifest().getManifestFilePath();
}

const PatchManifest& Patch::getCurrentManifest() const
{
    return renderer != nullptr ? renderer->manifest : loadParams.manifest;
}

//==============================================================================
void Patch::setStatus (std::string newStatus)
{
    if (statusChanged)
        statusChanged (Status { std::move (newStatus), {} });
}

void Patch::setErrorStatus (const std::string& error, const std::string& file, text::LineAndColumn lineAndColumn)
{
    std::scoped_lock lock (lifeCycleLock);
    unload();
    reportError (error, file, lineAndColumn);
}

void Patch::reportError (const std::string& error, const std::string& file, text::LineAndColumn lineAndColumn)
{
    std::scoped_lock lock (lifeCycleLock);

    if (! statusChanged)
        return;

    DiagnosticMessage message;
    message.location.filename = file;
    message.location.lineNumber = lineAndColumn.line;
    message.location.columnNumber = lineAndColumn.column;
    message.description = error;
    message.type = DiagnosticMessage::Type::error;
    message.category = DiagnosticMessage::Category::compile;

    Status status;
    status.messages.add (message);
    status.statusMessage = status.messages.toString();
    statusChanged (status);
}

void Patch::setNewRenderer (std::shared_ptr<PatchRenderer> newRenderer)
{
    std::scoped_lock lock (lifeCycleLock);

    if (newRenderer == nullptr && renderer == nullptr)
        return;

    // A build made for other playback parameters (they changed while it ran) is dropped.
    if (newRenderer != nullptr && ! (newRenderer->playbackParams == playbackParams))
        return;

    fileChangeChecker.reset();

    if (newRenderer == nullptr)
    {
        if (stopPlayback)
            stopPlayback();

        replaceRenderer ({});

        if (patchChanged)
            patchChanged();

        startCheckingForChanges();
        return;
    }

    std::shared_ptr<PatchRenderer> old;
    std::exception_ptr ownerFailure;

    {
        // Playback stops only for the exchange of the pointer, the owner's rebinding to the new
        // renderer and the hand-over of values set meanwhile, and starts again however this
        // block is left. A renderer that cannot play leaves it stopped. Everything slow (the old
        // renderer's threads being joined, the queue's worker restarted) comes after, while the
        // new renderer plays.
        struct ResumePlayback
        {
            ~ResumePlayback()
            {
                if (playable && patch.startPlayback)
                    patch.startPlayback();
            }

            Patch& patch;
            bool playable;
        };

        if (stopPlayback)
            stopPlayback();

        const ResumePlayback resume { *this, newRenderer->isPlayable() };
        old = exchangeRenderer (std::move (newRenderer));

        // A failure of the owner's is reported once everything here is done: a renderer half
        // handed over would leave parameters bound to the old one, which goes below.
        auto keepFirstFailure = [&ownerFailure] (auto&& step)
        {
            try
            {
                step();
            }
            catch (...)
            {
                if (! ownerFailure)
                    ownerFailure = std::current_exception();
            }
        };

        // A host's automation goes on while the new renderer is built, and reaches the old
        // renderer's parameters until the owner rebinds: what they were given since the build
        // began goes to the new ones, before the rebinding (so that the owner finds the values
        // the host set) and again after it (for a value that came in between).
        using HandOver = PatchRenderer::HandOver;
        keepFirstFailure ([&] { renderer->takeValuesSetDuringBuild (old.get(), HandOver::beforeRebinding); });
        keepFirstFailure ([&] { if (patchChanged) patchChanged(); });
        keepFirstFailure ([&] { renderer->takeValuesSetDuringBuild (old.get(), HandOver::afterRebinding); });
        renderer->valuesAtBuildStart.clear();

        // An old parameter's listener may still be owed a newer value than it was told (a tell
        // that a write left for the message thread, which no dispatch makes for a renderer that
        // has gone): the new parameter in its place owes it now, since the owner's rebinding
        // tells the listeners only the values that the swap changed. No host call is inside an
        // old parameter any more once the owner has rebound.
        if (old != nullptr)
            for (auto& parameter : old->parameterList)
                if (parameter->isTellOwed())
                    if (auto found = renderer->parameterMap.find (parameter->properties.endpointID); found != renderer->parameterMap.end())
                        found->second->leaveTellForMessageThread();
    }

    // Views that do not rebuild on "status" would stay on the old renderer's values, or on a
    // value left for them there, which nobody looks at any more: the first dispatch from now
    // on ends on the new renderer's values. (Before the queue's first start no view can be
    // waiting for any.)
    if (clientEventQueue->hasStarted())
        for (auto& parameter : renderer->parameterList)
            parameter->leaveValueForViews();

    retireRenderer (std::move (old));
    sendPatchStatusChangeToViews();

    if (renderer->isPlayable())
    {
        clientEventQueue->prepare (renderer->sampleRate);
        startPatchWorker();

        if (handleInfiniteLoop)
            renderer->startInfiniteLoopCheck (handleInfiniteLoop);
    }

    if (statusChanged)
        statusChanged (getRendererStatus());

    startCheckingForChanges();

    if (ownerFailure)
        throw PatchChangedError (ownerFailure);
}

Patch::PatchChangedError::PatchChangedError (std::exception_ptr e)  : ownerException (std::move (e))
{
    try
    {
        std::rethrow_exception (ownerException);
    }
    catch (const std::exception& inner)
    {
        text = inner.what();
    }
    catch (...)
    {
        text = "An unknown exception";
    }
}

Patch::Status Patch::getRendererStatus() const
{
    std::scoped_lock lock (lifeCycleLock);
    Status status;

    if (renderer == nullptr)
        return status;

    if (renderer->diagnostics.hasErrors())
        status.statusMessage = renderer->diagnostics.toString();
    else
        status.statusMessage = "Loaded: " + (renderer->manifest.name.empty() ? std::string (defaultPatchName)
                                                                             : renderer->manifest.name);

    status.messages = renderer->diagnostics;
    return status;
}

void Patch::sendPatchStatusChangeToViews() const
{
    if (renderer == nullptr)
        return;

    auto status = value::createObject ({});
    status.addMember (renderer->diagnostics.hasErrors() ? "error" : "warning", renderer->diagnostics.toString());
    status.addMember ("manifest", renderer->manifest.manifest);
    status.addMember ("details", renderer->programDetails);
    status.addMember ("sampleRate", renderer->sampleRate);
    status.addMember ("host", hostDescription);

    broadcastMessageToViews ("status", status);
}

void Patch::broadcastMessageToViews (std::string_view type, const value::ValueView& message) const
{
    auto serverMessage = value::createObject ({}, "type", type, "message", message);

    if (! isOnMessageThread())
    {
        postToMessageThread ([serverMessage = std::move (serverMessage)] (Patch& p)
        {
            for (auto* view : p.views)
                p.sendToView (*view, serverMessage);
        });

        return;
    }

    for (auto* view : views)
        sendToView (*view, serverMessage);
}

void Patch::sendToView (PatchView& view, const value::ValueView& serverMessage) const noexcept
{
    // One view's failure to take a message must not keep it from the others, nor leave the
    // message thread's call (a posted message, a dispatch of the views' queue) by an exception.
    // It is said once per view: a page that fails on every message would otherwise stay
    // frozen without a trace, or fill the log.
    std::string failure;

    try
    {
        view.sendMessage (serverMessage);
        return;
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
        failure = "an unknown exception";
    }

    if (std::exchange (view.failureReported, true))
        return;

    try
    {
        const auto line = "A view could not take a message from the patch and missed it: " + failure;

        if (reportViewFailure)
            reportViewFailure (line);
        else
            std::fprintf (stderr, "%s\n", line.c_str());
    }
    catch (...)
    {
    }
}

//==============================================================================
void Patch::QueueViews::sendMessageToView (uint16_t viewNumber, std::string_view type, const value::ValueView& message)
{
    for (auto* view : patch.views)
    {
        if (view->viewNumber == viewNumber)
        {
            patch.sendToView (*view, value::createObject ({}, "type", type, "message", message));
            return;
        }
    }
}

void Patch::QueueViews::broadcastMessageToViews (std::string_view type, const value::ValueView& message)
{
    patch.broadcastMessageToViews (type, message);
}

void Patch::QueueViews::dispatchStarting()
{
    // What parameter changes left for the message thread (values they could not queue for the
    // views, or queued while a newer one was being stored; tells their listeners are owed) is
    // sent and told as it is at the end of this dispatch, after every record read in it. Taken
    // before the records are read: a value left after a record was written then goes after
    // that record. A load on another thread may be exchanging the renderer, and a dispatch
    // never waits for a load: only the pointer's own lock is taken, under which the installed
    // renderer stays installed, and so alive; no reference to it is kept, so that it is never
    // released here.
    std::scoped_lock lock (patch.rendererLock);
    auto* current = patch.renderer.get();

    if (current == nullptr || ! current->leftForMessageThread.exchange (false, std::memory_order_seq_cst))
        return;

    for (auto& parameter : current->parameterList)
        if (auto left = parameter->takeLeftForMessageThread(); left.valueForViews || left.tell)
            leftForMessageThread.push_back ({ parameter, left.valueForViews, left.tell });
}

void Patch::QueueViews::dispatchFinished()
{
    auto left = std::exchange (leftForMessageThread, {});

    // The listeners' tells need the parameters bound as they are: no rebinding may run
    // meanwhile, and every rebinding holds the life-cycle lock. A dispatch never waits for it
    // (the thread that holds it may be waiting for this dispatch to end): when it is held, the
    // tells stay owed, and its release wakes the queue for the dispatch that makes them.
    const bool tellsOwed = std::any_of (left.begin(), left.end(), [] (const LeftParameter& l) { return l.tell; });

    if (tellsOwed)
    {
        // Marked before the lock is tried: the dispatch that its release wakes looks at the
        // parameters again (and finds nothing owed if the tells are made here).
        std::scoped_lock lock (patch.rendererLock);

        if (patch.renderer != nullptr)
            patch.renderer->leftForMessageThread.store (true, std::memory_order_seq_cst);
    }

    std::unique_lock<LifeCycleLock> lifeCycle;

    if (tellsOwed && patch.lifeCycleLock.tryLockOrWakeQueueWhenFree())
        lifeCycle = std::unique_lock (patch.lifeCycleLock, std::adopt_lock);

    const bool mayTell = lifeCycle.owns_lock();
    const Patch::PatchRenderer* installed = nullptr;

    {
        std::scoped_lock lock (patch.rendererLock);
        installed = patch.renderer.get();
    }

    // A renderer installed since the dispatch began has had every one of its values left for
    // the views: the next dispatch sends those, and an older renderer's must not come after
    // them. The tells its parameters' listeners were owed went to the new renderer's with the
    // swap (setNewRenderer), which cannot happen while the tells are made.
    for (auto& entry : left)
    {
        auto& parameter = *entry.parameter;

        if (parameter.renderer.load (std::memory_order_seq_cst) != installed)
            continue;

        if (entry.valueForViews)
            broadcastMessageToViews ("param_value", value::createObject ({}, "endpointID", parameter.properties.endpointID,
                                                                         "value", parameter.getCurrentValue()));

        if (entry.tell && mayTell)
            ignoringExceptions ([&parameter] { parameter.tellValueOwed(); });
    }

    if (mayTell)
        lifeCycle.unlock();

    // The owner's handlers run inside the message thread's call too: what they throw stays here.
    ignoringExceptions ([this]
    {
        if (auto error = patch.audioThreadError.take())
        {
            if (patch.reportAudioThreadError)
                patch.reportAudioThreadError (*error);
            else
                std::fprintf (stderr, "%s\n", error->c_str());
        }
    });

    ignoringExceptions ([this]
    {
        if (patch.clientEventsDispatched)
            patch.clientEventsDispatched();
    });
}

//==============================================================================
void Patch::setStoredStateValue (const std::string& key, const value::ValueView& newValue)
{
    if (key.empty())
        throw std::runtime_error (emptyStoredValueKeyError);

    {
        std::scoped_lock lock (storedStateLock);
        auto existing = storedState.find (key);

        if (existing == storedState.end())
        {
            if (newValue.isVoid())
                return;

            storedState.emplace (key, value::Value (newValue));
        }
        else
        {
            if (existing->second == newValue)
                return;

            if (newValue.isVoid())
                storedState.erase (existing);
            else
                existing->second = newValue;
        }
    }

    if (storedValueChanged)
        storedValueChanged (key);

    sendStoredStateValueToViews (key);
}

void Patch::sendStoredStateValueToViews (const std::string& key) const
{
    if (key.empty())
        return;

    broadcastMessageToViews ("state_key_value", value::createObject ({}, "key", key, "value", getStoredStateValue (key)));
}

void Patch::clearAllStoredStateValues()
{
    std::vector<std::string> keys;

    {
        std::scoped_lock lock (storedStateLock);

        for (auto& item : storedState)
            keys.push_back (item.first);
    }

    for (auto& key : keys)
        setStoredStateValue (key, {});
}

value::Value Patch::getFullStoredState() const
{
    std::scoped_lock lifeCycle (lifeCycleLock);
    auto parameters = value::createEmptyArray();

    if (renderer != nullptr)
    {
        for (auto& parameter : renderer->parameterList)
        {
            auto current = parameter->getCurrentValue();

            // A NaN compares unequal to everything, so it is listed too.
            if (current != parameter->properties.defaultValue)
                parameters.addArrayElement (value::createObject ({}, "name", parameter->properties.endpointID, "value", current));
        }
    }

    auto values = value::createObject ({});

    {
        std::scoped_lock lock (storedStateLock);

        for (auto& [key, storedValue] : storedState)
            values.addMember (key, storedValue);
    }

    return value::createObject ({}, "parameters", parameters, "values", values);
}

void Patch::setFullStoredState (const value::ValueView& state)
{
    std::scoped_lock lifeCycle (lifeCycleLock);
    auto values = state.isObject() ? state["values"] : value::ValueView();

    // Refused whole, before anything changes, rather than applied up to the bad key.
    if (values.isObject())
        for (uint32_t i = 0; i < values.size(); ++i)
            if (values.getObjectMemberAt (i).name.empty())
                throw std::runtime_error (emptyStoredValueKeyError);

    if (renderer != nullptr)
    {
        std::unordered_map<std::string, float> newValues;
        auto parameters = state.isObject() ? state["parameters"] : value::ValueView();

        if (parameters.isArray())
        {
            for (auto element : parameters)
            {
                if (! element.isObject())
                    continue;

                auto name = element["name"];
                auto number = element["value"];

                if (name.isString() && ! name.getString().empty() && (number.isInt() || number.isFloat()))
                    newValues[std::string (name.getString())] = number.get<float>();
            }
        }

        for (auto& parameter : renderer->parameterList)
        {
            auto found = newValues.find (parameter->properties.endpointID);
            parameter->setValue (found != newValues.end() ? found->second : parameter->properties.defaultValue, true, -1);
        }
    }

    std::vector<std::string> keysToRemove;

    {
        std::scoped_lock lock (storedStateLock);

        for (auto& item : storedState)
            keysToRemove.push_back (item.first);
    }

    if (values.isObject())
    {
        for (uint32_t i = 0; i < values.size(); ++i)
        {
            auto member = values.getObjectMemberAt (i);
            std::string key (member.name);
            std::erase (keysToRemove, key);
            setStoredStateValue (key, member.value);
        }
    }

    for (auto& key : keysToRemove)
        setStoredStateValue (key, {});
}

std::unordered_map<std::string, value::Value> Patch::getStoredStateCopy() const
{
    std::scoped_lock lock (storedStateLock);
    return storedState;
}

value::Value Patch::getStoredStateValue (const std::string& key) const
{
    std::scoped_lock lock (storedStateLock);

    if (auto found = storedState.find (key); found != storedState.end())
        return found->second;

    return {};
}

} // namespace vesper
