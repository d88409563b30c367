#pragma once

#include "AudioThreadError.h"
#include "ClientEventQueue.h"
#include "Diagnostics.h"
#include "Engine.h"
#include "PatchFileChangeChecker.h"
#include "PatchManifest.h"
#include "PatchView.h"
#include "vesper/com.h"
#include "vesper/midi.h"
#include "vesper/text.h"
#include "vesper/threading.h"
#include "vesper/value.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesper
{

/*
    The loaded patch of one plug-in instance: what a load needs (load and playback
    parameters), the renderer that the last load built, the attached views, the stored
    values, the client event queue, and the callbacks through which the owner supplies
    engines and hears about changes.

    Threads. A host calls a plug-in from its setup thread, from whatever thread hands over a
    state, and from its audio thread, while the plug-in's own message thread serves the
    editor; the rule for each is this:

      - Life cycle. Every step that changes what is loaded holds lifeCycleLock for its whole
        length, on whatever thread it runs: rebuild, loadPatch, loadPatchFromFile, the hand-over
        of an asynchronous build (setNewRenderer), unload, setErrorStatus, setFullStoredState,
        handleClientMessage and destruction. The lock is recursive, so one step may call
        another. Readers of what a load replaces (the renderer, loadParams, playbackParams, the
        current manifest) hold it too; the one exception is getRenderer, which only copies
        the pointer under a lock of its own, for threads that must not wait for a load.
      - The message thread owns the views, their endpoint listeners and everything sent to a
        view (a thread that holds the framework's message-manager lock stands in for it). A
        step on another thread posts what it has for the views there; posted calls do nothing
        once the patch has gone.
      - A thread holding lifeCycleLock never waits for the message thread to run something new:
        it only posts. It does wait for a call that is already running there to end (clearing
        the client event queue's dispatcher, or a parameter's or renderer's callback holder,
        waits for the call in progress). Whatever runs on the message thread while such a
        thread waits for it (a dispatch of the client event queue with the owner's
        clientEventsDispatched, an output event, a posted call of the patch) never waits for
        lifeCycleLock, so neither side can block the other. A dispatch only tries it, for the
        tells that parameter changes owe their listeners (which no rebinding may overlap); when
        it is held, the tells wait, and its release wakes the queue for another dispatch.
      - The audio thread never waits for the patch. process and addMIDIMessage run the renderer
        that is installed while playback is started: the owner's stopPlayback and startPlayback
        bracket each exchange of the renderer pointer (and the owner's patchChanged), and the
        owner implements them with the lock that it holds around each block (the framework's
        callback lock, which the audio thread therefore does take, once per block). A new
        renderer is built before playback stops, and the old one is let go after it starts
        again. Monitors are changed under the renderer's processLock, which the audio thread
        only tries: a busy lock costs the monitors a block, never the audio. A reset hands the
        fresh performer over between pieces (AudioMIDIPerformer::replacePerformer).
      - Parameter changes are not bracketed by the suspension: a host's automated values arrive
        on the audio thread before its block (outside the owner's lock), other changes on any
        thread, at any time, with processing running or switched off. No setter waits: a value
        is written at once or left for the next block and the next dispatch of the views'
        queue (see PatchParameter::setValue). A value set on the old renderer's parameters while
        a new one is built goes to the new one when it is installed, unless the new one has
        been set since the owner bound it (setNewRenderer): the newest value wins.
      - The audio thread never holds a reference to a renderer, so a renderer (whose destructor
        joins threads) is always released on a thread that may wait. Parameters reach their
        renderer through a plain pointer that the renderer disconnects before it goes.
*/
class PatchParameter;

class Patch
{
public:
    class PatchRenderer;
    using ClientEventQueue = vesper::ClientEventQueue;

    /*
        Where a script named by a manifest (a patch worker or a source transformer) runs. The
        owner supplies contexts through createWorkerContext. Every call is made on the message
        thread, and a context calls its handlers there too, never after it has been destroyed.
    */
    class WorkerContext
    {
    public:
        virtual ~WorkerContext() = default;

        /// Starts the script; from then on every message that it sends reaches
        /// handleMessageFromWorker and the text of every error it raises reaches handleWorkerError.
        virtual void initialise (std::function<void (const value::ValueView&)> handleMessageFromWorker,
                                 std::function<void (const std::string&)> handleWorkerError) = 0;

        /// Delivers one server message, as JSON text, to the script; handleError receives the
        /// text of an error raised while delivering it.
        virtual void sendMessage (const std::string& messageJSON, std::function<void (const std::string&)> handleError) = 0;
    };

    /// Runs a manifest's worker script as one more view of the patch (PatchWorker.h).
    class PatchWorker;

    /// Rewrites source files with a manifest's transformer script before they are built (SourceTransformer.h).
    class SourceTransformer;

    /// Builds patches on threads of their own and installs the newest (PatchBuildThread.h).
    class BuildThread;

    /// What a load uses: the manifest and saved start values of parameters by endpoint ID.
    struct LoadParams
    {
        PatchManifest manifest;
        std::unordered_map<std::string, float> parameterValues;
    };

    /// What builds are made for.
    struct PlaybackParams
    {
        double sampleRate = 0;
        uint32_t blockSize = 0;
        uint32_t numInputChannels = 0;
        uint32_t numOutputChannels = 0;

        bool operator== (const PlaybackParams&) const = default;
    };

    /// What a load throws when the owner's patchChanged threw while the new renderer was being
    /// installed: the load itself went through and the renderer plays. Not a std::runtime_error,
    /// so that rebuild does not take it for a manifest error and unload what was just installed.
    class PatchChangedError  : public std::exception
    {
    public:
        /// Wraps what the owner threw.
        explicit PatchChangedError (std::exception_ptr ownerException);
        /// The owner's exception's text, or a fixed one for an exception that is no std::exception.
        const char* what() const noexcept override      { return text.c_str(); }

        std::exception_ptr ownerException;

    private:
        std::string text;
    };

    /// A status text with the diagnostics behind it.
    struct Status
    {
        std::string statusMessage;
        DiagnosticMessageList messages;
    };

    /// A parameter of the installed renderer and its value when a build was asked for: the
    /// value that the new renderer's parameter of the same ID starts from.
    struct ValueAtBuildStart
    {
        std::shared_ptr<PatchParameter> parameter;
        float value = 0;
        /// The stamp of the new renderer's parameter once the values were handed over to it
        /// before the owner rebound (PatchRenderer::takeValuesSetDuringBuild).
        uint64_t stampHandedOver = 0;
    };

    /// One load request on its way to a renderer.
    struct Build
    {
        /// Makes a request for the patch from a copy of the load parameters.
        Build (Patch& patch, const LoadParams& params);
        ~Build();

        /// Makes an engine, then a renderer, and builds the renderer; returns the engine used.
        /// Throws std::bad_function_call when the patch has no createEngine.
        Engine build (const std::function<void()>& checkForCancellation);

        Patch& patch;
        LoadParams params;
        /// The patch's playback parameters when the request was made: a build on another
        /// thread must not read the patch's own, which the owner may change meanwhile.
        PlaybackParams playbackParams;
        bool resolveExternals = true;
        bool performLink = true;
        /// The parameter values of the installed renderer when the request was made, handed to
        /// the new renderer (PatchRenderer::valuesAtBuildStart).
        std::vector<ValueAtBuildStart> valuesAtBuildStart;
        std::shared_ptr<PatchRenderer> renderer;
        std::unique_ptr<SourceTransformer> sourceTransformer;
    };

    /// Makes an empty patch with its client event queue; loads nothing.
    Patch();
    /// Cancels asynchronous builds, unloads, then stops the client event queue. No other
    /// thread may be calling the patch by then.
    ~Patch();

    Patch (const Patch&) = delete;
    Patch& operator= (const Patch&) = delete;

    //==============================================================================
    /// Refreshes the saved parameter values from a playable renderer, reloads the manifest
    /// and loads it; manifest errors become an error status.
    void rebuild (bool synchronous);
    /// Loads a patch; false (and nothing changes) when the sample rate or block size is 0.
    /// A synchronous load returns whether the patch is now playable.
    bool loadPatch (const LoadParams& params, bool synchronous);
    /// Loads a manifest file from a folder on disk asynchronously, with every parameter at its
    /// initial value; a manifest that cannot be read becomes an error status and gives false.
    bool loadPatchFromFile (const std::string& path);
    /// Drops the renderer and reports an empty status.
    void unload();
    /// Returns the full path of the manifest file, or an empty text when it cannot be known.
    std::string getManifestFile() const;
    /// Returns the renderer's manifest when there is a renderer, else that of the load
    /// parameters. The caller holds lifeCycleLock for as long as it uses the reference.
    const PatchManifest& getCurrentManifest() const;
    /// Returns the current renderer, or none, without waiting for a load in progress; any
    /// thread but the audio thread. A copy keeps the renderer alive, so release it promptly.
    std::shared_ptr<PatchRenderer> getRenderer() const;
    /*
        The lock that every step of the life cycle holds: a recursive mutex. A thread that
        must not wait for it (the client event queue's dispatch) tries it, and when it finds
        it held asks for the queue to be woken once it is released, which the releasing thread
        does without waiting for anything.
    */
    class LifeCycleLock
    {
    public:
        void lock()                     { mutex.lock(); }
        void unlock() noexcept;

        /// Takes the lock if it is free, without waiting; when it is held, has its next
        /// release, by whichever thread, wake the client event queue's worker, and returns false.
        bool tryLockOrWakeQueueWhenFree() noexcept;

    private:
        friend class Patch;
        explicit LifeCycleLock (Patch& p)  : patch (p) {}

        Patch& patch;
        std::recursive_mutex mutex;
        std::atomic<bool> wakeQueue { false };
    };

    /// Returns the lock that every step of the life cycle holds.
    LifeCycleLock& getLifeCycleLock() const noexcept            { return lifeCycleLock; }

    /// Reports a status text without diagnostics.
    void setStatus (std::string newStatus);
    /// Unloads, then reports one error diagnostic for a file and position.
    void setErrorStatus (const std::string& error, const std::string& file, text::LineAndColumn lineAndColumn);
    /// Installs a new renderer (or none): playback stops only while the pointer is exchanged,
    /// the owner hears of the change (patchChanged, once, with the new renderer in place) and
    /// the values set on the old renderer's parameters since the build was asked for are given
    /// to the new one's (but for a new parameter that the owner's side set once it was bound:
    /// that value is newer); then it starts again, the old renderer is let go, and the views'
    /// queue is prepared, its next dispatch ending on every value of the new renderer. An
    /// exception from patchChanged or a listener leaves the new renderer installed and playing,
    /// and every step done, before it reaches the caller as a PatchChangedError.
    void setNewRenderer (std::shared_ptr<PatchRenderer> newRenderer);
    /// Returns the status that installing the current renderer reported: its errors, or
    /// "Loaded: " and the patch's name; an empty text without a renderer.
    Status getRendererStatus() const;
    /// Sends the "status" message to every view (posted when not on the message thread).
    void sendPatchStatusChangeToViews() const;
    /// Sends a server message {"type": type, "message": message} to every view, in order; off
    /// the message thread the message is copied and sent from there. A view that throws does
    /// not keep the message from the others.
    void broadcastMessageToViews (std::string_view type, const value::ValueView& message) const;
    /// Starts watching the files of a patch built from sources on disk, when checkFilesForChanges
    /// is on and the manifest can give modification times; a change of the manifest or the
    /// sources rebuilds the patch asynchronously.
    void startCheckingForChanges();

    //==============================================================================
    /// Handles one client message from a view; message thread. Throws value::Error or
    /// std::runtime_error for a message it cannot read; the caller reports it.
    void handleClientMessage (PatchView& view, const value::ValueView& message);
    /// Sends a server message to one view, if it is registered; message thread.
    void sendMessageToView (PatchView& view, std::string_view type, const value::ValueView& message) const;
    /// Sends "param_value" with a parameter's current value to every view; message thread.
    void sendCurrentParameterValueToViews (const EndpointID& endpointID) const;
    /// Adds a listener record of a view to an endpoint, replacing one with the same reply type;
    /// message thread. Throws std::runtime_error when the view or the patch already has as many
    /// listeners as it may (16 per view, 64 per patch).
    void startEndpointData (PatchView& view, const EndpointID& endpointID, const std::string& replyType,
                            uint32_t granularity, bool fullAudioData);
    /// Removes a view's listener records with this endpoint and reply type; message thread.
    void stopEndpointData (PatchView& view, const EndpointID& endpointID, const std::string& replyType);

    //==============================================================================
    /// Audio thread: queues one short MIDI message (under 4 bytes) for the next process call.
    void addMIDIMessage (uint32_t frame, const uint8_t* bytes, uint32_t length);
    /// Audio thread: renders one block in place over the host's channels, sending outgoing
    /// MIDI to midiOut. The caller makes sure that a renderer with a performer is installed.
    void process (float* const* channels, uint32_t numFrames,
                  const std::function<void (uint32_t frame, const uint8_t* bytes, uint32_t length)>& midiOut);

    //==============================================================================
    /// Stores a value under a key (void erases it) and tells the views when it changed; any
    /// thread but the audio thread. Throws std::runtime_error for an empty key, which a state
    /// chunk could not carry.
    void setStoredStateValue (const std::string& key, const value::ValueView& newValue);
    /// Sends "state_key_value" for a key to every view; nothing for the empty key.
    void sendStoredStateValueToViews (const std::string& key) const;
    /// Erases every stored key, announcing each.
    void clearAllStoredStateValues();
    /// Returns {"parameters": [changed parameters], "values": {stored values}}.
    value::Value getFullStoredState() const;
    /// Applies a full stored state: every parameter and every stored key is set from it. A
    /// state holding an empty key changes nothing and throws std::runtime_error.
    void setFullStoredState (const value::ValueView& state);
    /// Returns a copy of the stored values; any thread.
    std::unordered_map<std::string, value::Value> getStoredStateCopy() const;
    /// Returns a copy of one stored value, or void; any thread.
    value::Value getStoredStateValue (const std::string& key) const;

    //==============================================================================
    std::function<Engine()> createEngine;
    std::function<void (uint64_t frame, std::string_view endpointID, const value::ValueView&)> handleOutputEvent;
    std::function<void()> stopPlayback;
    std::function<void()> startPlayback;
    std::function<void()> patchChanged;
    /// Called on the changing thread after a stored value really changed (set, replaced or erased).
    std::function<void (const std::string& key)> storedValueChanged;
    std::function<void (const Status&)> statusChanged;
    /// Called on the message thread at the end of each dispatch of the client event queue,
    /// which follows every parameter change however it was made: where the owner picks up
    /// what threads that may not post (the audio thread) have left for the message thread.
    /// It runs inside the dispatch, so it only posts; it never waits for lifeCycleLock.
    std::function<void()> clientEventsDispatched;
    /// Called on the message thread, at the end of a client event queue dispatch, with the text
    /// of an exception that an audio block threw (the audio thread only keeps it). Unset: the
    /// text goes to the standard error stream.
    std::function<void (const std::string&)> reportAudioThreadError;
    /// Called on the message thread the first time a view throws while taking a server message
    /// (that message is skipped for it, and it goes on being served), with a line that says
    /// what it threw. Unset: the line goes to the standard error stream.
    std::function<void (const std::string&)> reportViewFailure;
    com::Ptr<CacheDatabaseInterface> cacheDatabase;
    std::function<std::unique_ptr<WorkerContext> (std::string)> createWorkerContext;
    std::function<void (PatchFileChangeChecker::ChangeType)> handleFileChange;
    std::function<void()> handleSendValueFailure;
    std::function<void()> handleInfiniteLoop;

    LoadParams loadParams;
    bool checkFilesForChanges = false;
    /// How often a watched patch's files are looked at.
    uint32_t fileChangePollIntervalMilliseconds = PatchFileChangeChecker::defaultPollIntervalMilliseconds;
    std::shared_ptr<PatchRenderer> renderer;
    PlaybackParams playbackParams;
    std::string hostDescription;
    std::unique_ptr<PatchFileChangeChecker> fileChangeChecker;
    std::vector<PatchView*> views;

    /// Stored values by key; guarded by storedStateLock, since host threads read them.
    std::unordered_map<std::string, value::Value> storedState;
    mutable std::mutex storedStateLock;

private:
    // The queue delivers through this, so that the patch itself needs no base class.
    struct QueueViews  : public ClientEventQueue::Views
    {
        explicit QueueViews (Patch& p)  : patch (p) {}
        void sendMessageToView (uint16_t viewNumber, std::string_view type, const value::ValueView& message) override;
        void broadcastMessageToViews (std::string_view type, const value::ValueView& message) override;
        void dispatchStarting() override;
        void dispatchFinished() override;
        Patch& patch;

        // A parameter that had a value for the views or a tell for its listener left for the
        // message thread, taken as a dispatch starts.
        struct LeftParameter
        {
            std::shared_ptr<PatchParameter> parameter;
            bool valueForViews, tell;
        };

        std::vector<LeftParameter> leftForMessageThread;
    };

    QueueViews queueViews { *this };

public:
    std::unique_ptr<ClientEventQueue> clientEventQueue;

    /// The audio entry's incoming MIDI of one host block: messages and their frames, reserved
    /// at construction (256 messages) so that ordinary blocks allocate nothing.
    std::vector<midi::ShortMessage> midiMessages;
    std::vector<int32_t> midiMessageFrames;
    /// The exception that an audio block threw last, handed over by the audio entry and
    /// reported at the end of the client event queue's next dispatch.
    AudioThreadError audioThreadError;

    std::unique_ptr<BuildThread> buildThread;
    std::atomic<uint16_t> viewCounter { 0 };

private:
    mutable LifeCycleLock lifeCycleLock { *this };
    // Guards the renderer pointer alone, for getRenderer and the views' queue dispatch; taken
    // inside lifeCycleLock by writers.
    mutable std::mutex rendererLock;

    // Calls posted to the message thread reach the patch through this, and do nothing once the
    // destructor has cleared it.
    using MessageThreadCall = std::function<void (Patch&)>;
    threading::ThreadSafeFunctor<std::function<void (const MessageThreadCall&)>> messageThreadLink;
    // Patch workers of renderers retired on other threads, destroyed on the message thread.
    std::vector<std::unique_ptr<PatchWorker>> workersToDestroy;

    /// True on the message thread, or when no message loop is installed (everything then runs
    /// on the caller's thread).
    static bool isOnMessageThread();
    /// Runs a call on the message thread later, if the patch still exists then; any thread.
    void postToMessageThread (MessageThreadCall call) const;
    /// Replaces the renderer pointer (under rendererLock) and returns the old one.
    std::shared_ptr<PatchRenderer> exchangeRenderer (std::shared_ptr<PatchRenderer> newRenderer);
    /// Lets a renderer that is no longer installed go on this thread, handing its worker, if
    /// any, to the message thread.
    void retireRenderer (std::shared_ptr<PatchRenderer> old);
    /// Installs another renderer (or none) and retires the old one at once.
    void replaceRenderer (std::shared_ptr<PatchRenderer> newRenderer);
    /// Returns the installed renderer's parameters with their current values.
    std::vector<ValueAtBuildStart> getParameterValuesNow() const;
    /// Loads as loadPatch does, from a build that started from these values of the installed renderer.
    bool load (const LoadParams& params, bool synchronous, std::vector<ValueAtBuildStart> valuesNow);
    /// Starts the patch worker of the current renderer when its manifest names one.
    void startPatchWorker();
    /// Reports one error diagnostic for a file and position as the status; unloads nothing.
    void reportError (const std::string& error, const std::string& file, text::LineAndColumn);
    /// Sends a server message to one view, message thread; what the view throws goes no
    /// further, and the first time a view throws it is reported (reportViewFailure).
    void sendToView (PatchView&, const value::ValueView& serverMessage) const noexcept;
};

} // namespace vesper
