/*
 * Test doubles for driving an AudioMIDIPerformer without a compiled program. FakeRig parses JSON
 * endpoint lists, numbers them into a HandleEngine's table, hands that table to the performer's
 * coercion and installs a FakePerformer. The fake logs every block size, value, event and input
 * frame it is sent. It renders output computed only from handle, channel and absolute frame, so
 * tests can predict every sample, and it replays a per-handle list of output events after each
 * advance. makeUnitEngine and makeUnitPerformer instead wire a real generated engine the way a
 * stereo renderer would.
 */
#pragma once

#include "patch/AudioMIDIPerformer.h"
#include "DescribingEngine.h"

#include <vesper/json.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A performer that records what it is given and renders a known pattern, for driving an
// AudioMIDIPerformer by hand. Not for allocation tests: it records into vectors.
struct FakePerformer  : public vesper::com::ObjectWithAtomicRefCount<vesper::PerformerInterface>
{
    // Channel count and sample width of one stream. inputStreams and outputStreams need an entry
    // for every handle the performer copies frames to or from, or map::at throws
    // std::out_of_range.
    struct Stream
    {
        uint32_t numChannels = 1;
        bool isFloat64 = false;
    };

    // One value or event delivered to the performer. kind tells which, and rampOrTypeIndex holds
    // the ramp length for a value or the data type index for an event.
    struct Input
    {
        enum Kind { value, event } kind;
        uint32_t handle, rampOrTypeIndex;
        uint32_t data;   // the first four bytes
        // advanceCount at the moment of delivery, so 0 means the input arrived before the first
        // advance of the fake's life.
        size_t advanceIndex;
    };

    // An event handed out by iterateOutputEvents; frame is relative to the block just rendered.
    struct OutputEvent
    {
        uint32_t frame;
        int32_t data;
    };

    /// The sample an output stream renders for a channel at a frame counted from the start.
    static double getOutputSample (uint32_t handle, uint32_t channel, uint64_t frame)
    {
        // A pure function of its arguments, so a test can compute the expected output: handle 3,
        // channel 1, frame 1234 gives 30000 + 1000 + 234 = 31234. The frame wraps every 1000 so it
        // stays below the channel digit.
        return handle * 10000.0 + channel * 1000.0 + double (frame % 1000);
    }

    // Set up by the test.
    std::map<uint32_t, Stream> inputStreams, outputStreams;
    // Keyed by handle. The same list is offered again after every advance, and a handle missing
    // from the map makes iterateOutputEvents throw.
    std::map<uint32_t, std::vector<OutputEvent>> eventsPerBlock;   // emitted after every advance
    // Runs at the end of each advance, after the counters have moved; tests use it to throw or to
    // sample state mid-block.
    std::function<void()> onAdvance;

    // Recorded.
    std::vector<uint32_t> blockSizes;
    std::vector<Input> inputs;
    // Each setInputFrames call appends one vector of n * channels interleaved floats, so element p
    // is the p-th piece this handle received.
    std::map<uint32_t, std::vector<std::vector<float>>> inputFrames;   // per handle, per block
    // Counts every event offered to a callback, including one the callback refused.
    std::map<uint32_t, size_t> eventsTakenPerHandle;
    size_t advanceCount = 0;
    // Frames advanced over all blocks so far; copyOutputFrames derives the absolute start of the
    // current block from it.
    uint64_t framesRendered = 0;
    uint32_t blockSize = 0;

    // Logged so tests can see how a host block was cut into pieces.
    vesper::EngineResult setBlockSize (uint32_t n) override
    {
        blockSizes.push_back (n);
        blockSize = n;
        return 0;
    }

    vesper::EngineResult setInputFrames (uint32_t handle, const void* data, uint32_t n) override
    {
        // Reads n frames as floats for the stream's channel count, whatever isFloat64 says.
        auto channels = inputStreams.at (handle).numChannels;
        auto* f = static_cast<const float*> (data);
        inputFrames[handle].emplace_back (f, f + size_t (n) * channels);
        return 0;
    }

    vesper::EngineResult setInputValue (uint32_t handle, const void* data, uint32_t ramp) override
    {
        uint32_t first = 0;
        // Only the first four bytes are kept; a float32 keeps its bits, and wider types keep only
        // their leading bytes.
        std::memcpy (&first, data, 4);
        inputs.push_back ({ Input::value, handle, ramp, first, advanceCount });
        return 0;
    }

    vesper::EngineResult addInputEvent (uint32_t handle, uint32_t typeIndex, const void* data) override
    {
        uint32_t first = 0;
        std::memcpy (&first, data, 4);
        inputs.push_back ({ Input::event, handle, typeIndex, first, advanceCount });
        return 0;
    }

    vesper::EngineResult copyOutputValue (uint32_t, void*) override     { return 0; }

    vesper::EngineResult copyOutputFrames (uint32_t handle, void* dest, uint32_t n) override
    {
        auto& stream = outputStreams.at (handle);
        // Assumes advance has already run for this block, so framesRendered is the block's end:
        // after two 512-frame advances it is 1024, and the copy starts at absolute frame 512.
        const auto start = framesRendered - blockSize;

        for (uint32_t f = 0; f < n; ++f)
        {
            for (uint32_t c = 0; c < stream.numChannels; ++c)
            {
                auto v = getOutputSample (handle, c, start + f);
                // The destination is interleaved: frame f, channel c sits at f * numChannels + c,
                // written as double or float according to isFloat64.
                auto index = size_t (f) * stream.numChannels + c;

                if (stream.isFloat64)
                    static_cast<double*> (dest)[index] = v;
                else
                    static_cast<float*> (dest)[index] = static_cast<float> (v);
            }
        }

        return 0;
    }

    vesper::EngineResult iterateOutputEvents (uint32_t handle, void* context, vesper::HandleOutputEventCallback callback) override
    {
        auto found = eventsPerBlock.find (handle);

        if (found == eventsPerBlock.end())
            throw std::runtime_error ("unknown event handle");

        for (auto& e : found->second)
        {
            // Counted before the callback, so a refused event still counts; tests use this to see
            // where an iteration stopped.
            ++eventsTakenPerHandle[handle];

            // Each event goes out with type index 0 and its four data bytes; a false return ends
            // this handle's iteration.
            if (! callback (context, handle, 0, e.frame, &e.data, sizeof (e.data)))
                break;
        }

        return 0;
    }

    vesper::EngineResult reset() override                                { return 0; }

    vesper::EngineResult advance() override
    {
        ++advanceCount;
        // Counters move before onAdvance, so a throwing hook still leaves this block counted.
        framesRendered += blockSize;

        if (onAdvance)
            onAdvance();

        return 0;
    }

    // Fixed answers: no name strings, no xruns, a 512-frame maximum, a 32-event buffer, no latency
    // and no runtime error.
    const char* getStringForHandle (uint32_t, size_t& length) override   { length = 0; return ""; }
    uint32_t getXRuns() override                                         { return 0; }
    uint32_t getMaximumBlockSize() override                              { return 512; }
    uint32_t getEventBufferSize() override                               { return 32; }
    double getLatency() override                                         { return 0; }
    const char* getRuntimeError() override                               { return nullptr; }
};

// An engine that answers handles from a table.
struct HandleEngine  : public DescribingEngine
{
    // Endpoint ID text to handle; getEndpointHandle answers 0 for an ID not in the table.
    std::map<std::string, uint32_t> handles;

    uint32_t getEndpointHandle (const char* id) override
    {
        auto found = handles.find (id);
        return found != handles.end() ? found->second : 0;
    }
};

// An AudioMIDIPerformer around a FakePerformer, with the endpoints of a JSON description
// (inputs and outputs) mapped to the handles 1, 2, ... in order: inputs first, then outputs.
struct FakeRig
{
    explicit FakeRig (const std::string& inputsJSON = "[]", const std::string& outputsJSON = "[]")
    {
        auto inputs = vesper::EndpointDetailsList::fromJSON (vesper::json::parse (inputsJSON), true);
        auto outputs = vesper::EndpointDetailsList::fromJSON (vesper::json::parse (outputsJSON), false);

        auto engine = vesper::com::create<HandleEngine>();
        // Handles start at 1 and follow the JSON order, inputs then outputs: two inputs and one
        // output get 1, 2 and 3. An ID present in both lists keeps the later, output handle.
        uint32_t handle = 0;

        for (auto& e : inputs)
            engine->handles[e.endpointID.toString()] = ++handle;

        for (auto& e : outputs)
            engine->handles[e.endpointID.toString()] = ++handle;

        // Kept as a copy for handle() lookups.
        handles = engine->handles;
        rig = std::make_unique<vesper::AudioMIDIPerformer> (vesper::Engine (engine));
        // The coercion is initialised with both endpoint lists before any mapping is added, and
        // every handle in the table is then mapped.
        rig->coercion.initialise (inputs, outputs);

        for (auto& [id, h] : handles)
            rig->coercion.addMapping (id, h);

        // Replaces the performer after construction; fake is a plain pointer to it that FakeRig
        // never deletes.
        fake = new FakePerformer();
        rig->performer = vesper::Performer (vesper::com::Ptr<vesper::PerformerInterface> (fake));

        inputList = inputs;
        outputList = outputs;
    }

    /// Runs one block in place over buffer, with incoming messages and a MIDI output.
    bool process (vesper::buffer::ChannelArrayBuffer<float>& buffer,
                  std::vector<vesper::midi::ShortMessage> messages = {},
                  const vesper::audio::MIDIOutput* midiOut = nullptr)
    {
        // One view serves as both input and output, so the block is processed in place and the
        // test reads the result back from buffer.
        vesper::audio::AudioMIDIBlock block;
        block.audioInput = buffer.getView();
        block.audioOutput = buffer.getView();
        block.midiMessages = messages;
        block.onMIDIOutput = midiOut;
        return rig->process (block);
    }

    // Throws std::out_of_range for an ID absent from the description.
    uint32_t handle (const std::string& id) const    { return handles.at (id); }

    std::unique_ptr<vesper::AudioMIDIPerformer> rig;
    FakePerformer* fake = nullptr;
    std::map<std::string, uint32_t> handles;
    vesper::EndpointDetailsList inputList, outputList;
};

//==============================================================================
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"

// The emulated unit's engine, loaded and linked at a fixed session ID, so that two
// performers made from it render the same.
inline vesper::Engine makeUnitEngine (double frequency)
{
    auto engine = vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>();
    // The session ID is fixed at 1234 so that engines built with the same frequency match. The
    // frequency is inserted as std::to_string text.
    engine->setBuildSettings (("{\"frequency\": " + std::to_string (frequency) + ", \"sessionID\": 1234}").c_str());
    engine->load (nullptr, nullptr, nullptr, nullptr);
    engine->link (nullptr);
    return vesper::Engine (vesper::com::Ptr<vesper::EngineInterface> (engine));
}

// An AudioMIDIPerformer around a performer of the unit, wired by hand as a renderer wires
// it for a stereo host: the stereo input and output, and the level events.
inline std::unique_ptr<vesper::AudioMIDIPerformer> makeUnitPerformer (const vesper::Engine& engine)
{
    using vesper::AudioMIDIPerformer;
    auto p = std::make_unique<AudioMIDIPerformer> (engine);
    auto inputs = engine.getInputEndpoints();
    auto outputs = engine.getOutputEndpoints();
    p->coercion.initialise (inputs, outputs);

    // Every input and output endpoint is mapped to the handle the engine reports for its ID.
    for (auto* list : { &inputs, &outputs })
        for (auto& e : *list)
            p->coercion.addMapping (e.endpointID.toString(), engine->getEndpointHandle (e.endpointID.toString().c_str()));

    // Only inputs are entered in inputHandles.
    for (auto& e : inputs)
        p->inputHandles[e.endpointID.toString()] = engine->getEndpointHandle (e.endpointID.toString().c_str());

    // Two host channels. Each pair maps an endpoint channel to a host channel, here straight
    // across.
    AudioMIDIPerformer::Builder builder (*p, 2);
    builder.connectAudioInputTo (performer::Tarnwell2::audioInHandle, 2, { { 0, 0 }, { 1, 1 } }, nullptr);
    builder.addOutputCopyFunction (AudioMIDIPerformer::SampleType::float32, performer::Tarnwell2::audioOutHandle, 2, { { 0, 0 }, { 1, 1 } }, nullptr);
    // levelOut is collected as an output event endpoint, registered by hand rather than through
    // the builder.
    p->outputEventEndpoints.push_back ({ performer::Tarnwell2::levelOutHandle, vesper::EndpointID::create ("levelOut") });
    builder.createOutputChannelClearAction();

    // The performer is created after the copy actions are built. Its block size is capped at 512,
    // and the coercion's dictionary is given the same performer.
    p->performer = vesper::Performer (vesper::com::Ptr<vesper::PerformerInterface> (engine->createPerformer()));
    p->maximumBlockSize = std::min (p->performer->getMaximumBlockSize(), 512u);
    p->coercion.dictionary->performer = p->performer;
    return p;
}
