#pragma once

#include "PatchTestFixtures.h"

#include <patch/Desktop.h>
#include <patch/EndpointListeners.h>
#include <patch/PatchView.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vesper::test
{

/// A view made the ordinary way (registered by its constructor) that keeps every server
/// message it is sent as compact JSON.
struct JSONRecordingView  : public PatchView
{
    explicit JSONRecordingView (Patch& p, const char* manifestView = "{}")
        : PatchView (p, PatchManifest::View { json::parse (manifestView) })
    {
    }

    void sendMessage (const value::ValueView& message) override
    {
        messages.push_back (json::toString (message));
    }

    /// Returns the JSON of the messages of one type, in order.
    std::vector<std::string> ofType (std::string_view type) const
    {
        std::vector<std::string> result;
        auto prefix = "{\"type\": " + json::getEscapedQuotedString (type) + ",";

        for (auto& m : messages)
            if (m.starts_with (prefix))
                result.push_back (m);

        return result;
    }

    std::vector<std::string> messages;
};

/// A desktop that records what it is asked to open, with a library file that a test chooses.
struct RecordingDesktop  : public DesktopPlatform
{
    bool launchDefaultApplication (const std::string& target) override
    {
        launched.push_back (target);
        return true;
    }

    std::filesystem::path getOwnBinaryFile() override     { return binaryFile; }

    std::vector<std::string> launched;
    std::filesystem::path binaryFile;
};

/// A fresh folder under the system's temporary folder, removed again with everything in it.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::random_device random;
        path = std::filesystem::temp_directory_path() / ("vesper-views-" + std::to_string (random()) + std::to_string (random()));
        std::filesystem::create_directories (path);
    }

    ~TemporaryFolder()
    {
        std::error_code error;
        std::filesystem::remove_all (path, error);
    }

    std::filesystem::path path;
};

/// Points the preferences at a temporary configuration folder and installs a recording
/// desktop, for as long as it lives.
struct DesktopAndPreferencesSandbox
{
    DesktopAndPreferencesSandbox()
    {
        if (auto* old = std::getenv ("XDG_CONFIG_HOME"))
            previousConfigHome = old;

        ::setenv ("XDG_CONFIG_HOME", config.path.c_str(), 1);
        previousDesktop = setDesktopPlatform (desktop);
    }

    ~DesktopAndPreferencesSandbox()
    {
        setDesktopPlatform (previousDesktop);

        if (previousConfigHome)
            ::setenv ("XDG_CONFIG_HOME", previousConfigHome->c_str(), 1);
        else
            ::unsetenv ("XDG_CONFIG_HOME");
    }

    TemporaryFolder config;
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<DesktopPlatform> previousDesktop;
    std::optional<std::string> previousConfigHome;
};

/// Parses a client message and hands it to the patch as a page bridge does, returning the
/// text of the error that the bridge would print, or an empty text.
inline std::string sendClientMessage (Patch& patch, PatchView& view, std::string_view jsonText)
{
    try
    {
        patch.handleClientMessage (view, json::parse (jsonText));
        return {};
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

/// A performer for patch-level tests with fake engines: everything LevelPerformer does, and
/// it records values with their ramps and events, emits scripted output events after every
/// block and can run a function inside each block.
struct ScriptedPerformer  : public LevelPerformer
{
    struct Received
    {
        uint32_t handle = 0, rampOrTypeIndex = 0;
        int32_t firstWord = 0;
    };

    struct OutputEvent
    {
        uint32_t frame = 0;
        int32_t value = 0;
    };

    EngineResult setInputValue (uint32_t handle, const void* data, uint32_t ramp) override
    {
        Received r { handle, ramp, 0 };
        std::memcpy (&r.firstWord, data, 4);
        values.push_back (r);
        return LevelPerformer::setInputValue (handle, data, ramp);
    }

    EngineResult addInputEvent (uint32_t handle, uint32_t typeIndex, const void* data) override
    {
        Received r { handle, typeIndex, 0 };
        std::memcpy (&r.firstWord, data, 4);
        events.push_back (r);
        return 0;
    }

    EngineResult iterateOutputEvents (uint32_t handle, void* context, HandleOutputEventCallback callback) override
    {
        if (auto found = outputEvents.find (handle); found != outputEvents.end())
            for (auto& e : found->second)
                if (! callback (context, handle, 0, e.frame, &e.value, sizeof (e.value)))
                    break;

        return 0;
    }

    // The float64 stream (handle 8) renders -0.25 on channel 0 and 0.75 on channel 1.
    EngineResult copyOutputFrames (uint32_t handle, void* dest, uint32_t numFrames) override
    {
        if (handle != 8)
            return LevelPerformer::copyOutputFrames (handle, dest, numFrames);

        for (uint32_t f = 0; f < numFrames; ++f)
        {
            static_cast<double*> (dest)[f * 2] = -0.25;
            static_cast<double*> (dest)[f * 2 + 1] = 0.75;
        }

        return 0;
    }

    EngineResult advance() override
    {
        if (onAdvance)
            onAdvance();

        return 0;
    }

    std::vector<Received> values, events;
    std::map<uint32_t, std::vector<OutputEvent>> outputEvents;
    std::function<void()> onAdvance;
};

/// The endpoints of the fake program that most listener and delivery tests use; handles are
/// 1 + the index: in 1, gain 2, trigger 3, level 4, out 5, fooOut 6, plainOut 7, wideOut 8.
inline std::string describeFakeProgram()
{
    return describeEndpoints (
        "[" + audioStream ("in", 2) + R"(,
            { "endpointID": "gain", "endpointType": "value", "dataType": { "type": "float32" } },
            { "endpointID": "trigger", "endpointType": "event", "dataType": { "type": "int32" } },
            { "endpointID": "level", "endpointType": "value", "dataType": { "type": "float32" },
              "annotation": { "name": "Level", "min": 0, "max": 1, "init": 0.5 } } ])",
        "[" + audioStream ("out", 2) + R"(,
            { "endpointID": "fooOut", "endpointType": "event",
              "dataType": { "type": "object", "class": "Foo", "members": { "x": { "type": "int32" } } } },
            { "endpointID": "plainOut", "endpointType": "event",
              "dataType": { "type": "object", "members": { "x": { "type": "int32" } } } },
            { "endpointID": "wideOut", "endpointType": "stream",
              "dataType": { "type": "vector", "element": { "type": "float64" }, "size": 2 } } ])");
}

/// A loaded patch of the fake program, with a scripted performer.
struct FakeProgramHarness  : public PatchHarness
{
    FakeProgramHarness()
    {
        engine = com::create<FakeEngine> (describeFakeProgram());
        performer = com::create<ScriptedPerformer>();
        performer->channelsByHandle = { { 1, 2 }, { 5, 2 }, { 8, 2 } };
        engine->performer = performer;
        loadWith (engine);
    }

    com::Ptr<FakeEngine> engine;
    com::Ptr<ScriptedPerformer> performer;
};

/// Runs the patch's audio entry over a stereo block whose samples come from a function of
/// (channel, frame within the block); returns the output.
inline buffer::ChannelArrayBuffer<float> processBlock (Patch& patch, uint32_t numFrames,
                                                       const std::function<float (uint32_t, uint32_t)>& input = {})
{
    buffer::ChannelArrayBuffer<float> audio (2, numFrames);

    if (input)
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t f = 0; f < numFrames; ++f)
                audio.getSample (c, f) = input (c, f);

    float* channels[] = { audio.getChannel (0), audio.getChannel (1) };
    patch.process (channels, numFrames, {});
    return audio;
}

} // namespace vesper::test
