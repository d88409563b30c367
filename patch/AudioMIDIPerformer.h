#pragma once

#include "AudioThreadError.h"
#include "EndpointDetails.h"
#include "EndpointTypeCoercion.h"
#include "Engine.h"

#include <vesper/audio.h>
#include <vesper/buffer.h>
#include <vesper/fifo.h>
#include <vesper/midi.h>
#include <vesper/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesper
{

/*
    Drives a compiled performer block by block on the audio thread: copies the host's audio
    into the performer's input streams and its output streams back, applies the values and
    events that other threads queued, passes MIDI in and out, and moves the performer's
    output events into a FIFO that another thread empties.

    Input FIFO record (after the FIFO's u32 size field; little-endian, no padding):

        0   u32  endpoint handle
        4   u32  a value: the ramp length in frames with the top bit set;
                 an event: the index of its data type within the endpoint's types
        8   ...  the data, in the endpoint type's exact layout

    Output-event FIFO record (after the size field):

        0   u32  endpoint handle
        4   u32  data type index
        8   u64  frame index: frames rendered before the block plus the event's frame in it
        16  ...  the event's data bytes

    Everything the audio thread touches is sized when the performer is wired; process(),
    tryPostValue() and tryPostEvent() allocate nothing and never wait for a lock: the only
    locks they meet are the FIFOs' writer locks, which they try once.
*/
class AudioMIDIPerformer
{
public:
    /// Receives every block of one audio endpoint's frames, on the audio thread.
    struct AudioDataListener
    {
        virtual ~AudioDataListener() = default;

        /// Audio thread: one block of a float32 stream.
        virtual void process (const buffer::InterleavedView<const float>& block) = 0;
        /// Audio thread: one block of a float64 stream.
        virtual void process (const buffer::InterleavedView<const double>& block) = 0;
    };

    /// One endpoint channel joined to one host channel.
    struct ChannelPair
    {
        uint32_t endpointChannel = 0, hostChannel = 0;
    };

    /// The element type of an output stream.
    enum class SampleType
    {
        float32,
        float64
    };

    /// An outgoing MIDI message collected during a block, with its frame in the block.
    struct MIDIOutputMessage
    {
        midi::ShortMessage message;
        uint32_t frame = 0;
    };

    /// Something done with each block: an audio copy or the clearing of unused channels.
    using BlockFunction = std::function<void (const audio::AudioMIDIBlock&)>;

    /// The size of each FIFO unless the builder asks for another.
    static constexpr uint32_t defaultFIFOSize = 65536;
    /// The top bit of an input record's third word: the record holds a value, not an event.
    static constexpr uint32_t valueRecordFlag = 0x80000000u;

    /// Makes a performer for a program of this engine, with FIFOs of the given size.
    explicit AudioMIDIPerformer (Engine engineToUse, uint32_t fifoSizeInBytes = defaultFIFOSize);

    AudioMIDIPerformer (const AudioMIDIPerformer&) = delete;
    AudioMIDIPerformer& operator= (const AudioMIDIPerformer&) = delete;

    //==============================================================================
    /// Audio thread: renders one block, in pieces of at most maximumBlockSize frames. False
    /// when there is no compiled performer or a piece threw (the rest of the block is then
    /// left as it was), true otherwise.
    bool process (const audio::AudioMIDIBlock& block) noexcept;

    /// Any thread: queues a value for a value endpoint, reached after rampFrames frames.
    /// While the FIFO is full it tries again every millisecond until more than
    /// timeoutMilliseconds have passed (0: one attempt). True when queued.
    bool postValue (uint32_t handle, const value::ValueView& value, uint32_t rampFrames, uint32_t timeoutMilliseconds);

    /// Any thread: queues an event for an event endpoint, retrying as postValue does. True when queued.
    bool postEvent (uint32_t handle, const value::ValueView& value, uint32_t timeoutMilliseconds);

    /// What one attempt to queue a value or an event came to.
    enum class PostResult
    {
        queued,     ///< the record is in the input FIFO
        notNow,     ///< the writer lock was busy or the FIFO full: nothing was queued
        refused     ///< no such endpoint of that kind, or a value that does not convert to its type
    };

    /// Any thread, the audio thread included: queues a value without waiting, with one try at
    /// the input FIFO's writer lock (the coercion happens under it). Allocates nothing.
    PostResult tryPostValue (uint32_t handle, const value::ValueView& value, uint32_t rampFrames) noexcept;

    /// Any thread, the audio thread included: queues an event without waiting, as tryPostValue
    /// does. Allocates nothing for a value whose object type carries its class name (no
    /// "_type" member).
    PostResult tryPostEvent (uint32_t handle, const value::ValueView& value) noexcept;

    /// Audio thread: called in each piece right after the input FIFO has been read, before
    /// anything is rendered; what it queues is read at once. This is where values that could
    /// not be queued earlier are written (a full FIFO, as while the host had processing
    /// switched off, is only emptied by this read), so that they take effect in this piece
    /// rather than one piece after the older records that filled the FIFO. Unset: nothing.
    std::function<void()> writeDeferredInputs;

    /// Puts a fresh engine performer in place of the running one without stopping the audio:
    /// the audio thread takes it at its next piece and never waits. The call waits for a piece
    /// in progress to end, then returns the performer it replaced, for the caller to release.
    /// Any thread but the audio thread; one caller at a time.
    Performer replacePerformer (Performer fresh);

    /// Sets a value endpoint of a performer that no audio thread runs yet (one about to be
    /// handed to replacePerformer) at once, without a ramp; false when the value does not
    /// convert to the endpoint's type. Any thread but the audio thread.
    bool setValueBeforeHandOver (PerformerInterface& target, uint32_t handle, const value::ValueView& value);

    //==============================================================================
    /// Wires a performer: the renderer build calls these once, before the performer is used.
    class Builder
    {
    public:
        /// Starts wiring; the output streams carry numOutputStreamChannels float channels in all.
        Builder (AudioMIDIPerformer& performerToWire, uint32_t numOutputStreamChannels);

        /// Feeds the block's MIDI input to this endpoint, if it takes short MIDI messages; true when it does.
        bool connectMIDIInputTo (const EndpointDetails& endpoint);
        /// Passes this endpoint's events out as MIDI, if it sends short MIDI messages; true when it does.
        bool connectMIDIOutputTo (const EndpointDetails& endpoint);

        /// Copies host input channels into the endpoint's channels before each block, showing
        /// the endpoint's frames to the listener (when there is one).
        void connectAudioInputTo (uint32_t handle, uint32_t numEndpointChannels,
                                  std::vector<ChannelPair> pairs, std::shared_ptr<AudioDataListener> listener);

        /// Copies the endpoint's frames into the paired host output channels after each block:
        /// the first pair to reach a host channel writes it, later ones add to it.
        void addOutputCopyFunction (SampleType sampleType, uint32_t handle, uint32_t numEndpointChannels,
                                    std::vector<ChannelPair> pairs, std::shared_ptr<AudioDataListener> listener);

        /// Puts, before the output copies, the clearing of every host output channel that no copy writes.
        void createOutputChannelClearAction();

    private:
        AudioMIDIPerformer& performer;
        std::vector<bool> outputChannelsUsed;

        uint32_t getHandle (const EndpointDetails&) const;
        bool markOutputChannelUsed (uint32_t hostChannel);
    };

    //==============================================================================
    Engine engine;
    /// The compiled performer; without one, process does nothing. Once replacePerformer has
    /// been called, the audio thread no longer reads this member but the pointer it published.
    Performer performer;
    EndpointTypeCoercionHelperList coercion;
    std::vector<BlockFunction> audioInputCopies;
    /// The channel clear action first, then the output copies in output order.
    std::vector<BlockFunction> audioOutputCopies;
    std::vector<uint32_t> midiInputHandles, midiOutputHandles;
    /// Event outputs whose events go to outputEventFIFO.
    std::vector<std::pair<uint32_t, EndpointID>> outputEventEndpoints;
    /// Input endpoint IDs and their handles.
    std::unordered_map<std::string, uint32_t> inputHandles;
    fifo::VariableSizeFIFO inputFIFO, outputEventFIFO;
    /// Called once after a block that offered output events; empty: output events are not collected.
    std::function<void()> outputEventsReady;
    /// Outgoing MIDI of one block; messages beyond its reserved capacity are dropped.
    std::vector<MIDIOutputMessage> midiOutputMessages;
    std::vector<float> inputScratch;
    std::vector<uint8_t> outputScratch;
    uint64_t framesProcessed = 0;
    uint32_t maximumBlockSize = maxFramesPerBlock;
    /// Incremented on entering and on leaving each rendered piece: odd while the audio thread is inside.
    std::atomic<uint32_t> processCount { 0 };

    /// The exception that a piece threw last, for another thread to report: the audio thread
    /// only keeps its text, and never writes it anywhere.
    AudioThreadError audioThreadError;

private:
    bool processPiece (const audio::AudioMIDIBlock&, uint32_t midiOutputFrameOffset) noexcept;
    void renderPiece (const audio::AudioMIDIBlock&, uint32_t midiOutputFrameOffset);
    void readInputFIFO();
    void sendMIDIOutput (const audio::MIDIOutput&, uint32_t frameOffset);
    void collectOutputEvents();
    template <typename Coerce> bool post (uint32_t handle, std::optional<uint32_t> rampFrames, uint32_t timeoutMilliseconds, Coerce&&);
    template <typename Coerce> PostResult tryPost (uint32_t handle, std::optional<uint32_t> rampFrames, Coerce&&) noexcept;
    const EndpointTypeCoercionHelperList::InputEndpoint* findValueInput (uint32_t handle) const noexcept;
    fifo::Attempt pushRecordWhileLocked (uint32_t handle, std::optional<uint32_t> rampFrames,
                                         const EndpointTypeCoercionHelperList::CoercionResult&) noexcept;

    static bool collectMIDIOutput (void* context, uint32_t handle, uint32_t typeIndex, uint32_t frame, const void* data, uint32_t size);
    static bool writeOutputEvent (void* context, uint32_t handle, uint32_t typeIndex, uint32_t frame, const void* data, uint32_t size);

    bool outputEventOffered = false;


    // What replacePerformer publishes for the audio thread, and the performer of the piece
    // being rendered (audio thread only), read once at the start of each piece.
    std::atomic<PerformerInterface*> livePerformer { nullptr };
    std::atomic<bool> performerReplaced { false };
    PerformerInterface* piecePerformer = nullptr;
    // Performers that an audio thread stuck inside a piece may still be running.
    std::vector<Performer> stuckPerformers;

    PerformerInterface* getPerformerForNextPiece() const noexcept;
};

/// True for an event endpoint that carries short MIDI messages: exactly one data type, an
/// object whose class name contains "Message" and that has exactly one member, of type int32.
bool isMIDIMessageEndpoint (const EndpointDetails& endpoint);

} // namespace vesper
