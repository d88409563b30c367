#pragma once

// A processor around a patch of the test's own: a manifest held in memory and an engine that
// serves a given endpoint description, whose performer keeps the events it is given in fixed
// storage, so that it can run under the allocation counter.

#include "common/EndpointEngine.h"
#include "plugin/JUCEPluginBase.h"

#include <dsp/EngineInterface.h>
#include <patch/Engine.h>

#include <array>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace vesper::test
{

/// Returns the JSON of a stereo float32 stream endpoint.
inline std::string stereoStream (const std::string& endpointID)
{
    return R"({ "endpointID": ")" + endpointID
         + R"(", "endpointType": "stream", "dataType": { "type": "vector", "element": { "type": "float32" }, "size": 2 } })";
}

/// Returns the JSON of an event endpoint of one data type, given as JSON.
inline std::string eventEndpoint (const std::string& endpointID, const std::string& dataType)
{
    return R"({ "endpointID": ")" + endpointID + R"(", "endpointType": "event", "dataType": )" + dataType + " }";
}

/// Returns an endpoint description with a stereo input "in" and a stereo output "out" and
/// further inputs and outputs (each a comma-separated list of endpoint objects, or empty).
inline std::string describeStereoPatch (const std::string& moreInputs, const std::string& moreOutputs)
{
    return "{ \"inputs\": [ " + stereoStream ("in") + (moreInputs.empty() ? "" : ", " + moreInputs) + " ],"
         + " \"outputs\": [ " + stereoStream ("out") + (moreOutputs.empty() ? "" : ", " + moreOutputs) + " ] }";
}

//==============================================================================
/// A performer that renders silence and keeps every input event in fixed storage, with the
/// number of blocks rendered before it arrived.
struct RecordingPerformer  : public com::ObjectWithAtomicRefCount<PerformerInterface>
{
    struct Event
    {
        uint32_t handle = 0, typeIndex = 0;
        std::array<uint8_t, 32> data {};
        uint32_t blocksBefore = 0;

        /// Reads a primitive at a byte offset of the event's data.
        template <typename Primitive>
        Primitive read (size_t offset) const
        {
            Primitive v;
            std::memcpy (&v, data.data() + offset, sizeof (v));
            return v;
        }
    };

    /// The size of each input event's data by handle, set by the test.
    std::array<uint32_t, 16> eventSizes {};
    /// Room for more events than a full input FIFO holds.
    std::array<Event, 8192> events {};
    size_t numEvents = 0;
    uint32_t blocksRendered = 0, blockSize = 0;

    EngineResult setBlockSize (uint32_t numFrames) override                      { blockSize = numFrames; return 0; }
    EngineResult setInputFrames (uint32_t, const void*, uint32_t) override        { return 0; }
    EngineResult setInputValue (uint32_t, const void*, uint32_t) override         { return 0; }

    EngineResult addInputEvent (uint32_t handle, uint32_t typeIndex, const void* data) override
    {
        if (numEvents < events.size())
        {
            auto& e = events[numEvents++];
            e.handle = handle;
            e.typeIndex = typeIndex;
            e.blocksBefore = blocksRendered;
            std::memcpy (e.data.data(), data, std::min<size_t> (handle < eventSizes.size() ? eventSizes[handle] : 0, e.data.size()));
        }

        return 0;
    }

    EngineResult copyOutputValue (uint32_t, void*) override                     { return 0; }

    EngineResult copyOutputFrames (uint32_t, void* dest, uint32_t numFrames) override
    {
        std::memset (dest, 0, size_t (numFrames) * 2 * sizeof (float));
        return 0;
    }

    EngineResult iterateOutputEvents (uint32_t, void*, HandleOutputEventCallback) override { return 0; }
    EngineResult reset() override                                               { return 0; }
    EngineResult advance() override                                             { ++blocksRendered; return 0; }
    const char* getStringForHandle (uint32_t, size_t& length) override          { length = 0; return ""; }
    uint32_t getXRuns() override                                                { return 0; }
    uint32_t getMaximumBlockSize() override                                     { return maxFramesPerBlock; }
    uint32_t getEventBufferSize() override                                      { return 32; }
    double getLatency() override                                                { return 0; }
    const char* getRuntimeError() override                                      { return nullptr; }
};

//==============================================================================
/// The processor over a test patch: its manifest text, its endpoint description and a
/// recording performer, loaded on construction as the plug-in loads its own patch.
class TestPlugin  : public plugin::JUCEPluginBase<TestPlugin>
{
public:
    TestPlugin (const std::string& endpointDescription, std::string manifestText)
        : JUCEPluginBase<TestPlugin> (std::make_shared<Patch>(), endpointDescription),
          manifestJSON (std::move (manifestText))
    {
        patch->createEngine = [description = endpointDescription, shared = performer]
        {
            return Engine (com::Ptr<EngineInterface> (com::create<EndpointEngine<RecordingPerformer>> (description, shared)));
        };

        patch->playbackParams = { 44100.0, 128, 2, 2 };
        patch->rebuild (true);
        setNewState (juce::ValueTree (ids.Vesper));
    }

    ~TestPlugin() override = default;

    bool prepareManifest (Patch::LoadParams& loadParams, const juce::ValueTree&) override
    {
        auto& manifest = loadParams.manifest;
        manifest.buildFromSource = false;
        manifest.manifestFile = "test.vesperpatch";
        manifest.createFileReader = [text = manifestJSON] (const std::string& name) -> std::shared_ptr<std::istream>
        {
            return name == "test.vesperpatch" ? std::make_shared<std::istringstream> (text) : nullptr;
        };
        manifest.fileExists = [] (const std::string& name) { return name == "test.vesperpatch"; };
        manifest.getFullPathForFile = [] (const std::string& name) { return name; };
        manifest.reload();
        return true;
    }

    /// Returns a manifest text with a name and a description.
    static std::string createManifest (const std::string& name, const std::string& description)
    {
        return R"({ "VesperVersion": 1, "ID": "test.patch", "version": "1.0", "name": ")" + name
             + R"(", "description": ")" + description + R"(" })";
    }

    const std::string manifestJSON;
    com::Ptr<RecordingPerformer> performer { com::create<RecordingPerformer>() };
};

} // namespace vesper::test
