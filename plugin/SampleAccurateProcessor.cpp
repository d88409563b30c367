/*
 * Wraps a VST3 audio processor and splits each process call at the sample offsets where parameter
 * changes fall, so the wrapped processor sees each change at the first sample of a piece. process
 * checks canSplit, then findPieceStarts fills pieceStarts with sorted, unique offsets. For each
 * piece, collectPieceChanges fills pieceChanges with one value per changed parameter, and the
 * buffers and process context are shifted by the piece's start before wrapped.process is called.
 * The piece arrays are members reused on every call, and any block that cannot be split goes to
 * the wrapped processor unchanged.
 */
#include "SampleAccurateProcessor.h"

#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>

namespace vesper::plugin
{

using namespace Steinberg;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Holds only a reference; the wrapped object's own reference count governs its lifetime.
SampleAccurateProcessor::SampleAccurateProcessor (Vst::IAudioProcessor& processorToWrap)  : wrapped (processorToWrap) {}
SampleAccurateProcessor::~SampleAccurateProcessor() = default;

tresult PLUGIN_API SampleAccurateProcessor::queryInterface (const TUID queriedIID, void** object)
{
    // Only IAudioProcessor resolves to the wrapper, so a host's process calls pass through the
    // splitting; every other interface is answered by the wrapped object.
    if (FUnknownPrivate::iidEqual (queriedIID, Vst::IAudioProcessor_iid))
    {
        addRef();
        *object = static_cast<Vst::IAudioProcessor*> (this);
        return kResultOk;
    }

    return wrapped.queryInterface (queriedIID, object);
}

// Counting is delegated, so the addRef in queryInterface raises the wrapped object's count.
uint32 PLUGIN_API SampleAccurateProcessor::addRef()      { return wrapped.addRef(); }
uint32 PLUGIN_API SampleAccurateProcessor::release()     { return wrapped.release(); }

// Bus and setup calls are forwarded unchanged; only process behaves differently.
tresult PLUGIN_API SampleAccurateProcessor::setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                                                Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    return wrapped.setBusArrangements (inputs, numIns, outputs, numOuts);
}

tresult PLUGIN_API SampleAccurateProcessor::getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr)
{
    return wrapped.getBusArrangement (dir, index, arr);
}

tresult PLUGIN_API SampleAccurateProcessor::canProcessSampleSize (int32 symbolicSampleSize)   { return wrapped.canProcessSampleSize (symbolicSampleSize); }
uint32 PLUGIN_API SampleAccurateProcessor::getLatencySamples()                                { return wrapped.getLatencySamples(); }
tresult PLUGIN_API SampleAccurateProcessor::setupProcessing (Vst::ProcessSetup& setup)        { return wrapped.setupProcessing (setup); }
tresult PLUGIN_API SampleAccurateProcessor::setProcessing (TBool state)                       { return wrapped.setProcessing (state); }
uint32 PLUGIN_API SampleAccurateProcessor::getTailSamples()                                   { return wrapped.getTailSamples(); }

//==============================================================================
tresult PLUGIN_API SampleAccurateProcessor::PieceQueue::queryInterface (const TUID queriedIID, void** object)
{
    // Returns itself without counting a reference.
    if (FUnknownPrivate::iidEqual (queriedIID, FUnknown_iid) || FUnknownPrivate::iidEqual (queriedIID, Vst::IParamValueQueue_iid))
    {
        *object = this;
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API SampleAccurateProcessor::PieceQueue::getPoint (int32 index, int32& offset, Vst::ParamValue& v)
{
    // A piece queue holds exactly one point, at offset 0: the value the parameter takes for that
    // piece.
    if (index != 0)
        return kResultFalse;

    offset = 0;
    v = value;
    return kResultTrue;
}

// The piece queues are read-only, so adding points is refused.
tresult PLUGIN_API SampleAccurateProcessor::PieceQueue::addPoint (int32, Vst::ParamValue, int32&)
{
    return kResultFalse;
}

tresult PLUGIN_API SampleAccurateProcessor::PieceChanges::queryInterface (const TUID queriedIID, void** object)
{
    if (FUnknownPrivate::iidEqual (queriedIID, FUnknown_iid) || FUnknownPrivate::iidEqual (queriedIID, Vst::IParameterChanges_iid))
    {
        *object = this;
        return kResultOk;
    }

    *object = nullptr;
    return kNoInterface;
}

Vst::IParamValueQueue* PLUGIN_API SampleAccurateProcessor::PieceChanges::getParameterData (int32 index)
{
    // Only the first count queues belong to the current piece; any other index gives null.
    return index >= 0 && index < count ? &queues[static_cast<size_t> (index)] : nullptr;
}

Vst::IParamValueQueue* PLUGIN_API SampleAccurateProcessor::PieceChanges::addParameterData (const Vst::ParamID&, int32&)
{
    return nullptr;
}

#pragma GCC diagnostic pop

//==============================================================================
bool SampleAccurateProcessor::canSplit (const Vst::ProcessData& data) const noexcept
{
    // Dereferences inputParameterChanges, so process must rule out null first, as it does. 64-bit
    // samples and anything larger than the fixed arrays leave the block unsplit.
    if (data.symbolicSampleSize != Vst::kSample32 || data.numInputs > maxBuses || data.numOutputs > maxBuses
         || data.inputParameterChanges->getParameterCount() > maxQueues)
        return false;

    // A bus with channels but no 32-bit buffer pointer could not be offset.
    auto busesFit = [] (const Vst::AudioBusBuffers* buses, int32 numBuses)
    {
        for (int32 b = 0; b < numBuses; ++b)
            if (buses[b].numChannels > maxChannels || (buses[b].numChannels > 0 && buses[b].channelBuffers32 == nullptr))
                return false;

        return true;
    };

    // A null bus array is accepted only when its count is zero, because offsetBuses reads from it.
    return (data.numInputs == 0 || data.inputs != nullptr) && (data.numOutputs == 0 || data.outputs != nullptr)
        && busesFit (data.inputs, data.numInputs) && busesFit (data.outputs, data.numOutputs);
}

// Example: points at 0, 64, 128, 64 and 600 in a 512-sample block give starts {0, 64, 128}, so 3
// pieces; 0 is already a start, the second 64 is a duplicate and 600 lies outside the block.
int SampleAccurateProcessor::findPieceStarts (Vst::IParameterChanges& changes, int32 numSamples) noexcept
{
    // The first piece starts at 0; every point inside the block starts another, in order.
    pieceStarts[0] = 0;
    int numPieces = 1;

    for (int32 q = 0; q < changes.getParameterCount(); ++q)
    {
        auto* queue = changes.getParameterData (q);

        if (queue == nullptr)
            continue;

        for (int32 p = 0; p < queue->getPointCount(); ++p)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0;

            if (queue->getPoint (p, offset, value) != kResultTrue || offset <= 0 || offset >= numSamples)
                continue;

            auto* begin = pieceStarts.data();
            auto* end = begin + numPieces;
            // Insertion into a sorted prefix keeps the starts ascending and unique.
            auto* at = std::lower_bound (begin, end, offset);

            // Once maxPieces is reached, later offsets start no piece; their points fall into
            // whichever piece contains them.
            if ((at != end && *at == offset) || numPieces == maxPieces)
                continue;

            std::copy_backward (at, end, end + 1);
            *at = offset;
            ++numPieces;
        }
    }

    return numPieces;
}

void SampleAccurateProcessor::collectPieceChanges (Vst::IParameterChanges& changes, int32 start, int32 end, bool isFirst) noexcept
{
    pieceChanges.count = 0;

    // canSplit has already bounded the queue count, so the maxQueues check only guards the array.
    for (int32 q = 0; q < changes.getParameterCount() && pieceChanges.count < maxQueues; ++q)
    {
        auto* queue = changes.getParameterData (q);

        if (queue == nullptr)
            continue;

        bool found = false;
        Vst::ParamValue lastValue = 0;

        for (int32 p = 0; p < queue->getPointCount(); ++p)
        {
            int32 offset = 0;
            Vst::ParamValue value = 0;

            if (queue->getPoint (p, offset, value) != kResultTrue)
                continue;

            // Points before the block's start belong to the first piece, points at or past its
            // end to the last.
            if ((offset >= start || isFirst) && offset < end)
            {
                found = true;
                lastValue = value;
            }
        }

        if (found)
        {
            auto& pieceQueue = pieceChanges.queues[static_cast<size_t> (pieceChanges.count++)];
            pieceQueue.id = queue->getParameterId();
            pieceQueue.value = lastValue;
        }
    }
}

tresult PLUGIN_API SampleAccurateProcessor::process (Vst::ProcessData& data)
{
    // Empty blocks, blocks without parameter changes and blocks that do not fit the fixed arrays
    // are passed through whole.
    if (data.numSamples <= 0 || data.inputParameterChanges == nullptr || ! canSplit (data))
        return wrapped.process (data);

    const auto numPieces = findPieceStarts (*data.inputParameterChanges, data.numSamples);

    // With no change inside the block, splitting would gain nothing.
    if (numPieces <= 1)
        return wrapped.process (data);

    // Sentinel end, so that piece i always spans pieceStarts[i] to pieceStarts[i + 1].
    pieceStarts[static_cast<size_t> (numPieces)] = data.numSamples;

    // Copied once; each piece sets its own positions from the host's originals, so the offsets
    // never add up across pieces.
    Vst::ProcessContext context {};

    if (data.processContext != nullptr)
        context = *data.processContext;

    for (int i = 0; i < numPieces; ++i)
    {
        const auto start = pieceStarts[static_cast<size_t> (i)];
        auto end = pieceStarts[static_cast<size_t> (i + 1)];
        const bool isLast = i == numPieces - 1;

        // For the last piece, end is numSamples, so the bound becomes numSamples + 1 and a point
        // at exactly numSamples still counts.
        collectPieceChanges (*data.inputParameterChanges, start, isLast ? std::max (end, data.numSamples + 1) : end, i == 0);

        // A shallow copy: the remaining fields, such as outputParameterChanges, stay shared with
        // the host's data.
        auto piece = data;
        piece.numSamples = end - start;
        piece.inputParameterChanges = &pieceChanges;

        // The plug-in takes no events; any that a host sends go with the first piece.
        if (i > 0)
            piece.inputEvents = nullptr;

        // Points each channel start samples into the host's buffers, so pieces read and write in
        // place without copying.
        auto offsetBuses = [start] (const Vst::AudioBusBuffers* source, int32 numBuses, auto& buses, auto& channels)
        {
            for (int32 b = 0; b < numBuses; ++b)
            {
                const auto bus = static_cast<size_t> (b);
                buses[bus] = source[b];
                // Uses member arrays, so the host's bus and channel-pointer arrays are never
                // modified.
                buses[bus].channelBuffers32 = channels[bus].data();

                for (int32 c = 0; c < source[b].numChannels; ++c)
                    channels[bus][static_cast<size_t> (c)] = source[b].channelBuffers32[c] + start;
            }
        };

        offsetBuses (data.inputs, data.numInputs, inputBuses, inputChannels);
        offsetBuses (data.outputs, data.numOutputs, outputBuses, outputChannels);
        piece.inputs = data.numInputs > 0 ? inputBuses.data() : nullptr;
        piece.outputs = data.numOutputs > 0 ? outputBuses.data() : nullptr;

        if (data.processContext != nullptr)
        {
            // Advances the transport by start, so time-based code sees the piece's real position.
            context.projectTimeSamples = data.processContext->projectTimeSamples + start;
            context.continousTimeSamples = data.processContext->continousTimeSamples + start;
            piece.processContext = &context;
        }

        const auto result = wrapped.process (piece);

        // The first failure ends the block; earlier pieces have already been processed.
        if (result != kResultOk)
            return result;
    }

    return kResultOk;
}

} // namespace vesper::plugin
