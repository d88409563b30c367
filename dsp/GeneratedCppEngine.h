#pragma once

#include "EngineInterface.h"
#include "vesper/BuildSettings.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

// The engine for a processor that was compiled ahead of time. There is nothing left to
// compile, so loading and linking only move flags; the engine describes the processor's
// endpoints and makes performers, each owning one processor object and all its buffers.
//
// ProcessorClass provides: getEndpointDescription(), getEndpointHandle (id), initialise and
// reset (sessionID, frequency), setBlockSize, setInputFrames, setInputValue,
// copyOutputFrames, iterateOutputEvents, copyOutputValue, advance, its xrun count `xruns`
// and the constants maxFramesPerBlock and eventQueueSize.

namespace vesper
{

template <typename ProcessorClass>
struct GeneratedCppEngine  : public com::ObjectWithAtomicRefCount<EngineInterface>
{
    /// The largest block a performer renders, whatever the build settings ask for.
    static constexpr int32_t maxBlockSize = static_cast<int32_t> (ProcessorClass::maxFramesPerBlock);

    /// The highest host rate a performer accepts.
    static constexpr double maxFrequency = 192000.0;

    GeneratedCppEngine() = default;
    ~GeneratedCppEngine() override = default;

    //==============================================================================
    /// A performer: one processor object with its state, buffers and event queue, made in
    /// one allocation so that nothing allocates once it runs.
    struct Performer  : public com::ObjectWithAtomicRefCount<PerformerInterface>
    {
        Performer (int32_t sessionIDToUse, double frequencyToUse)
            : sessionID (sessionIDToUse), frequency (frequencyToUse)
        {
            processor.initialise (sessionID, frequency);
        }

        ~Performer() override = default;

        /// Sets the number of frames the next advance renders; counts above maxFramesPerBlock are limited to it.
        EngineResult setBlockSize (uint32_t numFrames) override
        {
            processor.setBlockSize (numFrames);
            return 0;
        }

        /// Copies the input frames of the audio input; other handles are ignored.
        EngineResult setInputFrames (uint32_t handle, const void* frameData, uint32_t numFrames) override
        {
            processor.setInputFrames (handle, frameData, numFrames);
            return 0;
        }

        /// Applies an endpoint value; unknown handles are ignored.
        EngineResult setInputValue (uint32_t handle, const void* valueData, uint32_t numFramesToReachValue) override
        {
            processor.setInputValue (handle, valueData, numFramesToReachValue);
            return 0;
        }

        /// Ignored: the processor has no event inputs.
        EngineResult addInputEvent (uint32_t, uint32_t, const void*) override
        {
            return 0;
        }

        /// Always fails: the processor has no value outputs.
        EngineResult copyOutputValue (uint32_t handle, void* dest) override
        {
            ProcessorClass::copyOutputValue (handle, dest);
            return 0;
        }

        /// Copies and clears rendered frames of the audio output; other handles fail.
        EngineResult copyOutputFrames (uint32_t handle, void* dest, uint32_t numFrames) override
        {
            processor.copyOutputFrames (handle, dest, numFrames);
            return 0;
        }

        /// Delivers the queued level events; other handles fail.
        EngineResult iterateOutputEvents (uint32_t handle, void* context, HandleOutputEventCallback callback) override
        {
            processor.iterateOutputEvents (handle, context, callback);
            return 0;
        }

        /// Clears the processor's state, keeping its buffers, tables, block size and xrun count.
        EngineResult reset() override
        {
            if (frequency > maxFrequency)
                throw std::runtime_error ("frequency out of range");

            processor.reset (sessionID, frequency);
            return 0;
        }

        /// Renders one block.
        EngineResult advance() override
        {
            processor.advance();
            return 0;
        }

        /// Always an empty text: the processor has no string handles.
        const char* getStringForHandle (uint32_t, size_t&) override      { return ""; }
        /// Returns the number of blocks whose events overflowed the queue.
        uint32_t getXRuns() override                                     { return processor.xruns; }
        /// Returns the processor's maxFramesPerBlock.
        uint32_t getMaximumBlockSize() override                          { return ProcessorClass::maxFramesPerBlock; }
        /// Returns the capacity of the output event queue.
        uint32_t getEventBufferSize() override                           { return ProcessorClass::eventQueueSize; }
        /// Returns 0: the processor adds no latency.
        double getLatency() override                                     { return 0.0; }
        /// Returns nullptr: the processor has no run-time errors.
        const char* getRuntimeError() override                           { return nullptr; }

        ProcessorClass processor;
        const int32_t sessionID;
        const double frequency;
    };

    //==============================================================================
    /// Returns the settings as JSON text, or an empty text when they are not an object.
    com::String* getBuildSettings() override
    {
        return com::createRawString (buildSettings.toJSON());
    }

    /// Stores the settings parsed from the text, always with "maxBlockSize" the processor's maxFramesPerBlock.
    void setBuildSettings (const char* text) override
    {
        buildSettings = BuildSettings::fromJSON (text != nullptr ? text : "");
        buildSettings.setMaxBlockSize (maxBlockSize);
    }

    /// Marks the program loaded and unlinked; the program is built in, so nothing is read.
    com::String* load (ProgramInterface*, void*, RequestExternalVariableFn, RequestExternalFunctionFn) override
    {
        loaded = true;
        linked = false;
        return nullptr;
    }

    /// Does nothing: the processor has no external variables.
    bool setExternalVariable (const char*, const void*, size_t) override      { return false; }

    /// Marks the program unloaded and unlinked.
    void unload() override
    {
        loaded = false;
        linked = false;
    }

    /// Returns the processor's endpoint description.
    com::String* getProgramDetails() override
    {
        return com::createRawString (std::string (ProcessorClass::getEndpointDescription()));
    }

    /// Returns the processor's handle for an endpoint ID, or 0.
    uint32_t getEndpointHandle (const char* endpointID) override
    {
        return ProcessorClass::getEndpointHandle (endpointID);
    }

    /// Marks the program loaded and linked; the cache is not needed.
    com::String* link (CacheDatabaseInterface*) override
    {
        loaded = true;
        linked = true;
        return nullptr;
    }

    /// Makes a performer at the rate and with the session ID from the build settings.
    PerformerInterface* createPerformer() override
    {
        int32_t sessionID = 0;
        double frequency = 0.0;
        const auto& settings = buildSettings.getValue();

        if (settings.isObject() && settings.hasObjectMember ("sessionID"))
            sessionID = settings["sessionID"].template get<int32_t>();

        if (sessionID == 0)
            sessionID = (std::rand() & 0xfffff) + 1;

        if (settings.isObject() && settings.hasObjectMember ("frequency"))
        {
            frequency = settings["frequency"].template get<double>();

            if (! std::isnan (frequency))
                frequency = std::clamp (frequency, 1.0, 1000000.0);
        }

        if (! (frequency > 1.0))
            frequency = 44100.0;

        auto performer = std::make_unique<Performer> (sessionID, frequency);

        if (frequency > maxFrequency)
            throw std::runtime_error ("frequency out of range");

        return performer.release();
    }

    /// Returns nullptr: there is no build, so no log.
    com::String* getLastBuildLog() override                                  { return nullptr; }
    /// Returns true between load and unload.
    bool isLoaded() override                                                 { return loaded; }
    /// Returns true between link and the next load or unload.
    bool isLinked() override                                                 { return linked; }
    /// Does nothing: the code is already generated.
    void generateCode (const char*, const char*, void*, HandleCodeGenOutput) override {}
    /// Returns an empty text: there are no code generation targets.
    const char* getAvailableCodeGenTargetTypes() override                    { return ""; }

private:
    BuildSettings buildSettings;
    bool loaded = false, linked = false;
};

} // namespace vesper
