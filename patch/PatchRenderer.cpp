/*
 * Builds a patch renderer from a loaded engine and forwards what it produces. build loads the
 * precompiled program, records its endpoints, makes parameters and timeline endpoint IDs
 * (scanEndpointList), maps host audio channels and MIDI onto a new AudioMIDIPerformer, links, and
 * only then publishes the performer and gives every parameter its saved or default value. While a
 * replacement renderer is being built, takeValuesSetDuringBuild carries values changed on the old
 * renderer's parameters over to the new ones. On the audio thread postPendingParameterValues
 * writes parameter values left pending, and a dedicated thread drains the performer's output event
 * queue and posts each event to the message loop.
 */
#include "PatchRenderer.h"
#include "AudioMIDIPerformer.h"
#include "PatchParameter.h"
#include "PatchWorker.h"
#include "vesper/BuildSettings.h"
#include "vesper/json.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace vesper
{

namespace
{
    // Queue size given to each AudioMIDIPerformer that build makes.
    constexpr uint32_t fifoSize = 65536;

    // A missing or unloaded engine gives handle 0, which build treats as no handle when it
    // collects event outputs.
    uint32_t getHandle (const Engine& engine, const EndpointID& endpointID)
    {
        if (engine && engine->isLoaded())
            return engine->getEndpointHandle (endpointID.toString().c_str());

        return 0;
    }

    // Copies the characters between begin and end; a null string gives an empty result, which
    // build reads as no link errors.
    std::string takeString (com::String* text)
    {
        com::Ptr<com::String> holder (text);

        if (holder == nullptr)
            return {};

        return std::string (holder->begin(), static_cast<size_t> (holder->end() - holder->begin()));
    }

    // Only single scalar numbers and bools can become parameters; arrays, vectors and objects
    // cannot.
    bool isParameterType (const value::Type& type)
    {
        return type.isInt32() || type.isInt64() || type.isFloat32() || type.isFloat64() || type.isBool();
    }

    bool hasSingleObjectType (const EndpointDetails& endpoint)
    {
        return endpoint.dataTypes.size() == 1 && endpoint.dataTypes[0].isObject();
    }

    // One member that a timeline event type must have: its name and the kinds it may be.
    struct MemberRule
    {
        // The member's expected name, compared exactly.
        std::string_view name;
        // When only one kind is allowed, both fields hold it, as in the Position and Tempo rules.
        value::Type::MainType kind, alternativeKind;
    };

    // True when an object type has exactly these members, in this order.
    bool hasMembers (const value::Type& type, std::initializer_list<MemberRule> rules)
    {
        // A type with one member more or fewer than the rules is rejected outright.
        if (type.getNumObjectMembers() != rules.size())
            return false;

        // Members are matched by position, so a TimeSignature whose members are denominator then
        // numerator fails.
        uint32_t index = 0;

        for (auto& rule : rules)
        {
            auto& member = type.getObjectMember (index++);
            auto kind = member.type.getMainType();

            if (member.name != rule.name || (kind != rule.kind && kind != rule.alternativeKind))
                return false;
        }

        return true;
    }
}

//==============================================================================
TimelineEventGenerator::TimelineEventGenerator()
    : timeSignature (value::createObject ("TimeSignature", "numerator", int32_t(), "denominator", int32_t())),
      tempo (value::createObject ("Tempo", "bpm", 0.0f)),
      transportState (value::createObject ("TransportState", "flags", int32_t())),
      position (value::createObject ("Position", "frameIndex", int64_t(), "quarterNote", 0.0, "barStartQuarterNote", 0.0))
{
}

//==============================================================================
Patch::PatchRenderer::PatchRenderer (Patch& p)
    : patch (p), outputEventHandler (std::make_shared<threading::ThreadSafeFunctor<OutputEventFunction>>())
{
    // The lambda keeps a plain this; the destructor resets the handler before the renderer goes.
    outputEventHandler->set ([this] (uint64_t frame, std::string_view endpointID, const value::ValueView& value)
    {
        deliverOutputEvent (frame, endpointID, value);
    });
}

// The order below matters: the output event thread is stopped before the performer it reads is
// reset.
Patch::PatchRenderer::~PatchRenderer()
{
    // Parameters may outlive the renderer (the host's parameters hold them): they let go of it
    // first, waiting for any value that is on its way into it.
    for (auto& parameter : parameterList)
        parameter->disconnect();

    // The worker and the check timer go before the output event machinery they might touch.
    patchWorker.reset();
    infiniteLoopCheckTimer.clear();
    // Resetting the handler before stopping the thread leaves messages already posted with nothing
    // left to call into this renderer.
    outputEventHandler->reset();
    outputEventThread.stop();
    parameterMap.clear();
    performer.reset();
}

// A build that stopped before linking, or ended with errors, has no usable performer.
bool Patch::PatchRenderer::isPlayable() const
{
    return performer != nullptr && ! diagnostics.hasErrors();
}

// Every error added here is filed as a compile error, whatever its cause.
void Patch::PatchRenderer::addError (std::string text)
{
    DiagnosticMessage message;
    message.description = std::move (text);
    message.type = DiagnosticMessage::Type::error;
    message.category = DiagnosticMessage::Category::compile;
    diagnostics.add (message);
}

//==============================================================================
bool Patch::PatchRenderer::loadProgram (Engine& engine, PlaybackParams newPlaybackParams, bool resolveExternals,
                                        const TransformSourceFunction& transformSource,
                                        const std::function<void()>& checkForCancellation)
{
    // Only the first source file is read and run through transformSource, whose diagnostics land
    // in this renderer's list; the path then always ends with an error and false.
    if (manifest.buildFromSource && ! manifest.sourceFiles.empty())
    {
        checkForCancellation();

        const auto& file = manifest.sourceFiles.front();
        auto content = manifest.readFileContent (file);

        if (! content)
        {
            addError ("Could not open source file: " + file);
            return false;
        }

        // Without a path resolver the bare file name is passed on.
        auto fullPath = manifest.getFullPathForFile ? manifest.getFullPathForFile (file) : file;
        auto transformed = transformSource (diagnostics, fullPath, *content);
        (void) transformed;

        // Only precompiled programs can be loaded: there is no compiler to give the text to.
        addError ("Compiling patch sources is not supported: " + file);
        return false;
    }

    if (engine)
    {
        // The engine's own build settings are read back, given this playback's rate, block size
        // and main processor, and written again as JSON before loading.
        auto settings = BuildSettings::fromJSON (takeString (engine->getBuildSettings()));
        settings.setFrequency (newPlaybackParams.sampleRate);
        settings.setMaxBlockSize (static_cast<int32_t> (newPlaybackParams.blockSize));
        settings.setMainProcessor (manifest.mainProcessor);
        engine->setBuildSettings (json::toString (settings.getValue(), true).c_str());
    }

    checkForCancellation();

    // The resolver keeps views into this renderer's manifest, which outlives the load.
    auto resolveVariable = resolveExternals ? manifest.createExternalResolverFunction()
                                            : ExternalVariableResolver ([] (const ExternalVariable&) { return value::Value(); });

    // Checked only here, after the settings step, which skips itself when there is no engine.
    if (! engine)
    {
        addError ("missing engine");
        return false;
    }

    // A failed load leaves its reasons in diagnostics; the endpoint lists stay as they were.
    if (! engine.load (diagnostics, nullptr, resolveVariable, {}))
        return false;

    // These lists feed both the performer mappings in build and scanEndpointList.
    programDetails = engine.getProgramDetails();
    inputEndpoints = engine.getInputEndpoints();
    outputEndpoints = engine.getOutputEndpoints();
    return true;
}

//==============================================================================
void Patch::PatchRenderer::build (Engine& engine, LoadParams& newLoadParams, PlaybackParams newPlaybackParams,
                                  bool resolveExternals, bool performLink,
                                  const com::Ptr<CacheDatabaseInterface>& linkCache,
                                  const TransformSourceFunction& transformSource,
                                  const std::function<void()>& checkForCancellation)
{
    // JSON parse errors and runtime errors become diagnostics; exceptions of other types leave
    // build.
    try
    {
        playbackParams = newPlaybackParams;
        // The manifest is moved out, but newLoadParams.parameterValues is still read at the end of
        // build.
        manifest = std::move (newLoadParams.manifest);

        auto loaded = loadProgram (engine, newPlaybackParams, resolveExternals, transformSource, checkForCancellation);

        // Without resolved externals build ends after loading, with no performer, so isPlayable
        // stays false.
        if (! (resolveExternals && loaded))
            return;

        checkForCancellation();

        // Built locally and published only after a successful link, so a failed build leaves
        // performer null.
        auto newPerformer = std::make_unique<AudioMIDIPerformer> (engine, fifoSize);

        // Exact layouts of every endpoint, and the handles by ID.
        newPerformer->coercion.initialise (inputEndpoints, outputEndpoints);

        for (auto& endpoint : inputEndpoints)
        {
            auto handle = getHandle (engine, endpoint.endpointID);
            newPerformer->coercion.addMapping (endpoint.endpointID.toString(), handle);
            newPerformer->inputHandles[endpoint.endpointID.toString()] = handle;
        }

        // The output scratch buffer is the largest single endpoint's need in bytes, not the sum: a
        // stereo float32 stream needs 2 × maxFramesPerBlock × 4, a mono float64 one 1 ×
        // maxFramesPerBlock × 8, and the larger is kept.
        size_t outputScratchSize = 0;
        uint32_t totalOutputFloatChannels = 0, totalOutputAudioChannels = 0;

        for (auto& endpoint : outputEndpoints)
        {
            newPerformer->coercion.addMapping (endpoint.endpointID.toString(), getHandle (engine, endpoint.endpointID));

            if (auto floatChannels = getNumFloatChannelsInStream (endpoint); floatChannels > 0)
            {
                // Only the endpoint's first data type decides the sample size: float32 gives 4
                // bytes, anything else 8.
                auto bytesPerSample = isFloat32 (endpoint.dataTypes[0]) ? sizeof (float) : sizeof (double);
                outputScratchSize = std::max (outputScratchSize, floatChannels * maxFramesPerBlock * bytesPerSample);
                totalOutputFloatChannels += floatChannels;
            }

            totalOutputAudioChannels += endpoint.getNumAudioChannels();
        }

        newPerformer->outputScratch.resize (outputScratchSize);

        AudioMIDIPerformer::Builder builder (*newPerformer, totalOutputFloatChannels);

        // Runs after the mappings are made; it calls shared_from_this, so the renderer must
        // already be owned by a shared_ptr.
        scanEndpointList (engine);

        checkForCancellation();
        sampleRate = playbackParams.sampleRate;

        // Inputs: host channels are handed out in endpoint order; a mono host feeds every
        // channel of every input from its one channel.
        {
            auto numHostInputs = playbackParams.numInputChannels;
            uint32_t hostChannel = 0;

            for (auto& endpoint : inputEndpoints)
            {
                if (auto numChannels = endpoint.getNumAudioChannels(); numChannels > 0)
                {
                    std::vector<AudioMIDIPerformer::ChannelPair> pairs;

                    // With two host inputs and two stereo endpoints, the first gets pairs (0,0)
                    // and (1,1) and the second none, since hostChannel has reached 2. With one
                    // host input, hostChannel stays 0 and every endpoint channel pairs with host
                    // channel 0.
                    for (uint32_t i = 0; i < numChannels && hostChannel < numHostInputs; ++i)
                    {
                        pairs.push_back ({ .endpointChannel = i, .hostChannel = hostChannel });

                        if (numHostInputs != 1)
                            ++hostChannel;
                    }

                    auto listener = createAudioDataListener (endpoint.endpointID);

                    if (auto floatChannels = getNumFloatChannelsInStream (endpoint); floatChannels > 0)
                    {
                        // Grown to the widest input's float channels times maxFramesPerBlock and
                        // never shrunk; counted in elements, unlike outputScratchSize, which is in
                        // bytes.
                        if (newPerformer->inputScratch.size() < floatChannels * maxFramesPerBlock)
                            newPerformer->inputScratch.resize (floatChannels * maxFramesPerBlock);

                        builder.connectAudioInputTo (getHandle (engine, endpoint.endpointID), floatChannels, std::move (pairs), std::move (listener));
                    }
                }
                else if (isMIDIMessageEndpoint (endpoint))
                {
                    builder.connectMIDIInputTo (endpoint);
                }
            }
        }

        // Outputs: a single mono output feeds both channels of a stereo host; otherwise host
        // channels are handed out in endpoint order, and a mono host takes the sum of everything.
        {
            auto numHostOutputs = playbackParams.numOutputChannels;
            uint32_t hostChannel = 0;

            for (auto& endpoint : outputEndpoints)
            {
                if (auto numChannels = endpoint.getNumAudioChannels(); numChannels > 0)
                {
                    std::vector<AudioMIDIPerformer::ChannelPair> pairs;

                    // Only host channels 0 and 1 are fed, even when the host has more outputs.
                    if (totalOutputAudioChannels == 1 && numHostOutputs > 1)
                    {
                        pairs.push_back ({ .endpointChannel = 0, .hostChannel = 0 });
                        pairs.push_back ({ .endpointChannel = 0, .hostChannel = 1 });
                    }
                    else
                    {
                        // With a mono host hostChannel stays 0, so every channel of every output
                        // lands on host channel 0.
                        for (uint32_t i = 0; i < numChannels && hostChannel < numHostOutputs; ++i)
                        {
                            pairs.push_back ({ .endpointChannel = i, .hostChannel = hostChannel });

                            if (numHostOutputs != 1)
                                ++hostChannel;
                        }
                    }

                    auto listener = createAudioDataListener (endpoint.endpointID);

                    if (auto floatChannels = getNumFloatChannelsInStream (endpoint); floatChannels > 0)
                        builder.addOutputCopyFunction (isFloat32 (endpoint.dataTypes[0]) ? AudioMIDIPerformer::SampleType::float32
                                                                                         : AudioMIDIPerformer::SampleType::float64,
                                                       getHandle (engine, endpoint.endpointID), floatChannels, std::move (pairs), std::move (listener));
                }
                else if (isMIDIMessageEndpoint (endpoint))
                {
                    builder.connectMIDIOutputTo (endpoint);
                }
            }
        }

        checkForCancellation();

        // Without linking, build returns with the performer never published.
        if (! performLink)
            return;

        // Linking needs a loaded program that has not been linked yet; anything else is an error.
        if (engine && engine->isLoaded() && ! engine->isLinked())
        {
            auto errors = takeString (engine->link (linkCache.get()));

            if (! errors.empty())
                diagnostics.addFromJSONString (errors);
        }
        else
        {
            addError ("Program must be loaded but not linked");
            return;
        }

        if (diagnostics.hasErrors())
            return;

        // The performer triggers the output event thread, which then drains its queue.
        newPerformer->outputEventsReady = [this] { outputEventThread.trigger(); };

        // Only event outputs with a real handle are forwarded; a handle of 0 is skipped.
        for (auto& endpoint : outputEndpoints)
            if (endpoint.endpointType == EndpointType::event)
                if (auto handle = getHandle (engine, endpoint.endpointID); handle != 0)
                    newPerformer->outputEventEndpoints.push_back ({ handle, endpoint.endpointID });

        // No thread is started when the program has no event outputs.
        if (! newPerformer->outputEventEndpoints.empty())
            startOutputEventThread();

        builder.createOutputChannelClearAction();
        // From here isPlayable can be true.
        performer = std::move (newPerformer);

        if (engine->isLinked())
        {
            Performer enginePerformer (com::Ptr<PerformerInterface> (engine->createPerformer()));
            enginePerformer.library = engine.library;

            if (enginePerformer)
            {
                // Capped at maxFramesPerBlock, which sized both scratch buffers above.
                performer->maximumBlockSize = std::min (enginePerformer->getMaximumBlockSize(), maxFramesPerBlock);
                // Room for a full event buffer from each MIDI output.
                performer->midiOutputMessages.reserve (enginePerformer->getEventBufferSize() * performer->midiOutputHandles.size());

                if (performer->coercion.dictionary != nullptr)
                    performer->coercion.dictionary->performer = enginePerformer;

                latency = enginePerformer->getLatency();
                performer->performer = std::move (enginePerformer);
                // The performer calls this in each block after reading its inputs, so parameter
                // values setValue could not write arrive then.
                performer->writeDeferredInputs = [this] { postPendingParameterValues(); };

                // Each parameter gets its saved value when the load params have one, otherwise its
                // default, forced and without a ramp; this runs only when the engine gives a
                // performer.
                for (auto& [endpointID, parameter] : parameterMap)
                {
                    auto saved = newLoadParams.parameterValues.find (endpointID);
                    parameter->setValue (saved != newLoadParams.parameterValues.end() ? saved->second
                                                                                   : parameter->properties.defaultValue,
                                         true, 0);
                }
            }
        }
    }
    catch (const json::ParseError& e)
    {
        // The line and column are appended so the message points into the JSON.
        addError (std::string (e.what()) + ":" + e.lineAndColumn.toString());
    }
    catch (const std::runtime_error& e)
    {
        addError (e.what());
    }
}

//==============================================================================
void Patch::PatchRenderer::postPendingParameterValues() noexcept
{
    // The relaxed load skips the exchange in blocks with nothing pending; the flag is cleared
    // before the loop, so one set while the loop runs is kept for the next block.
    if (! parameterValuesPending.load (std::memory_order_relaxed) || ! parameterValuesPending.exchange (false, std::memory_order_seq_cst))
        return;

    // Each parameter writes only when setValue left its value for the performer.
    for (auto& parameter : parameterList)
        parameter->postPendingValue();
}

// Copies values changed on the replaced renderer's parameters since build started to this
// renderer's parameters of the same endpoint ID. Before rebinding the copy is unconditional and
// the new parameter's stamp is recorded; afterwards a copy yields to any write the new parameter
// took since that stamp. Example: recorded 0.5, old set to 0.7, beforeRebinding sets new to 0.7;
// old then set to 0.8 and new to 0.3, so afterRebinding keeps 0.3.
void Patch::PatchRenderer::takeValuesSetDuringBuild (const PatchRenderer* replaced, HandOver handOver)
{
    if (replaced == nullptr)
        return;

    std::exception_ptr firstFailure;

    for (auto& entry : valuesAtBuildStart)
    {
        // Entries whose parameter is no longer bound to the replaced renderer are left alone.
        if (entry.parameter->renderer.load (std::memory_order_seq_cst) != replaced)
            continue;

        auto found = parameterMap.find (entry.parameter->properties.endpointID);

        if (found == parameterMap.end())
            continue;

        auto& parameter = *found->second;
        const auto now = entry.parameter->getCurrentValue();
        const bool changed = now != entry.value;
        // Recording what was handed over, so a later call copies only what changed after it.
        entry.value = now;

        // A throwing call, such as a listener's, does not stop the other parameters being handed
        // over; the first exception is rethrown once all are done.
        try
        {
            if (changed && handOver == HandOver::beforeRebinding)
                parameter.setValue (now, false, -1);
            else if (changed)
                parameter.setValueIfUnwrittenSince (entry.stampHandedOver, now, -1);
        }
        catch (...)
        {
            if (! firstFailure)
                firstFailure = std::current_exception();
        }

        // Recorded even when the value had not changed, as the baseline for the call after
        // rebinding.
        if (handOver == HandOver::beforeRebinding)
            entry.stampHandedOver = parameter.getStamp();
    }

    if (firstFailure)
        std::rethrow_exception (firstFailure);
}

//==============================================================================
void Patch::PatchRenderer::scanEndpointList (const Engine& engine)
{
    auto self = shared_from_this();

    for (auto& endpoint : inputEndpoints)
    {
        const auto& annotation = endpoint.annotation.getView();

        // An input becomes a parameter when it is not a stream, has an annotation object with a
        // "name", and has a single scalar type; such inputs are not counted as audio, MIDI or
        // timeline.
        if (endpoint.endpointType != EndpointType::stream
             && annotation.isObject() && annotation.hasObjectMember ("name")
             && endpoint.dataTypes.size() == 1 && isParameterType (endpoint.dataTypes[0]))
        {
            auto parameter = std::make_shared<PatchParameter> (self, PatchParameterProperties::fromEndpoint (endpoint),
                                                               getHandle (engine, endpoint.endpointID));
            parameterList.push_back (parameter);
            // The map finds parameters by endpoint ID string, for saved values and for the
            // hand-over between renderers.
            parameterMap[endpoint.endpointID.toString()] = parameter;
            continue;
        }

        if (auto numChannels = endpoint.getNumAudioChannels(); numChannels > 0)
        {
            numAudioInputChannels += numChannels;
        }
        else if (endpoint.endpointType == EndpointType::event && isMIDIMessageEndpoint (endpoint))
        {
            hasMIDIInput = true;
        }
        else if (hasSingleObjectType (endpoint))
        {
            using MainType = value::Type::MainType;
            const auto& type = endpoint.dataTypes[0];
            auto className = type.getObjectClassName();
            auto& timeline = timelineEventGenerator;

            // The class name need only contain the given word, so a namespaced name such as one
            // ending in "::Tempo" matches, while the members must match exactly.
            auto matches = [&] (std::string_view name, std::initializer_list<MemberRule> rules)
            {
                return className.find (name) != std::string_view::npos && hasMembers (type, rules);
            };

            std::string* idToSet = nullptr;

            if (matches ("TimeSignature", { { "numerator", MainType::int32, MainType::int64 },
                                            { "denominator", MainType::int32, MainType::int64 } }))
                idToSet = &timeline.timeSignatureEndpointID;
            else if (matches ("Position", { { "frameIndex", MainType::int64, MainType::int64 },
                                            { "quarterNote", MainType::float64, MainType::float64 },
                                            { "barStartQuarterNote", MainType::float64, MainType::float64 } }))
                idToSet = &timeline.positionEndpointID;
            else if (matches ("TransportState", { { "flags", MainType::int32, MainType::int64 } }))
                idToSet = &timeline.transportStateEndpointID;
            else if (matches ("Tempo", { { "bpm", MainType::float32, MainType::float32 } }))
                idToSet = &timeline.tempoEndpointID;

            // A later input of the same kind replaces the ID stored by an earlier one.
            if (idToSet != nullptr)
            {
                *idToSet = endpoint.endpointID.toString();
                hasTimelineEndpoints = true;
            }
        }
    }

    for (auto& endpoint : outputEndpoints)
    {
        if (auto numChannels = endpoint.getNumAudioChannels(); numChannels > 0)
            numAudioOutputChannels += numChannels;
        else if (endpoint.endpointType == EndpointType::event && isMIDIMessageEndpoint (endpoint))
            hasMIDIOutput = true;
    }
}

//==============================================================================
void Patch::PatchRenderer::startOutputEventThread()
{
    // The thread runs sendOutputEventMessages each time the performer's outputEventsReady triggers
    // it.
    outputEventThread.start (0, [this] { sendOutputEventMessages(); });
}

void Patch::PatchRenderer::sendOutputEventMessages()
{
    // Nothing to drain before a successful build publishes the performer.
    if (performer == nullptr)
        return;

    performer->outputEventFIFO.popAllAvailable ([this] (const uint8_t* record, uint32_t size)
    {
        // Each record starts with a 4-byte handle, a 4-byte type index and an 8-byte frame, then
        // the event's data; memcpy reads them whatever the record's alignment.
        constexpr uint32_t headerSize = 16;

        if (size < headerSize)
            return;

        uint32_t handle, typeIndex;
        uint64_t frame;
        std::memcpy (&handle, record, sizeof (handle));
        std::memcpy (&typeIndex, record + 4, sizeof (typeIndex));
        std::memcpy (&frame, record + 8, sizeof (frame));

        auto& coercion = performer->coercion;
        auto output = coercion.outputsByHandle.find (handle);

        // Records for an unknown handle, or with a type index past the output's types, are
        // dropped.
        if (output == coercion.outputsByHandle.end() || typeIndex >= output->second->dataTypes.size())
            return;

        const EndpointID* endpointID = nullptr;

        // Searched in order, so with duplicate handles the last match wins.
        for (auto& [eventHandle, id] : performer->outputEventEndpoints)
            if (eventHandle == handle)
                endpointID = &id;

        auto view = output->second->dataTypes[typeIndex];

        // A record whose data does not match its type's size is dropped rather than read past.
        if (endpointID == nullptr || view.getType().getValueDataSize() != size - headerSize)
            return;

        // The view is given a local copy of the record's bytes, and a value::Value is built from
        // it; that value is what gets posted.
        std::vector<uint8_t> data (record + headerSize, record + size);
        view.setRawData (data.data());
        value::Value copy (view);

        // Object events carry their class name as a "_type" member; objects without a class name
        // are left as they are.
        if (copy.isObject() && ! copy.getObjectClassName().empty())
            copy.addMember ("_type", copy.getObjectClassName());

        // The endpoint ID is posted as its own string rather than a pointer into the performer's
        // list, and the frame comes from the record.
        messageloop::postMessage ([handler = *outputEventHandler, frame, id = endpointID->toString(), event = std::move (copy)]
        {
            handler (frame, std::string_view (id), event.getView());
        });
    });
}

} // namespace vesper
