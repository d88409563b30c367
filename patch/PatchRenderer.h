#pragma once

#include "AudioMIDIPerformer.h"
#include "Diagnostics.h"
#include "EndpointDetails.h"
#include "Engine.h"
#include "Patch.h"
#include "PatchManifest.h"
#include "vesper/messageloop.h"
#include "vesper/threading.h"
#include "vesper/value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesper
{

class PatchParameter;

/// The event templates and endpoint IDs through which host timeline information reaches a
/// program; an empty ID means that kind of event is not sent.
struct TimelineEventGenerator
{
    /// Builds the four templates with all members zero.
    TimelineEventGenerator();

    value::Value timeSignature, tempo, transportState, position;
    std::string timeSignatureEndpointID, tempoEndpointID, transportStateEndpointID, positionEndpointID;
};

/*
    One loaded instance of a patch's program: the manifest it came from, the engine's
    endpoint lists, the parameters made from the inputs, the audio/MIDI performer that runs it
    on the audio thread and the means of carrying its output back to the message thread.

    A renderer is built once, by build(), and never rebuilt. An ordinary failure does not
    throw: it is recorded in `diagnostics`, and such a renderer is not playable.
    Other parts of the runtime read the members directly. The audio thread runs `performer`
    without holding any lock of the renderer: it only tries `processLock`, for the endpoint
    listeners, and the performer's FIFOs' writer locks, never waiting for either.
*/
class Patch::PatchRenderer  : public std::enable_shared_from_this<Patch::PatchRenderer>
{
public:
    /// Makes an empty renderer for a patch; build() fills it.
    explicit PatchRenderer (Patch& patch);
    ~PatchRenderer();

    PatchRenderer (const PatchRenderer&) = delete;
    PatchRenderer& operator= (const PatchRenderer&) = delete;

    /// What a renderer build uses to give the text of a source file to the compiler.
    using TransformSourceFunction = std::function<std::string (DiagnosticMessageList&, const std::string& fullPath, const std::string& content)>;

    /// Loads, wires and links the program; failures become diagnostics. Exceptions other
    /// than std::runtime_error (a cancellation among them) leave it. The renderer must be
    /// owned by a std::shared_ptr.
    void build (Engine& engine, LoadParams& loadParams, PlaybackParams playbackParams,
                bool resolveExternals, bool performLink,
                const com::Ptr<CacheDatabaseInterface>& cacheDatabase,
                const TransformSourceFunction& transformSource,
                const std::function<void()>& checkForCancellation);

    /// Reads and transforms sources when asked, gives the engine its build settings and loads
    /// the program; returns true when the load succeeded.
    bool loadProgram (Engine& engine, PlaybackParams playbackParams, bool resolveExternals,
                      const TransformSourceFunction& transformSource,
                      const std::function<void()>& checkForCancellation);

    /// Makes the parameters from the input endpoints and records channel totals, MIDI and
    /// timeline endpoints.
    void scanEndpointList (const Engine& engine);

    /// True when the build made a performer and reported no errors.
    bool isPlayable() const;

    /// Starts the thread that carries the performer's output events to the message thread.
    void startOutputEventThread();
    /// Output-event thread: drains the performer's output events and posts each to the message thread.
    void sendOutputEventMessages();

    class DataListener;
    struct AudioLevelMonitor;

    /// Views' subscriptions to endpoints: event monitors, and the data listeners of the
    /// audio endpoints with their level monitors. Changed on the message thread under
    /// processLock; read by the audio thread under it.
    struct EndpointListeners
    {
        /// A view listening to the values or events of one endpoint.
        struct EventMonitor
        {
            /// True when this monitor belongs to that view object and has this endpoint ID and reply type.
            bool isFor (const PatchView& otherView, std::string_view otherEndpointID, std::string_view otherReplyType) const;

            PatchView& view;
            std::string endpointID;
            std::string replyType;
            bool isMIDI = false;
        };

        /// Removes every event monitor and audio level monitor of a view; the caller holds processLock.
        void removeReferencesToView (const PatchView& view);

        std::vector<std::unique_ptr<EventMonitor>> eventMonitors;
        /// The data listener of every endpoint with audio channels, by endpoint ID.
        std::unordered_map<std::string, std::shared_ptr<DataListener>> dataListeners;
    };

    /// Makes (or replaces) the data listener of an audio endpoint; called by the build.
    std::shared_ptr<AudioMIDIPerformer::AudioDataListener> createAudioDataListener (const EndpointID& endpointID);

    /// Message thread: hands an output event to the patch's owner and to the views listening to its endpoint.
    void deliverOutputEvent (uint64_t frame, std::string_view endpointID, const value::ValueView& value);

    /// Message thread: sends a value or event from a view to an input, through its parameter
    /// when it has one; true when it was accepted.
    bool sendEventOrValueToPatch (ClientEventQueue& queue, const EndpointID& endpointID, const value::ValueView& value,
                                  int32_t rampFrames, uint32_t timeoutMilliseconds);

    /// Message thread: restarts the program from its initial state with a fresh engine
    /// performer, every parameter back at its default.
    void resetToInitialState();

    /// Message thread: starts the timer that calls handleInfiniteLoop while the audio thread
    /// has been inside one block for more than a second.
    void startInfiniteLoopCheck (std::function<void()> handleInfiniteLoop);

    using OutputEventFunction = std::function<void (uint64_t frame, std::string_view endpointID, const value::ValueView&)>;

    Patch& patch;
    PatchManifest manifest;
    DiagnosticMessageList diagnostics;
    PlaybackParams playbackParams;
    value::Value programDetails;
    std::vector<std::shared_ptr<PatchParameter>> parameterList;
    EndpointDetailsList inputEndpoints, outputEndpoints;
    double sampleRate = 0;
    double latency = 0;
    uint32_t numAudioInputChannels = 0, numAudioOutputChannels = 0;
    bool hasMIDIInput = false, hasMIDIOutput = false, hasTimelineEndpoints = false;
    std::unique_ptr<PatchWorker> patchWorker;
    EndpointListeners endpointListeners;
    std::unique_ptr<AudioMIDIPerformer> performer;
    std::unordered_map<std::string, std::shared_ptr<PatchParameter>> parameterMap;
    std::shared_ptr<threading::ThreadSafeFunctor<OutputEventFunction>> outputEventHandler;
    threading::TaskThread outputEventThread;
    messageloop::Timer infiniteLoopCheckTimer;
    TimelineEventGenerator timelineEventGenerator;
    /// Guards the endpoint listeners: the message thread changes them under it, and the audio
    /// thread only tries it, leaving the monitors out of a block when it is busy.
    std::mutex processLock;
    /// Set when a parameter of this renderer has a value that a change could not write to the
    /// performer at once; the next block writes it (postPendingParameterValues).
    std::atomic<bool> parameterValuesPending { false };
    /// Set when a parameter of this renderer has something that a change left for the message
    /// thread (a value for the views, a tell for its listener); the client event queue's next
    /// dispatch takes it (PatchParameter::takeLeftForMessageThread).
    std::atomic<bool> leftForMessageThread { false };

    /// Audio thread, in each piece once the performer has read its input queue (the
    /// performer's writeDeferredInputs): writes the values that parameter changes left pending.
    void postPendingParameterValues() noexcept;

    /// What the installed renderer's parameters held when this one's build was asked for.
    std::vector<ValueAtBuildStart> valuesAtBuildStart;

    /// When a hand-over of values set during the build happens: before the owner rebinds to
    /// this renderer's parameters, nobody else can set them (the host reaches them only once
    /// the owner has bound them, and a view's message only through handleClientMessage, which
    /// takes the life-cycle lock that the caller of the hand-over holds); after, the owner and
    /// the host may have.
    enum class HandOver { beforeRebinding, afterRebinding };

    /// Gives this renderer's parameters the values that the replaced renderer's parameters
    /// were given since this build was asked for (a host's automation, say, which goes on
    /// while the build runs): compared with valuesAtBuildStart, which is brought up to date.
    /// After the rebinding, a parameter takes such a value only while nothing has written it
    /// since the hand-over before (PatchParameter::Stamp): a write since (the host's, newer)
    /// stays, even one that set the value it already held. Nothing when the values were taken
    /// from another renderer than the one replaced. Every value is handed over even when a
    /// listener throws; the first exception is thrown at the end. Called by setNewRenderer
    /// while processing is stopped, before and after the owner rebinds.
    void takeValuesSetDuringBuild (const PatchRenderer* replaced, HandOver);

private:
    void addError (std::string text);
};

} // namespace vesper
