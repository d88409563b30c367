#include "JUCEPluginBase.h"
#include "PluginEditor.h"
#include "SampleAccurateProcessor.h"

#include <editor/ConsoleWriter.h>
#include <editor/SharedWebViewHelper.h>
#include <editor/WebViewPatchWorker.h>
#include <vesper/json.h>
#include <vesper/messageloop.h>
#include <vesper/threading.h>

#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

namespace vesper::plugin
{

//==============================================================================
namespace
{
    void reportOnErrorStream (const std::string& what) noexcept
    {
        try
        {
            ConsoleWriter::getShared().report (JucePlugin_Name, "an error on the message thread: " + what);
        }
        catch (...)
        {
        }
    }

    // The runtime's main-thread services, on the framework's message thread.
    struct JUCEMessageLoop final  : public messageloop::Implementation
    {
        struct RunningTimer final  : public messageloop::RunningTimer,
                                     private juce::Timer
        {
            RunningTimer (uint32_t interval, std::function<bool()>&& c)  : callback (std::move (c))
            {
                startTimer (static_cast<int> (interval));
            }

            ~RunningTimer() override
            {
                *alive = false;
                stopTimer();
            }

            void timerCallback() override
            {
                // The callback may destroy this timer. One that throws goes on ticking.
                auto stillAlive = alive;
                bool keepGoing = true;
                runInsideHostsLoop ([&] { keepGoing = callback(); });

                if (*stillAlive && ! keepGoing)
                    stopTimer();
            }

            std::function<bool()> callback;
            std::shared_ptr<bool> alive = std::make_shared<bool> (true);
        };

        void postMessage (std::function<void()>&& call) override
        {
            threading::ReaderGate::ScopedReader reader (frameworkGate);

            if (frameworkInReach.load())
                callOnMessageThread (std::move (call));
        }

        bool callerIsOnMessageThread() override
        {
            threading::ReaderGate::ScopedReader reader (frameworkGate);

            if (! frameworkInReach.load())
                return false;

            // A host thread that holds the message-manager lock (the framework's Linux wrapper
            // opens and closes editors so) has the message thread stopped: it may do what the
            // message thread does.
            auto* manager = juce::MessageManager::getInstanceWithoutCreating();
            return manager != nullptr && manager->currentThreadHasLockedMessageManager();
        }

        /// Called when the last instance has gone, after which the wrapper may shut the
        /// framework down: a thread that took this loop just before (a web-view helper's
        /// reader, say) then posts nothing, and a post already under way finishes first.
        void letGoOfFramework()
        {
            frameworkInReach = false;
            frameworkGate.waitForReaders();
        }

        std::unique_ptr<messageloop::RunningTimer> startTimer (uint32_t intervalMilliseconds, std::function<bool()>&& callback) override
        {
            return std::make_unique<RunningTimer> (intervalMilliseconds, std::move (callback));
        }

        // The wrapper shuts the framework (its message manager and queue) down only after the
        // last instance has gone, and no exit handler does: until then any thread may post.
        threading::ReaderGate frameworkGate;
        std::atomic<bool> frameworkInReach { true };
    };

    // The instance whose changes this thread is making on its own account (see QuietChanges).
    thread_local const PluginCore* quietChangesOf = nullptr;

    struct MessageLoopUsers
    {
        std::mutex lock;
        int count = 0;
        std::shared_ptr<JUCEMessageLoop> loop;
    };

    // Built on first use and never destroyed: a host may end its process with instances alive,
    // which may still be made, deleted or posting while the exit handlers run.
    MessageLoopUsers& getMessageLoopUsers()
    {
        static auto& users = *new MessageLoopUsers();
        return users;
    }

    PluginCore::BusesProperties busesFromDescription (std::string_view description)
    {
        const auto details = json::parse (description);

        if (! details.isObject())
            throw std::runtime_error ("This type is not an object");

        auto readList = [&] (const char* name, bool isInput)
        {
            return details.hasObjectMember (name) ? EndpointDetailsList::fromJSON (details[name], isInput)
                                                  : EndpointDetailsList();
        };

        return PluginCore::getBusesProperties (readList ("inputs", true), readList ("outputs", false));
    }

    uint32_t countAudioChannels (const EndpointDetailsList& endpoints)
    {
        uint32_t total = 0;

        for (auto& e : endpoints)
            total += e.getNumAudioChannels();

        return total;
    }

    juce::String toJuce (const std::string& s)
    {
        return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
    }
}

// Every call that the plug-in has the framework's message thread make, posted or a timer's,
// runs inside the host's event loop: an exception stops here, said where a host logs it.
void runInsideHostsLoop (const std::function<void()>& call) noexcept
{
    try
    {
        call();
    }
    catch (const std::exception& e)
    {
        reportOnErrorStream (e.what());
    }
    catch (...)
    {
        reportOnErrorStream ("an unknown exception");
    }
}

void callOnMessageThread (std::function<void()> call)
{
    juce::MessageManager::callAsync ([call = std::move (call)] { runInsideHostsLoop (call); });
}

PluginCore::QuietChanges::QuietChanges (const PluginCore& core) noexcept  : previous (std::exchange (quietChangesOf, &core)) {}
PluginCore::QuietChanges::~QuietChanges()                                  { quietChangesOf = previous; }

ScopedMessageLoop::ScopedMessageLoop()
{
    auto& users = getMessageLoopUsers();
    std::lock_guard<std::mutex> l (users.lock);

    if (users.count++ == 0)
    {
        users.loop = std::make_shared<JUCEMessageLoop>();
        messageloop::setImplementation (users.loop);
    }
}

ScopedMessageLoop::~ScopedMessageLoop()
{
    auto& users = getMessageLoopUsers();
    std::lock_guard<std::mutex> l (users.lock);

    if (--users.count == 0)
    {
        // Patch workers of the last instance have gone with it: let their helper program end
        // too, while the loop its messages are posted to is still in place.
        ui::releaseSharedWebViewHelper();

        if (messageloop::getImplementation() == users.loop)
            messageloop::setImplementation (nullptr);

        users.loop->letGoOfFramework();
        users.loop.reset();
    }
}

//==============================================================================
PluginCore::BusesProperties PluginCore::getBusesProperties (const EndpointDetailsList& inputs, const EndpointDetailsList& outputs)
{
    BusesProperties buses;

    auto channelSet = [] (uint32_t channels)
    {
        return channels <= 8 ? juce::AudioChannelSet::canonicalChannelSet (static_cast<int> (channels))
                             : juce::AudioChannelSet::discreteChannels (static_cast<int> (channels));
    };

    if (auto channels = countAudioChannels (inputs); channels > 0)
        buses = buses.withInput ("in", channelSet (channels), true);

    if (auto channels = countAudioChannels (outputs); channels > 0)
        buses = buses.withOutput ("out", channelSet (channels), true);

    return buses;
}

PluginCore::PluginCore (std::shared_ptr<Patch> patchToUse, std::string_view endpointDescription)
    : juce::AudioPluginInstance (busesFromDescription (endpointDescription)),
      patch (std::move (patchToUse)),
      editorNotifier ([this] (EditorNotice notice, const std::string& status) { tellEditorOnMessageThread (notice, status); }),
      tailCheck ([this]
      {
          if (tailReportPending.exchange (false))
              postTailReport();
      }),
      tailReport ([this] { tellHostOfTail(); })
{
    midiOut = [this] (uint32_t frame, const uint8_t* bytes, uint32_t length)
    {
        if (currentMidiOut == nullptr || length == 0)
            return;

        uint8_t message[3] = { bytes[0], length > 1 ? bytes[1] : uint8_t (0), length > 2 ? bytes[2] : uint8_t (0) };
        currentMidiOut->addEvent (message, juce::MidiMessage::getMessageLengthFromFirstByte (message[0]), static_cast<int> (frame));
    };

    patch->hostDescription = juce::AudioProcessor::getWrapperTypeDescription (wrapperType);

    patch->stopPlayback  = [this] { suspendProcessing (true); };
    patch->startPlayback = [this] { suspendProcessing (false); };

    // Every load here happens on the thread that asked for it, under the patch's life-cycle
    // lock: the constructor, prepareToPlay, applyBusLayouts and restores on whatever host
    // thread calls them, page messages on the message thread. All of them are synchronous but
    // a load of a manifest with a source transformer, whose script runs on the message thread
    // and which is therefore built on a build thread and installed later. The host parameters
    // are rebound on the thread that installs the renderer, so that a host reading them right
    // after a synchronous load returns finds the new values.
    patch->patchChanged = [this] { handlePatchChange(); };

    // A stored value edited through the patch (by a view, say) is a change like a parameter's:
    // a host handing the last chunk in again afterwards must get it applied, and the host
    // learns that the project has changed. Restores and the editor's own copies say nothing.
    patch->storedValueChanged = [this] (const std::string&)
    {
        if (isMakingQuietChanges())
            return;

        stateFilter.noteChange();
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
    };

    // An audio block's exception, told off the audio thread, and a view's failure to take a
    // message go where hosts log them (the view's after the plug-in's name; the audio
    // thread's line is written as it stands): through the shared writer, which never blocks
    // on a host's pipe, and which counts a report that repeats (a block that throws every
    // time) rather than writing it again.
    patch->reportAudioThreadError = [] (const std::string& text) { ConsoleWriter::getShared().report ({}, text); };
    patch->reportViewFailure = [] (const std::string& text) { ConsoleWriter::getShared().report (JucePlugin_Name, text); };

    patch->statusChanged = [this] (const Patch::Status& status)
    {
        bool isError = false;

        for (auto& m : status.messages.messages)
            isError = isError || m.isError();

        setStatusMessage (status.statusMessage, isError);
    };

    patch->handleOutputEvent = [this] (uint64_t, std::string_view endpointID, const value::ValueView& v)
    {
        handleOutputEvent (endpointID, v);
    };

    // Every parameter change ends in a dispatch of the client event queue on the message
    // thread; a new tail left there by a thread that could not post is told to the host then.
    patch->clientEventsDispatched = [check = tailCheck] { check(); };

    // Scripts that a loaded patch names run in hidden views of the editor's helper program,
    // which starts only when such a script is first asked for.
    enableWebViewPatchWorker (*patch);
}

PluginCore::~PluginCore()
{
    // First, before any lock: a notification running on the message thread may be waiting for
    // the life-cycle lock, and clearing the notifier waits for it.
    editorNotifier.reset();
    tailCheck.reset();
    tailReport.reset();

    {
        std::scoped_lock lock (patch->getLifeCycleLock());
        patch->patchChanged = [] {};
        patch->storedValueChanged = nullptr;
        patch->unload();

        for (auto* p : parameters)
            p->detach();
    }

    patch.reset();
    setIComponentHandler (nullptr);
}

//==============================================================================
void PluginCore::setStatusMessage (const std::string& text, bool isError)
{
    if (storeStatus (text, isError))
        tellEditor (EditorNotice::statusText, text);
}

bool PluginCore::storeStatus (const std::string& text, bool isError)
{
    std::scoped_lock lock (editorStateLock);

    if (text == statusMessage && isError == statusIsError)
        return false;

    statusMessage = text;
    statusIsError = isError;
    return true;
}

std::pair<std::string, bool> PluginCore::getStatus() const
{
    std::scoped_lock lock (editorStateLock);
    return { statusMessage, statusIsError };
}

void PluginCore::setSavedViewSize (int32_t width, int32_t height)
{
    std::scoped_lock lock (editorStateLock);
    savedViewWidth = width;
    savedViewHeight = height;
}

std::pair<int32_t, int32_t> PluginCore::getSavedViewSize() const
{
    std::scoped_lock lock (editorStateLock);
    return { savedViewWidth, savedViewHeight };
}

void PluginCore::tellEditor (EditorNotice notice, std::string status)
{
    // The editor and its page live on the message thread, and loads run on whatever thread
    // asked, holding the patch's life-cycle lock: the editor hears later, always by a posted
    // call, so that the framework's editor lock (which it holds while it makes an editor, whose
    // constructor reads the patch) is never taken under the life-cycle lock. The calls keep
    // their order: a page hears of the status texts and loads as they came.
    callOnMessageThread ([notifier = editorNotifier, notice, status = std::move (status)] { notifier (notice, status); });
}

void PluginCore::tellEditorOnMessageThread (EditorNotice notice, const std::string& status)
{
    if (notice == EditorNotice::loadStatusPutBack)
    {
        // Every view, open editor or not, hears that the patch plays as loaded.
        std::scoped_lock lock (patch->getLifeCycleLock());
        patch->sendPatchStatusChangeToViews();
        return;
    }

    if (auto* editor = dynamic_cast<Editor*> (getActiveEditor()))
    {
        if (notice == EditorNotice::patchChanged)
            editor->onPatchChanged (true);
        else
            editor->showStatusMessage (status);
    }
}

void PluginCore::handleOutputEvent (std::string_view endpointID, const value::ValueView& v)
{
    if (endpointID != "console")
        return;

    std::string text;

    if (v.isInt32())             text = std::to_string (v.getInt32());
    else if (v.isInt64())        text = std::to_string (v.getInt64());
    else if (v.isFloat32())      text = std::to_string (v.getFloat32());
    else if (v.isFloat64())      text = std::to_string (v.getFloat64());
    else if (v.isBool())         text = v.getBool() ? "true" : "false";
    else if (v.isString())       text = std::string (v.getString());
    else                         text = json::toString (v);

    // Through the shared writer's thread: a host may leave a pipe on the standard output
    // unread, and the thread that delivers the event must not stall on it.
    ConsoleWriter::getShared().write (std::move (text), false);
}

bool PluginCore::isMakingQuietChanges() const noexcept
{
    return quietChangesOf == this;
}

void PluginCore::noteChange() noexcept
{
    if (! isMakingQuietChanges())
        stateFilter.noteChange();
}

void PluginCore::handleParameterChange (const PatchParameter& parameter, float value) noexcept
{
    noteChange();

    if (&parameter != tailParameter.load (std::memory_order_seq_cst))
        return;

    // Perhaps the audio thread: the message thread hears of the new tail through the client
    // event queue, whose worker this wakes (again, since the value's own record may already
    // have been dispatched).
    if (storeTail (parameter.properties.getTailSeconds (value).value_or (0.0)))
    {
        tailReportPending.store (true);

        if (auto& queue = patch->clientEventQueue)
            queue->triggerWorker();
    }
}

void PluginCore::followTailOf (const PatchParameter* parameter)
{
    tailParameter.store (parameter, std::memory_order_seq_cst);

    // A change on another thread after the parameter was published stores its own tail; one
    // that came between reading the value and storing its tail is caught by reading again.
    for (;;)
    {
        const auto value = parameter != nullptr ? parameter->getCurrentValue() : 0.0f;
        storeTail (parameter != nullptr ? parameter->properties.getTailSeconds (value).value_or (0.0) : 0.0);

        if (parameter == nullptr || parameter->getCurrentValue() == value)
            break;
    }

    postTailReport();
}

bool PluginCore::storeTail (double seconds) noexcept
{
    return tailSeconds.exchange (seconds) != seconds;
}

void PluginCore::postTailReport()
{
    callOnMessageThread ([report = tailReport] { report(); });
}

void PluginCore::tellHostOfTail()
{
    const auto tail = tailSeconds.load();

    if (tail == tailToldToHost)
        return;

    tailToldToHost = tail;
    Steinberg::Vst::IComponentHandler* handler = nullptr;

    {
        std::scoped_lock lock (componentHandlerLock);
        handler = componentHandler;

        if (handler != nullptr)
            handler->addRef();
    }

    // The wrapper tells the host only of a latency that changed; kLatencyChanged makes the
    // host read the tail again too.
    if (handler != nullptr)
    {
        handler->restartComponent (Steinberg::Vst::kLatencyChanged);
        handler->release();
    }
}

void PluginCore::setIComponentHandler (Steinberg::FUnknown* handler)
{
    Steinberg::Vst::IComponentHandler* newHandler = nullptr;

    if (handler != nullptr)
        handler->queryInterface (Steinberg::Vst::IComponentHandler_iid, reinterpret_cast<void**> (&newHandler));

    {
        std::scoped_lock lock (componentHandlerLock);
        std::swap (componentHandler, newHandler);
    }

    if (newHandler != nullptr)
        newHandler->release();
}

void PluginCore::handlePatchChange()
{
    auto renderer = patch->renderer;
    const int newLatency = renderer != nullptr ? static_cast<int> (renderer->latency) : 0;
    const bool latencyChanged = newLatency != getLatencySamples();
    bool parameterInfoChanged = false;

    if (renderer != nullptr)
    {
        auto& list = renderer->parameterList;

        if (parameters.empty())
        {
            ParameterTreeBuilder tree;

            for (auto& patchParam : list)
            {
                auto parameter = std::make_unique<Parameter> (patchParam->properties.endpointID, patchParam->properties.name);
                auto* raw = parameter.get();
                raw->onChange = [this] (const PatchParameter& changed, float value) { handleParameterChange (changed, value); };
                tree.add (std::move (parameter), patchParam->properties.group);
                parameters.push_back (raw);
                raw->setPatchParam (patchParam);
            }

            for (size_t i = 0; i < parameters.size(); ++i)
                if (auto& callback = list[i]->valueChanged)
                    callback (list[i]->getCurrentValue());

            setHostedParameterTree (tree.release());
        }
        else
        {
            // Later loads move each host parameter to the new patch parameter in the same
            // place; a renderer with more parameters than the first one had binds no more.
            // The host learns the value of each one that the load changed (a restore); a
            // reload that kept the values tells it nothing, so that it echoes nothing back.
            // Every parameter is bound before the host hears of any: a listener that throws
            // must not leave one bound to the old renderer, which goes after this.
            const auto count = std::min (list.size(), parameters.size());
            std::vector<float> before;

            for (size_t i = 0; i < count; ++i)
                before.push_back (parameters[i]->getValue());

            for (size_t i = 0; i < count; ++i)
                if (parameters[i]->setPatchParam (list[i]))
                    parameterInfoChanged = true;

            for (size_t i = 0; i < count; ++i)
                if (const auto after = parameters[i]->getValue(); after != before[i])
                    parameters[i]->sendValueChangedMessageToListeners (after);
        }
    }

    setLatencySamples (newLatency);

    // The tail follows the first parameter that has a tail list.
    const PatchParameter* tailSource = nullptr;

    if (renderer != nullptr)
    {
        for (auto& p : renderer->parameterList)
        {
            if (! p->properties.tailSeconds.empty())
            {
                tailSource = p.get();
                break;
            }
        }
    }

    followTailOf (tailSource);
    tellEditor (EditorNotice::patchChanged, {});

    // A load is not an edit: the host hears of what it must read again, never that the state
    // changed (which would mark its project as modified).
    if (latencyChanged || parameterInfoChanged)
        updateHostDisplay (ChangeDetails().withLatencyChanged (latencyChanged)
                                          .withParameterInfoChanged (parameterInfoChanged)
                                          .withProgramChanged (false)
                                          .withNonParameterStateChanged (false));
}

//==============================================================================
void PluginCore::setNewState (const juce::ValueTree& tree)
{
    std::scoped_lock lock (patch->getLifeCycleLock());
    const QuietChanges quiet (*this);

    // A tree that cannot be read whole (not a state at all, or a stored value that does not
    // read) is dropped, so that a corrupt chunk never leaves the instance half restored; the
    // user is told where they look, as a project opened with other settings would puzzle them.
    auto restored = readRestoredState (tree);

    if (! restored)
    {
        reportUnreadableState();
        return;
    }

    Patch::LoadParams loadParams;

    try
    {
        if (! prepareManifest (loadParams, tree))
            return;
    }
    catch (const std::runtime_error&)
    {
        return;
    }

    {
        bool allResizable = true;

        for (auto& view : patch->getCurrentManifest().views)
            allResizable = allResizable && view.isResizable();

        std::scoped_lock stateLock (editorStateLock);

        if (! allResizable)
        {
            savedViewWidth = savedViewHeight = 0;
        }
        else
        {
            if (restored->viewWidth)   savedViewWidth = *restored->viewWidth;
            if (restored->viewHeight)  savedViewHeight = *restored->viewHeight;
        }
    }

    // The chunk's stored values replace the patch's: keys it lacks go, as a view's clear-all
    // would remove them, so that an undo or an A/B compare brings back exactly what was saved.
    {
        std::set<std::string> keysInChunk;

        for (auto& [key, value] : restored->storedValues)
        {
            keysInChunk.insert (key);
            patch->setStoredStateValue (key, value);
        }

        for (auto& [key, value] : patch->getStoredStateCopy())
            if (keysInChunk.count (key) == 0)
                patch->setStoredStateValue (key, {});
    }

    // A new rate or block size is taken with the restore's own load: one build, not two.
    if (getSampleRate() > 0)
        patch->playbackParams = { getSampleRate(), static_cast<uint32_t> (std::max (0, getBlockSize())), 2, 2 };

    if (! applyStateToRunningRenderer (loadParams))
    {
        patch->loadPatch (loadParams, true);
        return;
    }

    // The patch was not loaded, so nothing reported its status: after a chunk that could not
    // be read or applied, the error text would stay, on an open page in place of its panel.
    putBackLoadStatus();
}

void PluginCore::putBackLoadStatus()
{
    const auto loaded = patch->getRendererStatus();

    // An open page shows the error text in place of its view until it hears a "status"
    // without error, which makes it build its view again.
    if (storeStatus (loaded.statusMessage, loaded.messages.hasErrors()))
        tellEditor (EditorNotice::loadStatusPutBack, loaded.statusMessage);
}

bool PluginCore::applyStateToRunningRenderer (const Patch::LoadParams& loadParams)
{
    // An undo, an A/B compare or a preset hands in the patch that plays already: rebuilding it
    // would stop the audio and cut its tail. The values go to the running renderer instead, as
    // a host's parameter changes would, and reach the performer at the next block.
    auto& renderer = patch->renderer;

    if (renderer == nullptr || ! renderer->isPlayable() || ! (renderer->playbackParams == patch->playbackParams))
        return false;

    const auto& running = renderer->manifest;
    const auto& wanted = loadParams.manifest;

    // The same file, by its full path: two manifests of one name in different folders, even
    // with the same text, may name different files, which a later rebuild would read.
    if (running.manifestFile != wanted.manifestFile || running.getManifestFilePath() != wanted.getManifestFilePath()
         || running.buildFromSource != wanted.buildFromSource || ! (running.manifest == wanted.manifest))
        return false;

    patch->loadParams = loadParams;

    // As a host's changes are: nothing here waits, even for a performer whose queue has filled
    // while the host has processing switched off.
    for (auto& parameter : renderer->parameterList)
    {
        const auto saved = loadParams.parameterValues.find (parameter->properties.endpointID);
        parameter->setValue (saved != loadParams.parameterValues.end() ? saved->second : parameter->properties.defaultValue,
                             false, -1);
    }

    return true;
}

void PluginCore::getStateInformation (juce::MemoryBlock& destination)
{
    // Never half a restore or half a load: the state is read under the life-cycle lock.
    std::scoped_lock lock (patch->getLifeCycleLock());
    PluginState state;

    // A copy taken under the patch's lock, since the message thread may be changing them.
    for (auto& [key, value] : patch->getStoredStateCopy())
        state.storedValues.push_back ({ key, value });

    for (auto* p : parameters)
        if (auto bound = p->getPatchParam())
            state.parameters.push_back ({ p->paramID.toStdString(), static_cast<double> (bound->getCurrentValue()) });

    std::tie (state.viewWidth, state.viewHeight) = getSavedViewSize();
    destination = writeStateChunk (state);
}

void PluginCore::setStateInformation (const void* data, int sizeInBytes)
{
    const auto size = static_cast<size_t> (std::max (0, sizeInBytes));

    // Applied here, on the host's thread, before the call returns: a host reads the
    // parameters and saves the state right afterwards.
    std::scoped_lock lock (patch->getLifeCycleLock());

    if (! stateFilter.shouldTakeOver (data, size))
        return;

    // An empty chunk holds no settings at all: there is nothing to restore, nor to warn of.
    if (size == 0)
        return;

    try
    {
        setNewState (readStateTree (data, size));
    }
    catch (const std::exception& e)
    {
        reportFailure ("The saved settings could not be applied", e);
    }
}

void PluginCore::reportFailure (const std::string& what, const std::exception& e)
{
    // Nothing may reach the host's own code: what failed is said where the user looks, and in
    // the host's log. Playback has been started again by then (Patch::setNewRenderer).
    const auto text = what + ": " + e.what();
    setStatusMessage (text, true);
    ConsoleWriter::getShared().report (getName().toStdString(), text);
}

void PluginCore::reportUnreadableState()
{
    const std::string text = "The saved settings could not be read; the plug-in kept its current settings.";

    // The editor shows it as its status; a host's log names the plug-in that wrote it.
    setStatusMessage (text, false);
    ConsoleWriter::getShared().report (getName().toStdString(), text);
}

//==============================================================================
void PluginCore::updatePlaybackParams (double sampleRate, int maximumBlockSize)
{
    std::scoped_lock lock (patch->getLifeCycleLock());
    const Patch::PlaybackParams wanted { sampleRate, static_cast<uint32_t> (std::max (0, maximumBlockSize)), 2, 2 };

    if (patch->playbackParams == wanted)
        return;

    try
    {
        const QuietChanges quiet (*this);
        patch->playbackParams = wanted;
        patch->rebuild (true);
    }
    catch (const std::exception& e)
    {
        reportFailure ("The patch could not be prepared for playback", e);
    }
}

void PluginCore::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    monoDownmix.prepare (static_cast<uint32_t> (std::max (1, maximumExpectedSamplesPerBlock)));
    updatePlaybackParams (sampleRate, maximumExpectedSamplesPerBlock);
}

void PluginCore::releaseResources() {}

bool PluginCore::applyBusLayouts (const BusesLayout& layout)
{
    auto result = juce::AudioPluginInstance::applyBusLayouts (layout);
    updatePlaybackParams (getSampleRate(), getBlockSize());
    return result;
}

Patch::PatchRenderer* PluginCore::getPlayableRenderer() const noexcept
{
    // The renderer is replaced only while processing is suspended, under the callback lock
    // that the framework holds around each block.
    auto* renderer = patch->renderer.get();

    if (renderer == nullptr || renderer->performer == nullptr || renderer->diagnostics.hasErrors())
        return nullptr;

    return renderer;
}

void PluginCore::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // While processing is suspended a load may be replacing the renderer: it is not looked at.
    auto* renderer = isSuspended() ? nullptr : getPlayableRenderer();

    if (renderer == nullptr || buffer.getNumChannels() == 0)
    {
        buffer.clear();
        midi.clear();
        return;
    }

    juce::ScopedNoDenormals noDenormals;

    if (auto* host = getPlayHead(); host != nullptr && renderer->hasTimelineEndpoints)
        if (const auto position = host->getPosition())
            postTimelineEvents (*renderer, *position);

    const auto numFrames = static_cast<uint32_t> (buffer.getNumSamples());

    for (const auto event : midi)
        patch->addMIDIMessage (static_cast<uint32_t> (std::max (0, event.samplePosition)), event.data,
                               static_cast<uint32_t> (std::max (0, event.numBytes)));

    midi.clear();
    currentMidiOut = &midi;

    // The renderer's own input count: the patch's playback parameters belong to loads, which
    // change them on other threads before they stop playback.
    if (static_cast<uint32_t> (buffer.getNumChannels()) >= renderer->playbackParams.numInputChannels)
    {
        patch->process (buffer.getArrayOfWritePointers(), numFrames, midiOut);
    }
    else
    {
        const bool wasClear = buffer.hasBeenCleared();
        monoDownmix.process (buffer.getWritePointer (0), numFrames, wasClear, [this] (float* const* channels, uint32_t frames)
        {
            patch->process (channels, frames, midiOut);
        });
    }

    currentMidiOut = nullptr;
}

void PluginCore::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}

void PluginCore::postTimelineEvents (Patch::PatchRenderer& renderer, const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    // The renderer's templates are filled in place and the events written without waiting
    // (a busy or full input FIFO drops them): nothing here allocates or blocks. They reach the
    // performer with the block's first piece, before it renders anything.
    auto& performer = *renderer.performer;
    auto& events = renderer.timelineEventGenerator;

    auto post = [&performer] (const std::string& endpointID, const value::Value& event)
    {
        if (endpointID.empty())
            return;

        if (auto handle = performer.inputHandles.find (endpointID); handle != performer.inputHandles.end())
            performer.tryPostEvent (handle->second, event.getView());
    };

    if (const auto signature = position.getTimeSignature())
    {
        events.timeSignature["numerator"].set (static_cast<int32_t> (signature->numerator));
        events.timeSignature["denominator"].set (static_cast<int32_t> (signature->denominator));
        post (events.timeSignatureEndpointID, events.timeSignature);
    }

    if (const auto bpm = position.getBpm())
    {
        events.tempo["bpm"].set (static_cast<float> (*bpm));
        post (events.tempoEndpointID, events.tempo);
    }

    events.transportState["flags"].set ((position.getIsPlaying()   ? 1 : 0)
                                      | (position.getIsRecording() ? 2 : 0)
                                      | (position.getIsLooping()   ? 4 : 0));
    post (events.transportStateEndpointID, events.transportState);

    if (const auto frame = position.getTimeInSamples())
    {
        events.position["frameIndex"].set (static_cast<int64_t> (*frame));
        events.position["quarterNote"].set (position.getPpqPosition().orFallback (0.0));
        events.position["barStartQuarterNote"].set (position.getPpqPositionOfLastBarStart().orFallback (0.0));
        post (events.positionEndpointID, events.position);
    }
}

//==============================================================================
bool PluginCore::isBusesLayoutSupported (const BusesLayout& layout) const
{
    auto renderer = patch->getRenderer();

    if (renderer == nullptr)
        return true;

    const auto patchBuses = getBusesProperties (renderer->inputEndpoints, renderer->outputEndpoints);

    auto sameCounts = [] (const juce::Array<BusProperties>& patchSide, const juce::Array<juce::AudioChannelSet>& layoutSide)
    {
        if (patchSide.isEmpty())
            return layoutSide.isEmpty() || layoutSide.getReference (0).isDisabled();

        for (int i = 0; i < std::min (patchSide.size(), layoutSide.size()); ++i)
            if (patchSide.getReference (i).defaultLayout.size() != layoutSide.getReference (i).size())
                return false;

        return true;
    };

    if (sameCounts (patchBuses.inputLayouts, layout.inputBuses) && sameCounts (patchBuses.outputLayouts, layout.outputBuses))
        return true;

    return layout.inputBuses.size() == 1 && layout.outputBuses.size() == 1
        && layout.inputBuses.getReference (0) == juce::AudioChannelSet::mono()
        && (layout.outputBuses.getReference (0) == juce::AudioChannelSet::stereo()
             || layout.outputBuses.getReference (0) == juce::AudioChannelSet::mono());
}

//==============================================================================
const juce::String PluginCore::getName() const
{
    auto renderer = patch->getRenderer();

    if (renderer == nullptr || renderer->manifest.name.empty())
        return "Vesper Patch Loader";

    return toJuce (renderer->manifest.name);
}

juce::StringArray PluginCore::getAlternateDisplayNames() const
{
    juce::StringArray names (getName());

    if (auto renderer = patch->getRenderer(); renderer != nullptr && ! renderer->manifest.description.empty())
        names.add (toJuce (renderer->manifest.description));

    return names;
}

double PluginCore::getTailLengthSeconds() const                        { return tailSeconds.load(); }

bool PluginCore::acceptsMidi() const
{
    auto renderer = patch->getRenderer();
    return renderer == nullptr || renderer->hasMIDIInput;
}

bool PluginCore::producesMidi() const
{
    auto renderer = patch->getRenderer();
    return renderer != nullptr && renderer->hasMIDIOutput;
}

bool PluginCore::supportsMPE() const                                   { return acceptsMidi(); }

bool PluginCore::isMidiEffect() const
{
    auto renderer = patch->getRenderer();
    return renderer != nullptr && renderer->hasMIDIInput && renderer->numAudioOutputChannels == 0;
}

juce::AudioProcessorEditor* PluginCore::createEditor()                 { return new Editor (*this); }
bool PluginCore::hasEditor() const                                     { return true; }
int PluginCore::getNumPrograms()                                       { return 1; }
int PluginCore::getCurrentProgram()                                    { return 0; }
void PluginCore::setCurrentProgram (int)                               {}
const juce::String PluginCore::getProgramName (int)                    { return "None"; }
void PluginCore::changeProgramName (int, const juce::String&)          {}

int32_t PluginCore::queryIAudioProcessor (const Steinberg::TUID iid, void** object)
{
    *object = nullptr;

    if (! Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::Vst::IAudioProcessor_iid))
        return Steinberg::kNoInterface;

    std::lock_guard<std::mutex> lock (sampleAccurateProcessorLock);

    if (sampleAccurateProcessor == nullptr)
    {
        // The VST3 wrapper's component is the instance's play head from its construction on,
        // and is the framework's audio processor. Without one, the framework's stays in use.
        auto* frameworkProcessor = dynamic_cast<Steinberg::Vst::IAudioProcessor*> (getPlayHead());

        if (frameworkProcessor == nullptr)
            return Steinberg::kNoInterface;

        sampleAccurateProcessor = std::make_unique<SampleAccurateProcessor> (*frameworkProcessor);
    }

    sampleAccurateProcessor->addRef();
    *object = static_cast<Steinberg::Vst::IAudioProcessor*> (sampleAccurateProcessor.get());
    return Steinberg::kResultOk;
}

void PluginCore::fillInPluginDescription (juce::PluginDescription& d) const
{
    std::scoped_lock lock (patch->getLifeCycleLock());
    auto renderer = patch->renderer;
    const auto& manifest = renderer != nullptr ? renderer->manifest : patch->loadParams.manifest;

    if (renderer != nullptr)
    {
        d.name = manifest.name.empty() ? juce::String ("Vesper Patch Loader") : toJuce (manifest.name);
        d.descriptiveName = manifest.description.empty() ? d.name : toJuce (manifest.description);
        d.category = toJuce (manifest.category);
        d.manufacturerName = toJuce (manifest.manufacturer);
        d.version = toJuce (manifest.version);
        d.isInstrument = manifest.isInstrument;
        d.uniqueId = static_cast<int> (static_cast<uint32_t> (std::hash<std::string>() (manifest.ID)));

        d.lastFileModTime = juce::Time();
        const auto path = manifest.getManifestFilePath();
        struct stat info {};

        if (! path.empty() && ::stat (path.c_str(), &info) == 0)
            d.lastFileModTime = juce::Time (static_cast<juce::int64> (info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000);
    }
    else
    {
        d.name = "Vesper Patch-loader";
        d.descriptiveName = "Vesper Patch-loader";
        d.category = {};
        d.manufacturerName = "Vesper Audio Systems";
        d.version = {};
        d.lastFileModTime = juce::Time();
        d.isInstrument = true;
        d.uniqueId = 0;
    }

    const auto location = manifest.getManifestFilePath();
    auto identity = value::createObject ("");
    identity.addMember ("ID", manifest.ID);
    identity.addMember ("name", manifest.name);
    identity.addMember ("location", location);

    d.fileOrIdentifier = "Vesper:" + toJuce (json::toString (identity, false));
    d.pluginFormatName = "Vesper";
    d.lastInfoUpdateTime = juce::Time::getCurrentTime();
    d.deprecatedUid = d.uniqueId;
}

} // namespace vesper::plugin
