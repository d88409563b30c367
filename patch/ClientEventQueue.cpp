#include "patch/ClientEventQueue.h"
#include <vesper/messageloop.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace vesper
{

namespace
{
    constexpr uint32_t maxReplyTypeLength = 256;

    // Unaligned little-endian reads and writes of the record fields.
    template <typename T>
    void put (uint8_t*& p, T v) noexcept
    {
        std::memcpy (p, &v, sizeof (T));
        p += sizeof (T);
    }

    void putBytes (uint8_t*& p, const void* data, size_t size) noexcept
    {
        if (size != 0)
            std::memcpy (p, data, size);

        p += size;
    }

    template <typename T>
    T get (const uint8_t* p) noexcept
    {
        T v;
        std::memcpy (&v, p, sizeof (T));
        return v;
    }

    std::string_view textAt (const uint8_t* p, size_t size)
    {
        return { reinterpret_cast<const char*> (p), size };
    }

    value::Value floatVector (const uint8_t* p, uint32_t count, uint32_t stride)
    {
        return value::createVector (count, [&] (uint32_t i) { return get<float> (p + size_t (i) * stride); });
    }
}

ClientEventQueue::ClientEventQueue (Views& v)  : views (v)
{
    // The MIDI message value, serialised once; its int32 is the last data before the empty
    // string dictionary at the end.
    const auto serialised = value::createObject ("Message", "message", int32_t (0x900000)).serialise();
    midiMessageTemplate = serialised.data;
    midiMessageValueOffset = static_cast<uint32_t> (midiMessageTemplate.size() - 1 - sizeof (int32_t));

    if (get<int32_t> (midiMessageTemplate.data() + midiMessageValueOffset) != 0x900000)
        throw std::logic_error ("Unexpected serialised form of the MIDI message value");
}

ClientEventQueue::~ClientEventQueue()
{
    stop();
}

void ClientEventQueue::prepare (double sampleRate)
{
    // The audio thread may be playing: the meter is its own, so it takes the new rate (and
    // starts afresh) at its next block rather than having it written under its feet.
    preparedSecondsPerFrame.store (sampleRate > 0 ? 1.0 / sampleRate : 0.0, std::memory_order_release);

    // A dispatch in progress on the message thread finishes first, and no new one is posted
    // until the dispatcher is back.
    dispatcher.reset();
    worker.stop();

    // The buffer is made once. Emptying it later would lose what writers put there while the
    // old renderer played or since it stopped, such as the last value a parameter was given,
    // and the views would show a stale value; those records are still valid for the views.
    if (fifo.getCapacity() != capacity)
        fifo.reset (capacity);

    started.store (true, std::memory_order_release);

    dispatcher.set ([this] { dispatchPendingEvents(); });

    // The task holds its own copy of the holder, so a call it posts outlives nothing.
    worker.start (0, [holder = dispatcher]
    {
        messageloop::postMessage ([holder] { holder(); });
    });

    // A trigger that came while the worker was stopped was forgotten by start, and a call
    // posted before the dispatcher was cleared did nothing: whatever is still waiting (records,
    // or values left for the views) is delivered now. A record committed after this has its
    // trigger still to come (every writer triggers, or raises pendingTrigger for the end of the
    // block, after it commits), and the running worker hears that one.
    worker.trigger();
}

void ClientEventQueue::stop()
{
    dispatcher.reset();
    worker.stop();
}

//==============================================================================
template <typename Write>
bool ClientEventQueue::append (Writer writer, uint32_t size, Write&& write) noexcept
{
    if (writer == Writer::audioThread)
        return fifo.tryPush (size, std::forward<Write> (write));

    return fifo.push (size, std::forward<Write> (write));
}

bool ClientEventQueue::postParameterValue (std::string_view endpointID, float value) noexcept
{
    const auto size = uint64_t (5) + endpointID.size();
    bool written = false;

    if (size < capacity)
        written = append (Writer::audioThread, static_cast<uint32_t> (size), [&] (uint8_t* p)
        {
            put (p, Kind::parameterValue);
            put (p, value);
            putBytes (p, endpointID.data(), endpointID.size());
        });

    triggerWorker();
    return written;
}

bool ClientEventQueue::postAudioMinMax (uint16_t viewNumber, std::string_view replyType,
                                        const buffer::ChannelArrayView<const float>& minMax) noexcept
{
    setPendingTrigger();

    const auto numChannels = minMax.numChannels;
    const auto size = uint64_t (5) + 8 * uint64_t (numChannels) + replyType.size();

    if (numChannels > 0xffff || (minMax.numFrames < 2 && numChannels != 0) || size >= capacity)
        return false;

    return append (Writer::audioThread, static_cast<uint32_t> (size), [&] (uint8_t* p)
    {
        put (p, Kind::audioMinMax);
        put (p, viewNumber);
        put (p, static_cast<uint16_t> (numChannels));

        for (uint32_t c = 0; c < numChannels; ++c)
        {
            put (p, minMax.getSample (c, 0));
            put (p, minMax.getSample (c, 1));
        }

        putBytes (p, replyType.data(), replyType.size());
    });
}

bool ClientEventQueue::postAudioFullData (uint16_t viewNumber, std::string_view replyType,
                                          const buffer::ChannelArrayView<const float>& frames) noexcept
{
    setPendingTrigger();

    const auto numChannels = frames.numChannels, numFrames = frames.numFrames;
    const auto size = uint64_t (6) + 4 * uint64_t (numChannels) * numFrames + replyType.size();

    if (numChannels > 0xff || numFrames > 0xffff || size >= capacity)
        return false;

    return append (Writer::audioThread, static_cast<uint32_t> (size), [&] (uint8_t* p)
    {
        put (p, Kind::audioFrames);
        put (p, viewNumber);
        put (p, static_cast<uint8_t> (numChannels));
        put (p, static_cast<uint16_t> (numFrames));

        for (uint32_t c = 0; c < numChannels; ++c)
            putBytes (p, frames.getChannel (c), sizeof (float) * numFrames);

        putBytes (p, replyType.data(), replyType.size());
    });
}

bool ClientEventQueue::postViewValue (uint16_t viewNumber, std::string_view replyType, const value::ValueView& value, Writer writer)
{
    const auto serialised = value.serialise();
    return postSerialisedViewValue (viewNumber, replyType, serialised.data.data(),
                                    static_cast<uint32_t> (std::min<size_t> (serialised.data.size(), capacity)), writer);
}

bool ClientEventQueue::postSerialisedViewValue (uint16_t viewNumber, std::string_view replyType,
                                                const uint8_t* serialisedValue, uint32_t valueSize, Writer writer) noexcept
{
    setPendingTrigger();

    // The length byte cannot say "empty" (0 stands for 256), and a longer type would arrive
    // as a different one: such records are not written.
    if (replyType.empty() || replyType.size() > maxReplyTypeLength)
        return false;

    const auto size = uint64_t (4) + replyType.size() + valueSize;

    if (size >= capacity)
        return false;

    return append (writer, static_cast<uint32_t> (size), [&] (uint8_t* p)
    {
        put (p, Kind::viewValue);
        put (p, viewNumber);
        put (p, static_cast<uint8_t> (replyType.size()));   // 256 is stored as 0
        putBytes (p, replyType.data(), replyType.size());
        putBytes (p, serialisedValue, valueSize);
    });
}

bool ClientEventQueue::postMIDIMessage (uint16_t viewNumber, std::string_view replyType, int32_t packedMessage) noexcept
{
    setPendingTrigger();

    if (replyType.empty() || replyType.size() > maxReplyTypeLength)
        return false;

    const auto valueSize = static_cast<uint32_t> (midiMessageTemplate.size());
    const auto size = 4 + static_cast<uint32_t> (replyType.size()) + valueSize;

    return append (Writer::audioThread, size, [&] (uint8_t* p)
    {
        put (p, Kind::viewValue);
        put (p, viewNumber);
        put (p, static_cast<uint8_t> (replyType.size()));
        putBytes (p, replyType.data(), replyType.size());
        std::memcpy (p, midiMessageTemplate.data(), valueSize);
        std::memcpy (p + midiMessageValueOffset, &packedMessage, sizeof (packedMessage));
    });
}

bool ClientEventQueue::postCPULevel (float level) noexcept
{
    const auto written = append (Writer::audioThread, 5, [&] (uint8_t* p)
    {
        put (p, Kind::cpuLevel);
        put (p, level);
    });

    setPendingTrigger();
    return written;
}

void ClientEventQueue::triggerWorkerIfPending() noexcept
{
    if (pendingTrigger.exchange (false, std::memory_order_acq_rel))
        worker.trigger();
}

//==============================================================================
void ClientEventQueue::startCPUMeasurement (uint32_t numFrames) noexcept
{
    if (const auto prepared = preparedSecondsPerFrame.exchange (-1.0, std::memory_order_acq_rel); prepared >= 0)
    {
        cpuMeter = {};
        cpuMeter.secondsPerFrame = prepared;
    }

    cpuMeter.activeInterval = getFramesPerCPUReport();
    cpuMeter.blockFrames = numFrames;

    if (cpuMeter.activeInterval > 0)
    {
        cpuMeter.blockStart = std::chrono::steady_clock::now();
    }
    else
    {
        // Reports are off: the next time they are turned on, the first period reports afresh.
        cpuMeter.frameAccumulator = 0;
        cpuMeter.smoothedLoad = 0;
        cpuMeter.lastReportedLevel = -1.0f;
        cpuMeter.periodsSinceReport = 0;
    }
}

void ClientEventQueue::endCPUMeasurement() noexcept
{
    if (cpuMeter.activeInterval > 0)
        addCPUMeasurement (std::chrono::steady_clock::now() - cpuMeter.blockStart);
}

void ClientEventQueue::addCPUMeasurement (std::chrono::nanoseconds elapsed) noexcept
{
    auto& m = cpuMeter;

    if (m.activeInterval <= 0 || m.blockFrames == 0 || m.secondsPerFrame <= 0)
        return;

    const auto measured = static_cast<double> (elapsed.count()) / 1.0e9 / (m.blockFrames * m.secondsPerFrame);
    m.smoothedLoad += (measured - m.smoothedLoad) * 0.1;

    if (m.smoothedLoad < 0.001)
        m.smoothedLoad = 0;

    m.frameAccumulator += m.blockFrames;

    if (m.frameAccumulator < m.activeInterval)
        return;

    m.frameAccumulator = 0;
    ++m.periodsSinceReport;
    const auto level = static_cast<float> (m.smoothedLoad);

    if (m.periodsSinceReport > 10 || std::abs (level - m.lastReportedLevel) > 0.002f)
    {
        m.periodsSinceReport = 0;
        m.lastReportedLevel = level;
        postCPULevel (level);
    }
}

//==============================================================================
void ClientEventQueue::dispatchPendingEvents()
{
    views.dispatchStarting();

    fifo.popAllAvailable ([this] (const uint8_t* record, uint32_t size)
    {
        dispatchRecord (record, size, views);
    });

    views.dispatchFinished();
}

void ClientEventQueue::dispatchRecord (const uint8_t* record, uint32_t size, Views& views)
{
    if (size < 1)
        return;

    const auto* end = record + size;

    // A view's failure to take one message must not hold up the others.
    try
    {
        switch (static_cast<Kind> (record[0]))
        {
            case Kind::parameterValue:
            {
                if (size <= 5)
                    return;   // too short, or an empty endpoint ID: nothing to say

                views.broadcastMessageToViews ("param_value",
                    value::createObject ("", "endpointID", value::createString (textAt (record + 5, size - 5)),
                                             "value", get<float> (record + 1)));
                return;
            }

            case Kind::audioMinMax:
            {
                if (size < 5)
                    return;

                const auto numChannels = get<uint16_t> (record + 3);
                const auto dataEnd = 5 + 8 * uint64_t (numChannels);

                if (dataEnd > size)
                    return;

                views.sendMessageToView (get<uint16_t> (record + 1), textAt (record + dataEnd, size - dataEnd),
                    value::createObject ("", "min", floatVector (record + 5, numChannels, 8),
                                             "max", floatVector (record + 9, numChannels, 8)));
                return;
            }

            case Kind::audioFrames:
            {
                if (size < 6)
                    return;

                const uint32_t numChannels = record[3];
                const uint32_t numFrames = get<uint16_t> (record + 4);
                const auto dataEnd = 6 + 4 * uint64_t (numChannels) * numFrames;

                if (dataEnd > size)
                    return;

                auto channels = value::createArray (numChannels, [&] (uint32_t c)
                {
                    return floatVector (record + 6 + size_t (c) * numFrames * 4, numFrames, 4);
                });

                views.sendMessageToView (get<uint16_t> (record + 1), textAt (record + dataEnd, size - dataEnd),
                                         value::createObject ("", "data", channels));
                return;
            }

            case Kind::viewValue:
            {
                if (size < 4)
                    return;

                const uint32_t replyTypeLength = record[3] == 0 ? maxReplyTypeLength : record[3];

                if (4 + replyTypeLength > size)
                    return;

                const auto* serialised = record + 4 + replyTypeLength;
                auto v = value::Value::deserialise (serialised, static_cast<size_t> (end - serialised));
                views.sendMessageToView (get<uint16_t> (record + 1), textAt (record + 4, replyTypeLength), v);
                return;
            }

            case Kind::cpuLevel:
            {
                if (size < 5)
                    return;

                views.broadcastMessageToViews ("cpu_info", value::createObject ("", "level", get<float> (record + 1)));
                return;
            }

            default:
                return;
        }
    }
    catch (const std::exception&) {}
}

} // namespace vesper
