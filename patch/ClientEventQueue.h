#pragma once

#include <vesper/buffer.h>
#include <vesper/fifo.h>
#include <vesper/threading.h>
#include <vesper/value.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesper
{

/*
    The queue that carries updates for a patch's views (parameter values, audio levels and
    frames, monitored values, the processing load) from any thread, the audio thread
    included, to the message thread.

    Writers append small binary records to a pre-allocated VariableSizeFIFO; the queue's
    worker thread, when woken, posts one call to the message thread, where the dispatcher
    empties the whole queue and turns each record into a server message for one view or for
    all of them. A parameter change wakes the worker at once; other writers only raise
    pendingTrigger, which the audio entry turns into a wake-up at the end of each block.

    Record layout (after the FIFO's little-endian u32 size field, which counts the kind byte
    and the payload; offsets below are from the kind byte; no padding, little-endian):

        kind 0  parameter value   1: f32 value; 5: endpoint ID bytes to the end
        kind 1  audio min/max     1: u16 view; 3: u16 channels c; 5: c × (f32 min, f32 max);
                                  then the reply type bytes to the end
        kind 2  audio frames      1: u16 view; 3: u8 channels c; 4: u16 frames f;
                                  6: c × f f32, channel after channel; then the reply type
        kind 3  view value        1: u16 view; 3: u8 reply type length r (0 means 256);
                                  4: r reply type bytes; then a serialised value to the end
        kind 4  CPU level         1: f32 level

    Writes never block the audio thread: the audio-thread writers (and any writer that says
    it is on the audio thread) try the FIFO's writer lock once, and a busy lock or a full
    FIFO drops the record. Parameter values (kind 0) are written so by every writer, and a
    value that is dropped is not lost: its parameter keeps it for the next dispatch (see
    PatchParameter::setValue and Views::dispatchStarting). A record that cannot be encoded (a kind-3 reply type that is empty
    or longer than 256 bytes, more than 255 channels or 65,535 frames in a kind-2 record) is
    not written either. The dispatcher checks every record it reads against its size and
    drops one that is malformed; nothing is read outside a record.

    The patch owns one queue and implements its Views; until the first prepare the queue has
    no buffer and drops everything. The buffer is made by that first prepare and kept until
    the queue goes: later prepares (each new renderer's, which may come while the audio
    thread already plays and writes) keep what is waiting, and deliver it without waiting
    for another trigger. Records written while the queue is stopped stay in the FIFO too and
    arrive after the next prepare.

    Threads: prepare and stop run on the thread that installs or removes a renderer, one at a
    time (the patch's life-cycle lock), never on the audio thread; the writers, the triggers
    and the CPU meter's audio-thread calls may run at the same time as either of them. The
    CPU meter belongs to the audio thread alone: prepare only hands it the new sample rate,
    which it takes, starting afresh, at its next startCPUMeasurement.
*/
class ClientEventQueue
{
public:
    /// What the dispatcher sends its messages through; called on the message thread only.
    struct Views
    {
        virtual ~Views() = default;

        /// Sends a server message to the registered view with this number, if there is one.
        virtual void sendMessageToView (uint16_t viewNumber, std::string_view type, const value::ValueView& message) = 0;
        /// Sends a server message to every registered view.
        virtual void broadcastMessageToViews (std::string_view type, const value::ValueView& message) = 0;
        /// Called at the start of each dispatch, before any record is read.
        virtual void dispatchStarting() {}
        /// Called at the end of each dispatch, after every record it read was sent.
        virtual void dispatchFinished() {}
    };

    /// How a writer may take the FIFO's writer lock.
    enum class Writer
    {
        mayWait,        ///< any thread but the audio thread: waits for a busy lock
        audioThread     ///< one try: a busy lock or a full queue drops the record
    };

    /// The kinds of record.
    enum class Kind : uint8_t
    {
        parameterValue = 0,
        audioMinMax = 1,
        audioFrames = 2,
        viewValue = 3,
        cpuLevel = 4
    };

    /// The size of the queue's FIFO in bytes.
    static constexpr uint32_t capacity = 65536;

    /// Makes a queue without a buffer that delivers through views; starts nothing.
    explicit ClientEventQueue (Views& views);
    /// Clears the dispatcher (calls already posted then do nothing), stops the worker, frees the buffer.
    ~ClientEventQueue();

    ClientEventQueue (const ClientEventQueue&) = delete;
    ClientEventQueue& operator= (const ClientEventQueue&) = delete;

    /// On the thread that installs a renderer (the caller holds the patch's life-cycle lock),
    /// playback running or not: hands the CPU meter this sample rate for its next block, gives
    /// the FIFO its buffer the first time (keeping waiting records later), installs the
    /// dispatcher, (re)starts the worker and wakes it for one dispatch, which delivers what
    /// waits (records, and values that writers left for the views while it was stopped).
    void prepare (double sampleRate);
    /// Any thread but the audio thread: clears the dispatcher so that posted calls do nothing
    /// (waiting for one in progress), then stops and joins the worker.
    void stop();

    //==============================================================================
    /// Appends a kind-0 record with one try at the writer lock, and wakes the worker at once;
    /// false, with nothing written, when the lock is busy or the FIFO full. Any thread, the
    /// audio thread included (a parameter leaves what it could not write for the dispatcher).
    bool postParameterValue (std::string_view endpointID, float value) noexcept;
    /// True once the first prepare has made the FIFO: before it, records are dropped, as there
    /// is nothing to deliver them (a patch's first load), and nothing is kept for the views.
    bool hasStarted() const noexcept                    { return started.load (std::memory_order_acquire); }
    /// Audio thread: appends a kind-1 record from a channels × 2 buffer (frame 0 the minima,
    /// frame 1 the maxima); raises pendingTrigger.
    bool postAudioMinMax (uint16_t viewNumber, std::string_view replyType, const buffer::ChannelArrayView<const float>& minMax) noexcept;
    /// Audio thread: appends a kind-2 record from a channels × frames buffer; raises pendingTrigger.
    bool postAudioFullData (uint16_t viewNumber, std::string_view replyType, const buffer::ChannelArrayView<const float>& frames) noexcept;
    /// Appends a kind-3 record of a value, serialising it (allocates: not on the audio thread); raises pendingTrigger.
    bool postViewValue (uint16_t viewNumber, std::string_view replyType, const value::ValueView& value, Writer writer = Writer::mayWait);
    /// Appends a kind-3 record of an already serialised value; raises pendingTrigger.
    bool postSerialisedViewValue (uint16_t viewNumber, std::string_view replyType,
                                  const uint8_t* serialisedValue, uint32_t size, Writer writer) noexcept;
    /// Audio thread: appends a kind-3 record of a MIDI message value {"message": packed} of
    /// class "Message", from a template made once; raises pendingTrigger.
    bool postMIDIMessage (uint16_t viewNumber, std::string_view replyType, int32_t packedMessage) noexcept;
    /// Audio thread: appends a kind-4 record; raises pendingTrigger whether or not it fitted.
    bool postCPULevel (float level) noexcept;

    /// Asks for a wake-up at the end of the next processed block; any thread.
    void setPendingTrigger() noexcept                   { pendingTrigger.store (true, std::memory_order_release); }
    /// Audio thread, after each block: wakes the worker if pendingTrigger was raised, clearing it.
    void triggerWorkerIfPending() noexcept;
    /// Wakes the worker now; any thread.
    void triggerWorker() noexcept                       { worker.trigger(); }

    //==============================================================================
    /// Sets the frames between CPU level reports (0 or less: no reports); any thread.
    void setFramesPerCPUReport (int32_t frames) noexcept    { framesPerCPUReport.store (frames, std::memory_order_relaxed); }
    /// Returns the frames between CPU level reports.
    int32_t getFramesPerCPUReport() const noexcept          { return framesPerCPUReport.load (std::memory_order_relaxed); }
    /// Audio thread, before a block: takes a sample rate handed over by prepare (starting the
    /// meter afresh), then starts timing the block when reports are on.
    void startCPUMeasurement (uint32_t numFrames) noexcept;
    /// Audio thread, after the block: adds its time to the meter, reporting the level when due.
    void endCPUMeasurement() noexcept;
    /// Audio thread: adds the time that the block begun by startCPUMeasurement took.
    void addCPUMeasurement (std::chrono::nanoseconds elapsed) noexcept;

    //==============================================================================
    /// Message thread: reads every record written so far and sends it to the views.
    void dispatchPendingEvents();
    /// Sends one record (kind byte and payload, size bytes) to the views; a malformed record
    /// or one whose value cannot be read is dropped. Message thread.
    static void dispatchRecord (const uint8_t* record, uint32_t size, Views& views);

private:
    Views& views;
    fifo::VariableSizeFIFO fifo;
    threading::TaskThread worker;
    threading::ThreadSafeFunctor<std::function<void()>> dispatcher;
    std::atomic<bool> pendingTrigger { false }, started { false };
    std::atomic<int32_t> framesPerCPUReport { 0 };

    // The seconds per frame that prepare hands to the CPU meter; negative when there is
    // nothing new. Written by prepare, taken by the audio thread in startCPUMeasurement.
    std::atomic<double> preparedSecondsPerFrame { -1.0 };
    static_assert (std::atomic<double>::is_always_lock_free, "the audio thread takes the sample rate without a lock");

    // CPU meter: audio thread only (startCPUMeasurement, endCPUMeasurement, addCPUMeasurement).
    struct CPUMeter
    {
        int32_t activeInterval = 0;
        std::chrono::steady_clock::time_point blockStart;
        uint32_t blockFrames = 0;
        double secondsPerFrame = 0, smoothedLoad = 0;
        int64_t frameAccumulator = 0;
        float lastReportedLevel = -1.0f;
        uint32_t periodsSinceReport = 0;
    } cpuMeter;

    std::vector<uint8_t> midiMessageTemplate;
    uint32_t midiMessageValueOffset = 0;

    template <typename Write> bool append (Writer, uint32_t size, Write&&) noexcept;
};

} // namespace vesper
