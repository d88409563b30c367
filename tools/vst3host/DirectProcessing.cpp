/*
 * Calls a VST3 plug-in's audio component directly through the SDK's interfaces, leaving out the
 * framework's hosting. Small local objects stand in for what a host supplies: per-parameter point
 * queues, a per-block change list and a growing memory stream. Their reference counts are answered
 * but not kept, so their lives are their owners'. getComponent borrows the IComponent from the
 * instance's extensions. From it, the free functions offer bus arrangements or move state chunks
 * through a MemoryStream. DirectProcessor holds one IAudioProcessor reference for its whole life
 * and rebuilds buses and parameter changes for every block it processes.
 */
#include "DirectProcessing.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cstring>
#include <stdexcept>

namespace vesper::host
{

using namespace Steinberg;

// The SDK's interfaces have no virtual destructors; these objects are never deleted through
// them, only by their owners.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace
{
    /// The points of one parameter in one block. Its life is the owning list's, so reference
    /// counting is only answered, never acted on.
    class ParameterQueue  : public Vst::IParamValueQueue
    {
    public:
        explicit ParameterQueue (Vst::ParamID idToUse) : id (idToUse) {}
        virtual ~ParameterQueue() = default;

        // Only FUnknown and IParamValueQueue are answered; any other ID gets null and
        // kNoInterface. No reference is added, in keeping with addRef doing nothing.
        tresult PLUGIN_API queryInterface (const TUID queriedIID, void** object) override
        {
            if (FUnknownPrivate::iidEqual (queriedIID, FUnknown_iid) || FUnknownPrivate::iidEqual (queriedIID, Vst::IParamValueQueue_iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // No count is kept, and the owning list's unique_ptr frees the queue. A queue pointer
        // therefore stays valid only until that list is next cleared, which process does at the
        // start of every block.
        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }

        Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
        int32 PLUGIN_API getPointCount() override           { return static_cast<int32> (points.size()); }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            // An out-of-range index returns kResultFalse and leaves both out-arguments untouched.
            if (index < 0 || index >= getPointCount())
                return kResultFalse;

            sampleOffset = points[static_cast<size_t> (index)].first;
            value = points[static_cast<size_t> (index)].second;
            return kResultTrue;
        }

        // Points are appended as given, neither sorted nor merged, so the caller's order is what
        // the plug-in sees. The index is the new point's position; the third point added gets 2.
        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
        {
            index = getPointCount();
            points.emplace_back (sampleOffset, value);
            return kResultTrue;
        }

    private:
        Vst::ParamID id;
        // Each entry is a sample offset within the block and its normalised value.
        std::vector<std::pair<int32, double>> points;
    };

    /// The parameter changes of one block, one queue per parameter.
    class ParameterChanges  : public Vst::IParameterChanges
    {
    public:
        virtual ~ParameterChanges() = default;

        tresult PLUGIN_API queryInterface (const TUID queriedIID, void** object) override
        {
            if (FUnknownPrivate::iidEqual (queriedIID, FUnknown_iid) || FUnknownPrivate::iidEqual (queriedIID, Vst::IParameterChanges_iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }

        int32 PLUGIN_API getParameterCount() override   { return static_cast<int32> (queues.size()); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t> (index)].get() : nullptr;
        }

        // A linear search finds an existing queue with this ID, so every point of one parameter
        // lands in one queue. For points with IDs 7, 3, 7, queue 0 holds the two points of 7 and
        // queue 1 the point of 3.
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
        {
            for (size_t i = 0; i < queues.size(); ++i)
            {
                if (queues[i]->getParameterId() == id)
                {
                    index = static_cast<int32> (i);
                    return queues[i].get();
                }
            }

            index = getParameterCount();
            queues.push_back (std::make_unique<ParameterQueue> (id));
            return queues.back().get();
        }

        // Destroys every queue, so any queue pointer handed out before becomes dangling.
        void clear()    { queues.clear(); }

    private:
        std::vector<std::unique_ptr<ParameterQueue>> queues;
    };

    /// A growing stream over memory, as hosts give to a component's getState.
    class MemoryStream  : public IBStream
    {
    public:
        MemoryStream() = default;
        virtual ~MemoryStream() = default;

        tresult PLUGIN_API queryInterface (const TUID queriedIID, void** object) override
        {
            if (FUnknownPrivate::iidEqual (queriedIID, FUnknown_iid) || FUnknownPrivate::iidEqual (queriedIID, IBStream_iid))
            {
                *object = this;
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override     { return 1; }
        uint32 PLUGIN_API release() override    { return 1; }

        // Copies the smaller of the request and the bytes left, never a negative count. With 10
        // bytes held and the position at 8, a request for 5 copies 2 and leaves the position at
        // 10. A negative request copies nothing and reports 0 bytes read before returning
        // kInvalidArgument.
        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            auto available = static_cast<int64> (data.getSize()) - position;
            auto count = std::max<int64> (0, std::min<int64> (numBytes, available));

            if (count > 0)
                std::memcpy (buffer, static_cast<const char*> (data.getData()) + position, static_cast<size_t> (count));

            position += count;

            if (numBytesRead != nullptr)
                *numBytesRead = static_cast<int32> (count);

            return numBytes >= 0 ? kResultOk : kInvalidArgument;
        }

        // The block grows to the position plus the byte count, keeping its bytes and zeroing the
        // new space. A seek past the end followed by a write therefore leaves a zero-filled gap.
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            if (numBytes < 0)
                return kInvalidArgument;

            auto end = static_cast<size_t> (position) + static_cast<size_t> (numBytes);

            if (end > data.getSize())
                data.setSize (end, true);

            if (numBytes > 0)
                std::memcpy (static_cast<char*> (data.getData()) + position, buffer, static_cast<size_t> (numBytes));

            position += numBytes;

            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;

            return kResultOk;
        }

        tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
        {
            // An unknown mode takes the end branch here but is rejected below before the position
            // changes.
            auto base = mode == kIBSeekSet ? 0 : (mode == kIBSeekCur ? position : static_cast<int64> (data.getSize()));
            auto target = base + offset;

            if (target < 0 || mode < kIBSeekSet || mode > kIBSeekEnd)
                return kInvalidArgument;

            position = target;

            if (result != nullptr)
                *result = position;

            return kResultOk;
        }

        tresult PLUGIN_API tell (int64* result) override
        {
            if (result == nullptr)
                return kInvalidArgument;

            *result = position;
            return kResultOk;
        }

        // Returns every byte written, whatever the current position.
        const juce::MemoryBlock& getData() const noexcept    { return data; }

    private:
        juce::MemoryBlock data;
        int64 position = 0;
    };

    // Only a VST3 client sets the pointer, so any other format throws. The reference is borrowed,
    // with no reference count taken.
    Vst::IComponent& getComponent (juce::AudioPluginInstance& instance)
    {
        struct ComponentFinder  : public juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override    { component = client.getIComponentPtr(); }
            Vst::IComponent* component = nullptr;
        };

        ComponentFinder finder;
        instance.getExtensions (finder);

        if (finder.component == nullptr)
            throw std::runtime_error ("The plug-in has no VST3 audio component");

        return *finder.component;
    }
}

#pragma GCC diagnostic pop

bool offerBusArrangements (juce::AudioPluginInstance& instance, const juce::AudioProcessor::BusesLayout& layout)
{
    void* found = nullptr;

    // queryInterface hands back a counted reference, which the guard below releases.
    if (getComponent (instance).queryInterface (Vst::IAudioProcessor_iid, &found) != kResultOk || found == nullptr)
        throw std::runtime_error ("The plug-in has no VST3 audio processor");

    auto* processor = static_cast<Vst::IAudioProcessor*> (found);
    // The guard releases on every exit, including the throw from toArrangement for an unsupported
    // set.
    struct Release { Vst::IAudioProcessor* p; ~Release() { p->release(); } } release { processor };

    // Any set besides disabled, mono or stereo throws; a 5.1 bus, for example.
    auto toArrangement = [] (const juce::AudioChannelSet& set) -> Vst::SpeakerArrangement
    {
        if (set.isDisabled())                          return Vst::SpeakerArr::kEmpty;
        if (set == juce::AudioChannelSet::mono())      return Vst::SpeakerArr::kMono;
        if (set == juce::AudioChannelSet::stereo())    return Vst::SpeakerArr::kStereo;

        throw std::runtime_error ("Only disabled, mono and stereo buses can be offered");
    };

    std::vector<Vst::SpeakerArrangement> inputs, outputs, originalInputs, originalOutputs;

    for (auto& set : layout.inputBuses)   inputs.push_back (toArrangement (set));
    for (auto& set : layout.outputBuses)  outputs.push_back (toArrangement (set));

    // Reads the processor's current arrangement for each bus the instance reports, so it can be
    // restored afterwards. A bus whose query fails keeps kEmpty.
    for (auto [direction, list] : { std::pair { Vst::kInput, &originalInputs }, std::pair { Vst::kOutput, &originalOutputs } })
    {
        for (int32 bus = 0; bus < instance.getBusCount (direction == Vst::kInput); ++bus)
        {
            Vst::SpeakerArrangement arrangement = Vst::SpeakerArr::kEmpty;
            processor->getBusArrangement (direction, bus, arrangement);
            list->push_back (arrangement);
        }
    }

    // Some plug-ins fail on null arrays even with no buses.
    Vst::SpeakerArrangement none = Vst::SpeakerArr::kEmpty;
    // A list with no buses passes a pointer to one empty arrangement with a count of 0, not a null
    // array.
    auto offer = [&] (std::vector<Vst::SpeakerArrangement>& in, std::vector<Vst::SpeakerArrangement>& out)
    {
        return processor->setBusArrangements (in.empty() ? &none : in.data(), static_cast<int32> (in.size()),
                                              out.empty() ? &none : out.data(), static_cast<int32> (out.size()));
    };

    // Only kResultTrue counts as accepted. The original arrangements are offered back whether or
    // not the new ones were taken, and the result of that second offer is not checked.
    const auto taken = offer (inputs, outputs) == kResultTrue;
    offer (originalInputs, originalOutputs);
    return taken;
}

// Returns the bytes that getState wrote into a fresh stream; any result other than kResultOk
// throws.
juce::MemoryBlock readComponentState (juce::AudioPluginInstance& instance)
{
    MemoryStream stream;

    if (getComponent (instance).getState (&stream) != kResultOk)
        throw std::runtime_error ("The plug-in did not give its state");

    return stream.getData();
}

// The chunk is copied into a stream and rewound to byte 0. Without the seek, setState would start
// reading at the end and find nothing.
void writeComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
{
    MemoryStream stream;
    stream.write (const_cast<void*> (chunk.getData()), static_cast<int32> (chunk.getSize()), nullptr);
    stream.seek (0, IBStream::kIBSeekSet, nullptr);

    if (getComponent (instance).setState (&stream) != kResultOk)
        throw std::runtime_error ("The plug-in refused its state");
}

// Holds the processor reference and two change lists that are reused, after clearing, for every
// block.
struct DirectProcessor::Implementation
{
    Vst::IAudioProcessor* processor = nullptr;
    ParameterChanges inputChanges, outputChanges;
};

// The reference from queryInterface is kept until the destructor releases it; an instance without
// a processor throws here.
DirectProcessor::DirectProcessor (juce::AudioPluginInstance& instanceToUse)
    : instance (instanceToUse), implementation (std::make_unique<Implementation>())
{
    void* processor = nullptr;

    if (getComponent (instance).queryInterface (Vst::IAudioProcessor_iid, &processor) != kResultOk || processor == nullptr)
        throw std::runtime_error ("The plug-in has no VST3 audio processor");

    implementation->processor = static_cast<Vst::IAudioProcessor*> (processor);
}

DirectProcessor::~DirectProcessor()
{
    if (implementation->processor != nullptr)
        implementation->processor->release();
}

bool DirectProcessor::process (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, int numFrames,
                               const std::vector<ParameterPoint>& points, int64_t positionInFrames)
{
    // Walks the instance's buses in order, giving each one consecutive channel pointers. With a
    // stereo bus followed by a disabled one, pointers 0 and 1 go to bus 0 and bus 1 gets 0
    // channels and a null array. Too few pointers throws, and extra pointers are ignored.
    auto makeBuses = [this] (bool isInput, std::vector<float*>& channels)
    {
        std::vector<Vst::AudioBusBuffers> buses (static_cast<size_t> (instance.getBusCount (isInput)));
        size_t next = 0;

        for (size_t i = 0; i < buses.size(); ++i)
        {
            auto* bus = instance.getBus (isInput, static_cast<int> (i));
            auto numChannels = bus->isEnabled() ? bus->getNumberOfChannels() : 0;

            if (next + static_cast<size_t> (numChannels) > channels.size())
                throw std::runtime_error ("Fewer channels given than the buses take");

            buses[i].numChannels = numChannels;
            buses[i].silenceFlags = 0;
            buses[i].channelBuffers32 = numChannels > 0 ? channels.data() + next : nullptr;
            next += static_cast<size_t> (numChannels);
        }

        return buses;
    };

    // The SDK's buffers are not const, though a plug-in does not write its inputs.
    std::vector<float*> inputChannels;

    for (auto* channel : inputs)
        inputChannels.push_back (const_cast<float*> (channel));

    // A non-const copy is taken because channelBuffers32 points into it. These local vectors must
    // outlive the process call, which they do.
    auto outputChannels = outputs;
    auto inputBuses = makeBuses (true, inputChannels);
    auto outputBuses = makeBuses (false, outputChannels);

    // Drops the previous block's queues, along with anything the plug-in wrote into its output
    // changes.
    implementation->inputChanges.clear();
    implementation->outputChanges.clear();

    for (auto& point : points)
    {
        int32 queueIndex = 0, pointIndex = 0;

        if (auto* queue = implementation->inputChanges.addParameterData (point.parameterID, queueIndex))
            queue->addPoint (point.offset, point.value, pointIndex);
    }

    // Only the state, rate and project position are set; the value-initialisation leaves every
    // other field zero.
    Vst::ProcessContext context {};
    context.state = Vst::ProcessContext::kPlaying;
    context.sampleRate = instance.getSampleRate();
    context.projectTimeSamples = positionInFrames;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numFrames;
    data.numInputs = static_cast<int32> (inputBuses.size());
    data.numOutputs = static_cast<int32> (outputBuses.size());
    data.inputs = inputBuses.empty() ? nullptr : inputBuses.data();
    data.outputs = outputBuses.empty() ? nullptr : outputBuses.data();
    data.inputParameterChanges = &implementation->inputChanges;
    data.outputParameterChanges = &implementation->outputChanges;
    data.processContext = &context;

    // Only kResultOk counts as success; any other result returns false.
    return implementation->processor->process (data) == kResultOk;
}

} // namespace vesper::host
