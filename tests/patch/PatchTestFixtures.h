#pragma once

#include "ManifestFiles.h"
#include "common/EndpointEngine.h"

#include <dsp/EngineInterface.h>
#include <dsp/GeneratedCppEngine.h>
#include <dsp/Tarnwell2.h>
#include <patch/Patch.h>
#include <patch/PatchRenderer.h>
#include <vesper/json.h>
#include <vesper/messageloop_queue.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesper::test
{

/// The manifest of the unit's patch, as the plug-in embeds it.
constexpr const char* unitManifest = R"({
    "VesperVersion": 1,
    "ID": "com.ostraveldsp.twl2",
    "version": "0.1.1",
    "name": "TWL-II",
    "mainProcessor": "Tarnwell2"
})";

/// A view that keeps every server message it is sent, as JSON.
struct RecordingView  : public PatchView
{
    std::vector<value::Value> messages;
    std::function<void (const value::ValueView&)> onMessage;

    void sendMessage (const value::ValueView& message) override
    {
        messages.emplace_back (message);

        if (onMessage)
            onMessage (message);
    }

    /// Returns the messages of one type, in order.
    std::vector<value::Value> ofType (std::string_view type) const
    {
        std::vector<value::Value> result;

        for (auto& m : messages)
            if (m["type"].getWithDefault ("") == type)
                result.emplace_back (m["message"]);

        return result;
    }

    /// Returns the value of the last "param_value" for one endpoint, if any came.
    std::optional<float> lastValueShown (std::string_view endpointID) const
    {
        std::optional<float> last;

        for (auto& m : ofType ("param_value"))
            if (m["endpointID"].getString() == endpointID)
                last = m["value"].get<float>();

        return last;
    }
};

//==============================================================================
/// A performer that gives each output channel a fixed level (handle × 10 + channel + 1) and
/// keeps the first input frame it was given, per handle.
struct LevelPerformer  : public com::ObjectWithAtomicRefCount<PerformerInterface>
{
    std::map<uint32_t, uint32_t> channelsByHandle;
    std::map<uint32_t, std::vector<float>> firstInputFrame;
    std::vector<std::pair<uint32_t, float>> valuesReceived;

    EngineResult setBlockSize (uint32_t) override                                { return 0; }
    EngineResult setInputFrames (uint32_t handle, const void* data, uint32_t) override
    {
        auto channels = channelsByHandle[handle];
        auto* samples = static_cast<const float*> (data);
        firstInputFrame[handle].assign (samples, samples + channels);
        return 0;
    }
    EngineResult setInputValue (uint32_t handle, const void* data, uint32_t) override
    {
        float v;
        std::memcpy (&v, data, sizeof (v));
        valuesReceived.push_back ({ handle, v });
        return 0;
    }
    EngineResult addInputEvent (uint32_t, uint32_t, const void*) override         { return 0; }
    EngineResult copyOutputValue (uint32_t, void*) override                     { return 0; }
    EngineResult copyOutputFrames (uint32_t handle, void* dest, uint32_t numFrames) override
    {
        auto channels = channelsByHandle[handle];
        auto* samples = static_cast<float*> (dest);

        for (uint32_t f = 0; f < numFrames; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                samples[f * channels + c] = static_cast<float> (handle * 10 + c + 1);

        return 0;
    }
    EngineResult iterateOutputEvents (uint32_t, void*, HandleOutputEventCallback) override { return 0; }
    EngineResult reset() override                                               { return 0; }
    EngineResult advance() override                                             { return 0; }
    const char* getStringForHandle (uint32_t, size_t&) override                 { return ""; }
    uint32_t getXRuns() override                                                { return 0; }
    uint32_t getMaximumBlockSize() override                                     { return 512; }
    uint32_t getEventBufferSize() override                                      { return 32; }
    double getLatency() override                                                { return 0; }
    const char* getRuntimeError() override                                      { return nullptr; }
};

/// An engine that serves a given endpoint description with a level performer, and fails where
/// a test asks it to.
struct FakeEngine  : public EndpointEngine<LevelPerformer>
{
    using EndpointEngine::EndpointEngine;
};

/// Returns an endpoint description text with the given input and output lists (JSON arrays).
inline std::string describeEndpoints (std::string_view inputs, std::string_view outputs)
{
    return "{ \"inputs\": " + std::string (inputs) + ", \"outputs\": " + std::string (outputs) + " }";
}

/// Returns the JSON of a float32 audio stream endpoint with a number of channels.
inline std::string audioStream (std::string_view id, uint32_t channels)
{
    auto type = channels == 1 ? std::string (R"({ "type": "float32" })")
                              : R"({ "type": "vector", "element": { "type": "float32" }, "size": )" + std::to_string (channels) + " }";

    return R"({ "endpointID": ")" + std::string (id) + R"(", "endpointType": "stream", "dataType": )" + type + " }";
}

//==============================================================================
/// A patch over an in-memory manifest, with a queue message loop, callbacks that log what
/// the owner sees, and a recording view.
struct PatchHarness
{
    PatchHarness()
    {
        files.files->emplace ("Tarnwell2.vesperpatch", unitManifest);

        patch->playbackParams = { 44100.0, 512, 2, 2 };
        patch->hostDescription = "VST3";
        patch->createEngine = [] { return Engine (com::create<GeneratedCppEngine<performer::Tarnwell2>>()); };
        patch->statusChanged = [this] (const Patch::Status& s) { events.push_back ("status: " + s.statusMessage); lastStatus = s; };
        patch->stopPlayback = [this] { events.push_back ("stop"); };
        patch->startPlayback = [this] { events.push_back ("start"); };
        patch->patchChanged = [this, p = patch.get()] { events.push_back (p->renderer != nullptr ? "changed: renderer" : "changed: none"); };
        view.onMessage = [this] (const value::ValueView& m) { if (m["type"].getString() == "status") events.push_back ("view: status"); };
        patch->views.push_back (&view);
    }

    ~PatchHarness()
    {
        // The patch unloads as it goes, calling back into this harness.
        if (patch != nullptr)
            patch->views.clear();

        patch.reset();
    }

    /// Returns load parameters for the unit's manifest, read through the in-memory files.
    Patch::LoadParams createLoadParams()
    {
        Patch::LoadParams params;
        params.manifest = files.createManifest();
        params.manifest.manifestFile = "Tarnwell2.vesperpatch";
        params.manifest.getFullPathForFile = [] (const std::string& name) { return "/patches/" + name; };
        params.manifest.buildFromSource = false;
        return params;
    }

    /// Reloads the manifest and loads it synchronously, as the plug-in does.
    void load()
    {
        patch->loadParams = createLoadParams();
        patch->rebuild (true);
    }

    /// Loads with a fake engine instead of the unit's.
    void loadWith (com::Ptr<FakeEngine> engine)
    {
        patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };
        load();
    }

    messageloop::ScopedQueueMessageLoop loop;
    InMemoryPatch files;
    std::shared_ptr<Patch> patch = std::make_shared<Patch>();
    RecordingView view;
    std::vector<std::string> events;
    Patch::Status lastStatus;
};

} // namespace vesper::test
