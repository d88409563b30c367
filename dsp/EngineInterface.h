#pragma once

#include "vesper/com.h"
#include <cstddef>
#include <cstdint>

// The binary interfaces through which the patch runtime drives an engine and its
// performers. Only the virtual table is shared, so the order of the declarations below is
// the slot order and must never change: the three counting operations of com::Object come
// first, each interface's own operations next, and its virtual destructor last.

namespace vesper
{

/// The most frames a performer renders in one advance. The unit's buffers hold this many,
/// and the runtime sizes every audio-thread buffer for it and cuts longer host blocks into
/// pieces of at most this many frames, whatever the host's block size.
constexpr uint32_t maxFramesPerBlock = 512;

/// A compiled program handed to an engine's load step. The precompiled engine never
/// reads it, so nothing beyond the counting operations is needed here.
struct ProgramInterface  : public com::Object
{
    virtual ~ProgramInterface() = default;
};

/// A store for compiled code that an engine's link step may use. The precompiled engine
/// ignores it.
struct CacheDatabaseInterface  : public com::Object
{
    /// Stores a block of data under a key.
    virtual void store (const char* key, const void* data, uint64_t size) = 0;
    /// Copies the data stored under a key into dest (when it is big enough) and gives its size, 0 when absent.
    virtual uint64_t reload (const char* key, void* dest, uint64_t destSize) = 0;

    virtual ~CacheDatabaseInterface() = default;
};

/// The result code of a performer operation; 0 means success.
using EngineResult = int32_t;

/// Asked by an engine's load step for the value of an external variable.
using RequestExternalVariableFn = void (*) (void* context, const char* externalVariableName);

/// Asked by an engine's load step for the address of an external function.
using RequestExternalFunctionFn = void* (*) (void* context, const char* functionName, const char* parameterTypes);

/// Receives the code that an engine generates.
using HandleCodeGenOutput = void (*) (void* context, const char* generatedCode, size_t generatedCodeSize,
                                      const char* mainClassName, const char* messageListJSON);

/// Receives one output event of a performer; returning false stops the iteration.
using HandleOutputEventCallback = bool (*) (void* context, uint32_t endpointHandle, uint32_t dataTypeIndex,
                                            uint32_t frameOffset, const void* valueData, uint32_t valueDataSize);

//==============================================================================
/// One performer: a running instance of a loaded and linked program.
struct PerformerInterface  : public com::Object
{
    /// Sets the number of frames the next advance renders.
    virtual EngineResult setBlockSize (uint32_t numFramesForNextBlock) = 0;
    /// Provides the frames of an input stream for the next block.
    virtual EngineResult setInputFrames (uint32_t endpointHandle, const void* frameData, uint32_t numFrames) = 0;
    /// Sets an input value, reached after the given number of frames.
    virtual EngineResult setInputValue (uint32_t endpointHandle, const void* valueData, uint32_t numFramesToReachValue) = 0;
    /// Queues an event for an input event endpoint.
    virtual EngineResult addInputEvent (uint32_t endpointHandle, uint32_t typeIndex, const void* eventData) = 0;
    /// Copies the current value of an output value endpoint.
    virtual EngineResult copyOutputValue (uint32_t endpointHandle, void* dest) = 0;
    /// Copies the rendered frames of an output stream.
    virtual EngineResult copyOutputFrames (uint32_t endpointHandle, void* dest, uint32_t numFramesToCopy) = 0;
    /// Hands each event of an output event endpoint to the callback.
    virtual EngineResult iterateOutputEvents (uint32_t endpointHandle, void* context, HandleOutputEventCallback) = 0;
    /// Returns the performer to its initial state.
    virtual EngineResult reset() = 0;
    /// Renders the next block.
    virtual EngineResult advance() = 0;
    /// Returns the text for a string handle; the length argument may receive its length.
    virtual const char* getStringForHandle (uint32_t stringHandle, size_t& stringLength) = 0;
    /// Returns the number of overruns so far.
    virtual uint32_t getXRuns() = 0;
    /// Returns the largest block the performer renders.
    virtual uint32_t getMaximumBlockSize() = 0;
    /// Returns the number of events an output event queue holds per block.
    virtual uint32_t getEventBufferSize() = 0;
    /// Returns the latency in frames.
    virtual double getLatency() = 0;
    /// Returns the text of a run-time error, or nullptr.
    virtual const char* getRuntimeError() = 0;

    virtual ~PerformerInterface() = default;
};

//==============================================================================
/// An engine: loads, links and describes a program, and makes performers for it.
struct EngineInterface  : public com::Object
{
    /// Returns the build settings as JSON text.
    virtual com::String* getBuildSettings() = 0;
    /// Replaces the build settings with those in the JSON text.
    virtual void setBuildSettings (const char* buildSettingsJSON) = 0;
    /// Loads a program; returns an error text, or nullptr on success.
    virtual com::String* load (ProgramInterface*, void* callbackContext, RequestExternalVariableFn, RequestExternalFunctionFn) = 0;
    /// Sets the value of an external variable; returns true when it was used.
    virtual bool setExternalVariable (const char* name, const void* serialisedValueData, size_t serialisedValueDataSize) = 0;
    /// Unloads the program.
    virtual void unload() = 0;
    /// Returns the JSON description of the program's endpoints.
    virtual com::String* getProgramDetails() = 0;
    /// Returns the handle of an endpoint, or 0 when there is none with this ID.
    virtual uint32_t getEndpointHandle (const char* endpointID) = 0;
    /// Links the loaded program; returns an error text, or nullptr on success.
    virtual com::String* link (CacheDatabaseInterface*) = 0;
    /// Makes a new performer, with a reference count of 1.
    virtual PerformerInterface* createPerformer() = 0;
    /// Returns the log of the last build, or nullptr.
    virtual com::String* getLastBuildLog() = 0;
    /// Returns true when a program is loaded.
    virtual bool isLoaded() = 0;
    /// Returns true when the loaded program is linked.
    virtual bool isLinked() = 0;
    /// Generates code of the given target type for the loaded program.
    virtual void generateCode (const char* targetType, const char* options, void* callbackContext, HandleCodeGenOutput) = 0;
    /// Returns the target types for generateCode, as text.
    virtual const char* getAvailableCodeGenTargetTypes() = 0;

    virtual ~EngineInterface() = default;
};

} // namespace vesper
