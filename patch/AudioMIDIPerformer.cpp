/*
 * Runs a compiled performer on the audio thread. process cuts each host block into pieces no
 * longer than the scratch buffers, and processPiece picks one performer per piece, bracketing the
 * piece with two steps of processCount. renderPiece runs the Builder's input copy closures, drains
 * the input FIFO, feeds MIDI in, advances the performer, sends MIDI out, runs the output copy
 * closures and moves output events into outputEventFIFO. Other threads queue values and events as
 * records in inputFIFO; the endpoint coercion runs under the FIFO's writer lock because its
 * scratch buffer is shared. replacePerformer publishes a new performer pointer and uses
 * processCount to learn when a piece still running on the old one has ended.
 */
#include "AudioMIDIPerformer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace vesper
{

namespace
{
    // An input record's header is the handle plus the third word (8 bytes). An output record's
    // header is the handle, the type index and a u64 frame index (16 bytes).
    constexpr uint32_t inputRecordHeaderSize = 8;
    constexpr uint32_t outputEventHeaderSize = 16;

    // memcpy reads the word in host byte order and needs no alignment, since records sit at
    // arbitrary offsets in the FIFO.
    uint32_t readU32 (const uint8_t* p) noexcept
    {
        uint32_t v;
        std::memcpy (&v, p, sizeof (v));
        return v;
    }

    // A block's length is taken from its output buffer; input frame ranges are cut with the same
    // numbers.
    uint32_t getNumFrames (const audio::AudioMIDIBlock& block) noexcept
    {
        return block.audioOutput.numFrames;
    }

    // Anything that is not float32 is treated as float64 (8 bytes).
    size_t getSampleSize (AudioMIDIPerformer::SampleType type) noexcept
    {
        return type == AudioMIDIPerformer::SampleType::float32 ? sizeof (float) : sizeof (double);
    }

    // Copies or adds one interleaved column into a host channel, converting to float.
    template <typename Sample>
    void writeColumn (float* target, const Sample* source, uint32_t stride, uint32_t numFrames, bool add) noexcept
    {
        // The source is one column of an interleaved buffer, so frame f sits at f × stride. With
        // stride 2 and f = 3 that is source[6]. The product is formed in size_t so it cannot wrap
        // at 32 bits.
        if (add)
        {
            for (uint32_t f = 0; f < numFrames; ++f)
                target[f] += static_cast<float> (source[size_t (f) * stride]);
        }
        else
        {
            for (uint32_t f = 0; f < numFrames; ++f)
                target[f] = static_cast<float> (source[size_t (f) * stride]);
        }
    }

    // Stereo is by far the commonest layout: these two loops vectorise, where the general
    // strided copies below do not.
    void interleaveStereo (float* __restrict target, const float* __restrict left, const float* __restrict right, uint32_t numFrames) noexcept
    {
        for (uint32_t f = 0; f < numFrames; ++f)
        {
            target[2 * f] = left[f];
            target[2 * f + 1] = right[f];
        }
    }

    void deinterleaveStereo (float* __restrict left, float* __restrict right, const float* __restrict source, uint32_t numFrames) noexcept
    {
        for (uint32_t f = 0; f < numFrames; ++f)
        {
            left[f] = source[2 * f];
            right[f] = source[2 * f + 1];
        }
    }

    // The host channels feeding endpoint channels 0 and 1 of a stereo endpoint that has exactly
    // one pair for each, or nothing.
    template <typename Pair>
    std::optional<std::pair<uint32_t, uint32_t>> getStereoPairs (uint32_t numEndpointChannels, const std::vector<Pair>& pairs)
    {
        // This only succeeds when exactly two pairs name different endpoint channels of a
        // two-channel endpoint. Callers first drop pairs whose channel is out of range, so the two
        // channels are then 0 and 1.
        if (numEndpointChannels != 2 || pairs.size() != 2 || pairs[0].endpointChannel == pairs[1].endpointChannel)
            return {};

        // Example: pairs {endpoint 1 → host 3, endpoint 0 → host 5} give (5, 3), with the host
        // channel for endpoint channel 0 first.
        const auto& first = pairs[0].endpointChannel == 0 ? pairs[0] : pairs[1];
        const auto& second = pairs[0].endpointChannel == 0 ? pairs[1] : pairs[0];
        return std::pair { first.hostChannel, second.hostChannel };
    }

    // One endpoint channel going to one host channel, written (the first to reach that
    // host channel) or added (any later one).
    struct OutputPair
    {
        uint32_t endpointChannel = 0, hostChannel = 0;
        // add is true when an earlier pair already claimed this host channel (see
        // markOutputChannelUsed).
        bool add = false;
    };
}

//==============================================================================
AudioMIDIPerformer::AudioMIDIPerformer (Engine engineToUse, uint32_t fifoSizeInBytes)
    : engine (std::move (engineToUse))
{
    // Both FIFOs get the same capacity; a record larger than that can never be queued.
    inputFIFO.reset (fifoSizeInBytes);
    outputEventFIFO.reset (fifoSizeInBytes);
}

bool AudioMIDIPerformer::process (const audio::AudioMIDIBlock& block) noexcept
{
    // With no performer the block is refused before processCount is touched, so replacePerformer
    // sees no piece in progress.
    if (getPerformerForNextPiece() == nullptr)
        return false;

    // No piece is longer than the scratch buffers hold, whatever maximumBlockSize says.
    const auto pieceSize = std::clamp (maximumBlockSize, 1u, maxFramesPerBlock);
    const auto numFrames = getNumFrames (block);

    // A block that fits is rendered in place as one piece at offset 0, with no sub-block views
    // made. The clamp keeps a maximumBlockSize of 0 from becoming a zero step that would loop
    // forever.
    if (numFrames <= pieceSize)
        return processPiece (block, 0);

    // Example: 1000 frames with pieces of 512 give [0, 512) and [512, 1000). start becomes the
    // MIDI output offset, so the second piece's messages are shifted by 512.
    for (uint32_t start = 0; start < numFrames; start += pieceSize)
    {
        const auto end = std::min (numFrames, start + pieceSize);

        // Later pieces keep an empty midiMessages, so incoming MIDI is delivered only once, in the
        // first piece.
        audio::AudioMIDIBlock piece;
        piece.audioInput = block.audioInput.getFrameRange (start, end);
        piece.audioOutput = block.audioOutput.getFrameRange (start, end);
        piece.onMIDIOutput = block.onMIDIOutput;

        // Incoming messages are all due at the block's start.
        if (start == 0)
            piece.midiMessages = block.midiMessages;

        // After a failed piece the remaining pieces are not rendered, and their output frames keep
        // whatever the host left in them.
        if (! processPiece (piece, start))
            return false;
    }

    return true;
}

PerformerInterface* AudioMIDIPerformer::getPerformerForNextPiece() const noexcept
{
    // The flag is stored after livePerformer in replacePerformer, both with seq_cst. A reader that
    // sees the flag set therefore reads the new pointer.
    return performerReplaced.load (std::memory_order_seq_cst) ? livePerformer.load (std::memory_order_seq_cst)
                                                               : performer.get();
}

bool AudioMIDIPerformer::processPiece (const audio::AudioMIDIBlock& block, uint32_t midiOutputFrameOffset) noexcept
{
    // Only the audio thread writes the count. It is sequentially consistent with the reading
    // of the performer below, which replacePerformer relies on.
    auto countStep = [this] { processCount.store (processCount.load (std::memory_order_relaxed) + 1, std::memory_order_seq_cst); };
    // The count turns odd before the performer is read. With seq_cst on both sides, either this
    // read sees replacePerformer's new pointer, or replacePerformer's load of the count sees the
    // odd value and waits.
    countStep();

    // The performer is kept in a member so that every callback and copy closure of this piece uses
    // the same one, even if a replacement is published mid-piece.
    piecePerformer = getPerformerForNextPiece();

    if (piecePerformer == nullptr)
    {
        // Every exit path steps the count a second time, so it is even again whenever no piece is
        // running.
        countStep();
        return false;
    }

    try
    {
        renderPiece (block, midiOutputFrameOffset);
        // framesProcessed grows only after a successful render. It is the base of every output
        // event's frame index.
        framesProcessed += getNumFrames (block);
        countStep();
        return true;
    }
    catch (const std::exception& e)
    {
        // The function is noexcept, so nothing may escape. Only the message text is kept, and a
        // non-standard exception is kept as nullptr.
        audioThreadError.keep (e.what());
    }
    catch (...)
    {
        audioThreadError.keep (nullptr);
    }

    countStep();
    return false;
}

void AudioMIDIPerformer::renderPiece (const audio::AudioMIDIBlock& block, uint32_t midiOutputFrameOffset)
{
    auto* live = piecePerformer;
    // The block size given to the performer is the piece's length, not the host block's.
    live->setBlockSize (getNumFrames (block));

    // Input streams are filled before advance renders them. Each closure writes the shared
    // inputScratch and hands it over before the next closure runs.
    for (auto& copy : audioInputCopies)
        copy (block);

    // Records queued by other threads are applied before any rendering of this piece.
    readInputFIFO();

    // Whatever the deferred writer queues is read at once, so it lands in this piece and not the
    // next.
    if (writeDeferredInputs)
    {
        writeDeferredInputs();
        readInputFIFO();
    }

    if (! midiInputHandles.empty())
    {
        // Each incoming message goes to every connected MIDI input at frame 0, as its packed
        // 32-bit form.
        for (auto& message : block.midiMessages)
        {
            const auto packed = message.getPacked();

            for (auto handle : midiInputHandles)
                live->addInputEvent (handle, 0, &packed);
        }
    }

    live->advance();

    // MIDI output is only gathered when the block has a callback and that std::function is not
    // empty.
    if (block.onMIDIOutput != nullptr && *block.onMIDIOutput)
        sendMIDIOutput (*block.onMIDIOutput, midiOutputFrameOffset);

    // Output copies run after advance. When a clear action was created it is the first entry, so
    // channels are zeroed before anything is added to them.
    for (auto& copy : audioOutputCopies)
        copy (block);

    if (outputEventsReady)
        collectOutputEvents();
}

void AudioMIDIPerformer::readInputFIFO()
{
    inputFIFO.popAllAvailable ([this] (const uint8_t* record, uint32_t size)
    {
        // A record too short to hold its header is skipped.
        if (size < inputRecordHeaderSize)
            return;

        const auto handle = readU32 (record);
        const auto thirdWord = readU32 (record + 4);
        const auto* data = record + inputRecordHeaderSize;

        // With the flag set, the low 31 bits are the ramp length in frames; otherwise the whole
        // word is the event's data type index.
        if ((thirdWord & valueRecordFlag) != 0)
            piecePerformer->setInputValue (handle, data, thirdWord & ~valueRecordFlag);
        else
            piecePerformer->addInputEvent (handle, thirdWord, data);
    });
}

void AudioMIDIPerformer::sendMIDIOutput (const audio::MIDIOutput& output, uint32_t frameOffset)
{
    // Messages from every MIDI output endpoint are collected into one list before it is sorted.
    for (auto handle : midiOutputHandles)
        piecePerformer->iterateOutputEvents (handle, this, collectMIDIOutput);

    // A stable insertion sort by frame: messages at one frame keep their order, and the
    // usual already-sorted list costs one pass. (std::stable_sort may allocate.)
    for (size_t i = 1; i < midiOutputMessages.size(); ++i)
    {
        // Example: frames [0, 5, 3] become [0, 3, 5]. Two messages at frame 3 stay in the order
        // they were collected.
        auto item = midiOutputMessages[i];
        auto j = i;

        for (; j > 0 && midiOutputMessages[j - 1].frame > item.frame; --j)
            midiOutputMessages[j] = midiOutputMessages[j - 1];

        midiOutputMessages[j] = item;
    }

    // The frame offset turns a piece's frame into a frame of the host block.
    for (auto& m : midiOutputMessages)
        output (m.frame + frameOffset, m.message);

    // clear keeps the reserved capacity, so the next piece allocates nothing.
    midiOutputMessages.clear();
}

void AudioMIDIPerformer::collectOutputEvents()
{
    // The flag is reset per piece and set by writeOutputEvent for every event offered, whether or
    // not it fits.
    outputEventOffered = false;

    for (auto& endpoint : outputEventEndpoints)
        piecePerformer->iterateOutputEvents (endpoint.first, this, writeOutputEvent);

    // The callback fires once per piece that offered any event, even if every one of them was
    // dropped.
    if (outputEventOffered)
        outputEventsReady();
}

bool AudioMIDIPerformer::collectMIDIOutput (void* context, uint32_t, uint32_t, uint32_t frame, const void* data, uint32_t size)
{
    auto& self = *static_cast<AudioMIDIPerformer*> (context);

    // Data too short for an int32 is skipped. Returning true lets the iteration go on.
    if (size < sizeof (int32_t))
        return true;

    // The list was reserved when the performer was wired; what does not fit is dropped.
    if (self.midiOutputMessages.size() < self.midiOutputMessages.capacity())
    {
        int32_t packed;
        std::memcpy (&packed, data, sizeof (packed));
        // The frame stored is within the piece; sendMIDIOutput adds the offset.
        self.midiOutputMessages.push_back ({ midi::ShortMessage::fromPacked (static_cast<uint32_t> (packed)), frame });
    }

    return true;
}

bool AudioMIDIPerformer::writeOutputEvent (void* context, uint32_t handle, uint32_t typeIndex, uint32_t frame, const void* data, uint32_t size)
{
    auto& self = *static_cast<AudioMIDIPerformer*> (context);
    // The flag is set before the size checks, so a dropped event still triggers outputEventsReady.
    self.outputEventOffered = true;

    // An event larger than the whole FIFO is not written, and the function returns false, as it
    // also does when tryPush finds no room.
    if (size > self.outputEventFIFO.getCapacity())
        return false;

    // framesProcessed does not yet include this piece. Example: 1024 frames rendered before it and
    // an event at frame 10 give index 1034.
    const uint64_t frameIndex = self.framesProcessed + frame;

    return self.outputEventFIFO.tryPush (outputEventHeaderSize + size, [&] (uint8_t* p)
    {
        std::memcpy (p, &handle, 4);
        std::memcpy (p + 4, &typeIndex, 4);
        std::memcpy (p + 8, &frameIndex, 8);

        if (size != 0)
            std::memcpy (p + outputEventHeaderSize, data, size);
    });
}

//==============================================================================
fifo::Attempt AudioMIDIPerformer::pushRecordWhileLocked (uint32_t handle, std::optional<uint32_t> rampFrames,
                                                         const EndpointTypeCoercionHelperList::CoercionResult& result) noexcept
{
    // A value that did not convert is refused for good, not retried.
    if (! result)
        return fifo::Attempt::failed;

    // Computed in 64 bits so a huge coerced size cannot wrap below the capacity check.
    const uint64_t recordSize = uint64_t (inputRecordHeaderSize) + result.size;

    // A record that could never fit is refused at once rather than retried.
    if (recordSize + fifo::VariableSizeFIFO::headerSize >= inputFIFO.getCapacity())
        return fifo::Attempt::failed;

    // A value's ramp length carries the flag bit; an event's data type index must not.
    const auto thirdWord = rampFrames ? (*rampFrames & ~valueRecordFlag) | valueRecordFlag : result.typeIndex;

    // An event type index with the top bit set would be read back as a value, so it is refused. A
    // ramp length loses its top bit instead: 0x80000005 is sent as 5 frames.
    if (! rampFrames && (thirdWord & valueRecordFlag) != 0)
        return fifo::Attempt::failed;

    // If there is no room at the moment, the result is full, which the callers treat as retry or
    // notNow rather than refusal.
    const auto written = inputFIFO.pushWhileLocked (static_cast<uint32_t> (recordSize), [&] (uint8_t* p)
    {
        std::memcpy (p, &handle, 4);
        std::memcpy (p + 4, &thirdWord, 4);

        if (result.size != 0)
            std::memcpy (p + inputRecordHeaderSize, result.data, result.size);
    });

    return written ? fifo::Attempt::written : fifo::Attempt::full;
}

template <typename Coerce>
bool AudioMIDIPerformer::post (uint32_t handle, std::optional<uint32_t> rampFrames, uint32_t timeoutMilliseconds, Coerce&& coerce)
{
    // The coercion writes into the list's one shared scratch buffer, so it happens under the
    // writer lock, together with the copy into the FIFO.
    return inputFIFO.pushWithRetry (timeoutMilliseconds, [&]
    {
        // The coerced result is consumed while the lock is still held, before another poster can
        // overwrite the shared scratch.
        return pushRecordWhileLocked (handle, rampFrames, coerce());
    });
}

const EndpointTypeCoercionHelperList::InputEndpoint* AudioMIDIPerformer::findValueInput (uint32_t handle) const noexcept
{
    // Only a known handle that maps to a non-null value endpoint qualifies; event endpoints and
    // unknown handles give nullptr.
    auto found = coercion.inputsByHandle.find (handle);

    if (found == coercion.inputsByHandle.end() || found->second == nullptr || found->second->endpointType != EndpointType::value)
        return nullptr;

    return found->second;
}

bool AudioMIDIPerformer::postValue (uint32_t handle, const value::ValueView& value, uint32_t rampFrames, uint32_t timeoutMilliseconds)
{
    const auto* endpoint = findValueInput (handle);

    if (endpoint == nullptr)
        return false;

    // Wrapping rampFrames in an optional is what marks the record as a value.
    return post (handle, rampFrames, timeoutMilliseconds, [&]
    {
        return endpoint->coerceValueToMatchingType (value);
    });
}

bool AudioMIDIPerformer::postEvent (uint32_t handle, const value::ValueView& value, uint32_t timeoutMilliseconds)
{
    // nullopt marks an event record; the coercion by handle picks which of the endpoint's data
    // types the value matches.
    return post (handle, std::nullopt, timeoutMilliseconds, [&]
    {
        return coercion.coerceValueToMatchingType (handle, value, EndpointType::event);
    });
}

template <typename Coerce>
AudioMIDIPerformer::PostResult AudioMIDIPerformer::tryPost (uint32_t handle, std::optional<uint32_t> rampFrames, Coerce&& coerce) noexcept
{
    // The lock is tried once; a busy writer means notNow, never a wait.
    if (! inputFIFO.tryLockWriter())
        return PostResult::notNow;

    // The guard unlocks on every return, including after a caught exception.
    struct Unlock { fifo::VariableSizeFIFO& f; ~Unlock() { f.unlockWriter(); } } unlock { inputFIFO };

    // The coercion shares its scratch buffer with the other posters, so it too runs under the lock.
    try
    {
        switch (pushRecordWhileLocked (handle, rampFrames, coerce()))
        {
            case fifo::Attempt::written:    return PostResult::queued;
            case fifo::Attempt::full:       return PostResult::notNow;
            case fifo::Attempt::failed:     break;
        }
    }
    catch (...)
    {
    }

    // Both a failed record and an exception thrown by the coercion end as refused.
    return PostResult::refused;
}

AudioMIDIPerformer::PostResult AudioMIDIPerformer::tryPostValue (uint32_t handle, const value::ValueView& value, uint32_t rampFrames) noexcept
{
    const auto* endpoint = findValueInput (handle);

    if (endpoint == nullptr)
        return PostResult::refused;

    return tryPost (handle, rampFrames, [&] { return endpoint->coerceValueToMatchingType (value); });
}

AudioMIDIPerformer::PostResult AudioMIDIPerformer::tryPostEvent (uint32_t handle, const value::ValueView& value) noexcept
{
    return tryPost (handle, std::nullopt, [&] { return coercion.coerceValueToMatchingType (handle, value, EndpointType::event); });
}

Performer AudioMIDIPerformer::replacePerformer (Performer fresh)
{
    // The pointer is stored before the flag so that an audio thread that sees the flag reads the
    // fresh performer, not a stale null.
    livePerformer.store (fresh.get(), std::memory_order_seq_cst);
    performerReplaced.store (true, std::memory_order_seq_cst);

    // A piece that began before the store may still be running on the old performer; the
    // count is odd while it does. Pieces that begin later take the new one.
    const auto count = processCount.load (std::memory_order_seq_cst);

    // An even count means no piece is running: any later piece will read the new pointer, so the
    // old performer can be returned at once.
    if ((count & 1u) != 0)
    {
        // The wait is bounded at one second, polling every 50 µs; the loop ends as soon as the
        // count moves off its odd value.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);

        while (processCount.load (std::memory_order_seq_cst) == count)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                // The audio thread is stuck inside the old performer: it stays alive with this
                // object rather than be released under it.
                stuckPerformers.push_back (std::move (performer));
                // The old performer was moved into stuckPerformers and the fresh one becomes the
                // member. The caller gets an empty Performer, so it releases nothing.
                performer = std::move (fresh);
                return {};
            }

            std::this_thread::sleep_for (std::chrono::microseconds (50));
        }
    }

    // After the swap the member holds the fresh performer and the returned value holds the one it
    // replaced.
    std::swap (performer, fresh);
    return fresh;
}

bool AudioMIDIPerformer::setValueBeforeHandOver (PerformerInterface& target, uint32_t handle, const value::ValueView& value)
{
    const auto* endpoint = findValueInput (handle);

    if (endpoint == nullptr)
        return false;

    // The coercion's scratch buffer is shared with the posters, who use it under the writer lock.
    inputFIFO.lockWriter();
    // The writer lock is held only so the shared coercion scratch is not overwritten. The value
    // goes straight to the target with ramp 0, not through the FIFO.
    const auto result = endpoint->coerceValueToMatchingType (value);

    if (result)
        target.setInputValue (handle, result.data, 0);

    inputFIFO.unlockWriter();
    return static_cast<bool> (result);
}

//==============================================================================
AudioMIDIPerformer::Builder::Builder (AudioMIDIPerformer& performerToWire, uint32_t numOutputStreamChannels)
    : performer (performerToWire), outputChannelsUsed (numOutputStreamChannels, false)
{
}

// Without a loaded engine every endpoint gets handle 0.
uint32_t AudioMIDIPerformer::Builder::getHandle (const EndpointDetails& endpoint) const
{
    auto& loadedEngine = performer.engine;

    if (loadedEngine && loadedEngine->isLoaded())
        return loadedEngine->getEndpointHandle (endpoint.endpointID.toString().c_str());

    return 0;
}

bool AudioMIDIPerformer::Builder::connectMIDIInputTo (const EndpointDetails& endpoint)
{
    // A non-MIDI endpoint adds no handle.
    if (! isMIDIMessageEndpoint (endpoint))
        return false;

    performer.midiInputHandles.push_back (getHandle (endpoint));
    return true;
}

bool AudioMIDIPerformer::Builder::connectMIDIOutputTo (const EndpointDetails& endpoint)
{
    if (! isMIDIMessageEndpoint (endpoint))
        return false;

    performer.midiOutputHandles.push_back (getHandle (endpoint));
    return true;
}

void AudioMIDIPerformer::Builder::connectAudioInputTo (uint32_t handle, uint32_t numEndpointChannels,
                                                       std::vector<ChannelPair> pairs, std::shared_ptr<AudioDataListener> listener)
{
    auto& p = performer;
    // The scratch is sized for this endpoint's channels at the most frames a piece can have, and
    // only ever grows, so it fits the widest input endpoint.
    const auto scratchSize = size_t (numEndpointChannels) * maxFramesPerBlock;

    if (p.inputScratch.size() < scratchSize)
        p.inputScratch.resize (scratchSize);

    // Endpoint channels that no host channel feeds are zeroed: the scratch is shared by
    // every input endpoint and would otherwise still hold another endpoint's frames.
    std::vector<uint32_t> unfedChannels;

    // Unfed channels are found before out-of-range pairs are erased. The erase only removes
    // channels at or above numEndpointChannels, so it does not change this set.
    for (uint32_t channel = 0; channel < numEndpointChannels; ++channel)
        if (std::none_of (pairs.begin(), pairs.end(), [=] (const ChannelPair& pair) { return pair.endpointChannel == channel; }))
            unfedChannels.push_back (channel);

    std::erase_if (pairs, [=] (const ChannelPair& pair) { return pair.endpointChannel >= numEndpointChannels; });
    // The stereo fast path is decided once at wiring; each block still checks that both host
    // channels exist.
    const auto stereo = getStereoPairs (numEndpointChannels, pairs);

    // The closure holds the performer by reference and its own copies of the pairs and listener;
    // the performer owns the closure.
    p.audioInputCopies.push_back ([&p, handle, numEndpointChannels, pairs = std::move (pairs), stereo,
                                   unfedChannels = std::move (unfedChannels), listener = std::move (listener)] (const audio::AudioMIDIBlock& block)
    {
        const auto numFrames = getNumFrames (block);
        auto* scratch = p.inputScratch.data();
        const auto stride = numEndpointChannels;
        const auto& input = block.audioInput;

        // A block that would overrun the scratch is skipped, leaving the stream unwritten.
        if (size_t (numFrames) * numEndpointChannels > p.inputScratch.size())
            return;

        if (stereo && stereo->first < input.numChannels && stereo->second < input.numChannels)
        {
            interleaveStereo (scratch, input.getChannel (stereo->first), input.getChannel (stereo->second), numFrames);
        }
        else
        {
            for (auto& pair : pairs)
            {
                // A pair whose host channel is absent from this block feeds zeros.
                const bool fed = pair.hostChannel < input.numChannels;
                const auto* source = fed ? input.getChannel (pair.hostChannel) : nullptr;

                for (uint32_t f = 0; f < numFrames; ++f)
                    scratch[size_t (f) * stride + pair.endpointChannel] = fed ? source[f] : 0.0f;
            }
        }

        for (auto channel : unfedChannels)
            for (uint32_t f = 0; f < numFrames; ++f)
                scratch[size_t (f) * stride + channel] = 0.0f;

        // The listener sees the interleaved endpoint frames, stride equal to the channel count,
        // before the performer takes them.
        if (listener != nullptr)
            listener->process (buffer::InterleavedView<const float> { scratch, stride, numEndpointChannels, numFrames });

        p.piecePerformer->setInputFrames (handle, scratch, numFrames);
    });
}

bool AudioMIDIPerformer::Builder::markOutputChannelUsed (uint32_t hostChannel)
{
    // The vector grows when a host channel is beyond the count the builder was given.
    if (hostChannel >= outputChannelsUsed.size())
        outputChannelsUsed.resize (size_t (hostChannel) + 1, false);

    // This returns whether the channel was already claimed. Example: two pairs to host 0 give
    // false (write) and then true (add).
    const bool wasUsed = outputChannelsUsed[hostChannel];
    outputChannelsUsed[hostChannel] = true;
    return wasUsed;
}

void AudioMIDIPerformer::Builder::addOutputCopyFunction (SampleType sampleType, uint32_t handle, uint32_t numEndpointChannels,
                                                         std::vector<ChannelPair> pairs, std::shared_ptr<AudioDataListener> listener)
{
    auto& p = performer;
    const auto sampleSize = getSampleSize (sampleType);
    // Example: a float64 stereo stream needs 2 × maxFramesPerBlock × 8 bytes. The max with 1 makes
    // room for the mono path's float fallback.
    const auto scratchBytes = size_t (std::max (numEndpointChannels, 1u)) * maxFramesPerBlock * sampleSize;

    if (p.outputScratch.size() < scratchBytes)
        p.outputScratch.resize (scratchBytes);

    std::vector<OutputPair> outputPairs;

    // Out-of-range pairs are dropped before marking, so they claim no host channel.
    for (auto& pair : pairs)
        if (pair.endpointChannel < numEndpointChannels)
            outputPairs.push_back ({ pair.endpointChannel, pair.hostChannel, markOutputChannelUsed (pair.hostChannel) });

    // One pair that must add is enough to rule out both the mono and the stereo fast paths.
    const bool anyAdded = std::any_of (outputPairs.begin(), outputPairs.end(), [] (const OutputPair& pair) { return pair.add; });

    // A mono float32 stream that is the first to reach its host channels is rendered straight
    // into the first of them and copied into the rest.
    if (sampleType == SampleType::float32 && numEndpointChannels == 1 && ! outputPairs.empty() && ! anyAdded)
    {
        p.audioOutputCopies.push_back ([&p, handle, outputPairs = std::move (outputPairs),
                                        listener = std::move (listener)] (const audio::AudioMIDIBlock& block)
        {
            const auto numFrames = getNumFrames (block);
            const auto& output = block.audioOutput;
            const auto first = outputPairs.front().hostChannel;
            float* target;

            // With no first host channel in this block, the output is rendered into scratch so the
            // remaining pairs are still copied.
            if (first < output.numChannels)
                target = output.getChannel (first);
            else if (p.outputScratch.size() >= numFrames * sizeof (float))
                target = reinterpret_cast<float*> (p.outputScratch.data());
            else
                return;

            p.piecePerformer->copyOutputFrames (handle, target, numFrames);

            if (listener != nullptr)
                listener->process (buffer::InterleavedView<const float> { target, 1, 1, numFrames });

            // These copies overwrite their channels, which is right here because anyAdded is
            // false.
            for (size_t i = 1; i < outputPairs.size(); ++i)
                if (outputPairs[i].hostChannel < output.numChannels)
                    std::memcpy (output.getChannel (outputPairs[i].hostChannel), target, numFrames * sizeof (float));
        });

        return;
    }

    // A float32 stereo stream that is the first to reach two host channels is split into them.
    std::optional<std::pair<uint32_t, uint32_t>> stereo;

    // Two pairs on the same host channel cannot take the stereo split, since the deinterleave
    // writes both columns.
    if (sampleType == SampleType::float32 && ! anyAdded)
        if (auto s = getStereoPairs (numEndpointChannels, outputPairs); s && s->first != s->second)
            stereo = s;

    p.audioOutputCopies.push_back ([&p, sampleType, handle, numEndpointChannels, outputPairs = std::move (outputPairs), stereo,
                                    listener = std::move (listener)] (const audio::AudioMIDIBlock& block)
    {
        const auto numFrames = getNumFrames (block);
        const auto& output = block.audioOutput;

        // Sized against the stream's own sample type; an oversized block is skipped.
        if (size_t (numFrames) * numEndpointChannels * getSampleSize (sampleType) > p.outputScratch.size())
            return;

        // The performer writes interleaved frames in the endpoint's sample type into the byte
        // scratch.
        p.piecePerformer->copyOutputFrames (handle, p.outputScratch.data(), numFrames);

        if (stereo && stereo->first < output.numChannels && stereo->second < output.numChannels)
        {
            const auto* samples = reinterpret_cast<const float*> (p.outputScratch.data());

            if (listener != nullptr)
                listener->process (buffer::InterleavedView<const float> { samples, 2, 2, numFrames });

            deinterleaveStereo (output.getChannel (stereo->first), output.getChannel (stereo->second), samples, numFrames);
            return;
        }

        // The generic lambda is instantiated for float and double, and that type picks the
        // listener overload.
        auto send = [&] (auto* samples)
        {
            using Sample = std::remove_cv_t<std::remove_pointer_t<decltype (samples)>>;

            if (listener != nullptr)
                listener->process (buffer::InterleavedView<const Sample> { samples, numEndpointChannels, numEndpointChannels, numFrames });

            // Each pair writes or adds its own column; host channels absent from the block are
            // skipped.
            for (auto& pair : outputPairs)
                if (pair.hostChannel < output.numChannels)
                    writeColumn (output.getChannel (pair.hostChannel), samples + pair.endpointChannel,
                                 numEndpointChannels, numFrames, pair.add);
        };

        if (sampleType == SampleType::float32)
            send (reinterpret_cast<const float*> (p.outputScratch.data()));
        else
            send (reinterpret_cast<const double*> (p.outputScratch.data()));
    });
}

void AudioMIDIPerformer::Builder::createOutputChannelClearAction()
{
    // Channels from firstUnused upwards are never written; below it, only the listed ones.
    uint32_t firstUnused = 0;

    // Example: used channels {0, 2} give firstUnused 3 and unusedBelow {1}.
    for (uint32_t channel = 0; channel < outputChannelsUsed.size(); ++channel)
        if (outputChannelsUsed[channel])
            firstUnused = channel + 1;

    std::vector<uint32_t> unusedBelow;

    for (uint32_t channel = 0; channel < firstUnused; ++channel)
        if (! outputChannelsUsed[channel])
            unusedBelow.push_back (channel);

    // The action is inserted at the front so the zeroing precedes every copy, including those that
    // add.
    performer.audioOutputCopies.insert (performer.audioOutputCopies.begin(),
                                        [firstUnused, unusedBelow = std::move (unusedBelow)] (const audio::AudioMIDIBlock& block)
    {
        const auto& output = block.audioOutput;

        // Channels are cleared over output.numFrames and only when they exist in this block.
        for (auto channel : unusedBelow)
            if (channel < output.numChannels)
                std::fill_n (output.getChannel (channel), output.numFrames, 0.0f);

        for (auto channel = firstUnused; channel < output.numChannels; ++channel)
            std::fill_n (output.getChannel (channel), output.numFrames, 0.0f);
    });
}

//==============================================================================
bool isMIDIMessageEndpoint (const EndpointDetails& endpoint)
{
    // An endpoint qualifies only if it is an event endpoint with exactly one data type.
    if (endpoint.endpointType != EndpointType::event || endpoint.dataTypes.size() != 1)
        return false;

    const auto& type = endpoint.dataTypes[0];

    return type.isObject()
            && type.getObjectClassName().find ("Message") != std::string_view::npos
            && type.getNumObjectMembers() == 1
            && type.getObjectMember (0).type.isInt32();
}

} // namespace vesper
