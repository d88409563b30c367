/*
 * Tests how a patch turns an engine into a renderer. Failed builds become diagnostics and status
 * events, source builds are refused, and linking can be skipped or cancelled. Other tests pair
 * host channels with program streams, seed parameter values into the performer, carry output
 * events to the message thread and classify endpoints. Most tests load through PatchHarness with a
 * FakeEngine whose LevelPerformer writes known levels and records what it is given, so each result
 * can be checked by number.
 */
#include "PatchTestFixtures.h"

#include <patch/AudioMIDIPerformer.h>
#include <patch/PatchParameter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace
{
    using namespace vesper;
    using vesper::test::FakeEngine;
    using vesper::test::LevelPerformer;
    using vesper::test::PatchHarness;
    using vesper::test::audioStream;
    using vesper::test::describeEndpoints;

    // A stereo "in" stream plus a float32 "gain" value endpoint whose init of 0.5 is the default
    // expected when no saved value is given, and a stereo "out" stream.
    const std::string stereoInOut = describeEndpoints ("[" + audioStream ("in", 2) + R"(,
        { "endpointID": "gain", "endpointType": "value", "dataType": { "type": "float32" }, "annotation": { "name": "Gain", "init": 0.5 } }])",
                                                       "[" + audioStream ("out", 2) + "]");

    // Keeps the descriptions in list order, so comparing with a vector checks the count and order
    // of diagnostics as well as their text.
    std::vector<std::string> descriptionsOf (const DiagnosticMessageList& list)
    {
        std::vector<std::string> result;

        for (auto& m : list)
            result.push_back (m.description);

        return result;
    }

    // Every way a build can fail ends as the diagnostic it names, with no playable renderer.
    TEST (PatchRenderer, FailuresBecomeDiagnostics)
    {
        // expectParameters and expectAudioPerformer record how far each failure lets the build
        // get: parameters exist once endpoints were read, and an audio performer exists once
        // linking succeeded.
        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&)> setUp;
            std::vector<std::string> expectedDiagnostics;
            bool expectParameters, expectAudioPerformer;
        };

        // Wraps a case's tweak into a setUp that makes a stereo FakeEngine with a LevelPerformer,
        // lets the tweak make it fail, and installs a factory returning that same engine.
        auto withEngine = [] (std::function<void (FakeEngine&)> adjust)
        {
            return [adjust] (PatchHarness& h)
            {
                auto engine = com::create<FakeEngine> (stereoInOut);
                engine->performer = com::create<LevelPerformer>();
                adjust (*engine);
                h.patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };
            };
        };

        // The three cases expecting parameters but no performer fail at or after linking, after
        // the gain endpoint was read; the two rate cases get an audio performer whose inner
        // performer stays empty.
        const Case cases[] =
        {
            { "load error", withEngine ([] (FakeEngine& e) { e.loadErrors = R"({ "message": "no such processor" })"; }),
              { "no such processor" }, false, false },

            { "link error", withEngine ([] (FakeEngine& e) { e.linkErrors = R"([{ "message": "link failed", "severity": "error" }])"; }),
              { "link failed" }, true, false },

            { "engine already linked", withEngine ([] (FakeEngine& e) { e.linked = true; }),
              { "Program must be loaded but not linked" }, true, false },

            { "missing engine", [] (PatchHarness& h) { h.patch->createEngine = [] { return Engine(); }; },
              { "missing engine" }, false, false },

            { "performer refuses the rate", withEngine ([] (FakeEngine& e) { e.throwWhenCreatingPerformer = true; }),
              { "frequency out of range" }, true, true },

            { "the unit's engine above its highest rate", [] (PatchHarness& h) { h.patch->playbackParams.sampleRate = 200000.0; },
              { "frequency out of range" }, true, true },

            { "load messages that are not JSON", withEngine ([] (FakeEngine& e) { e.loadErrors = "{ oops"; }),
              { "Expected a member name:1:3" }, false, false },
        };

        // Each case gets a fresh harness, so no engine or event log carries over between cases.
        for (auto& c : cases)
        {
            PatchHarness h;
            c.setUp (h);
            h.load();

            // Even a failed load is expected to leave a renderer, which holds the diagnostics.
            ASSERT_NE (h.patch->renderer, nullptr) << c.name;
            auto& renderer = *h.patch->renderer;

            EXPECT_EQ (descriptionsOf (renderer.diagnostics), c.expectedDiagnostics) << c.name;
            EXPECT_FALSE (renderer.isPlayable()) << c.name;
            EXPECT_EQ (! renderer.parameterList.empty(), c.expectParameters) << c.name;
            EXPECT_EQ (renderer.performer != nullptr, c.expectAudioPerformer) << c.name;

            // When the rate is refused, the wrapper exists but holds no engine performer.
            if (renderer.performer != nullptr)
            {
                EXPECT_FALSE (renderer.performer->performer) << c.name;
            }

            // The last event the owner saw must be the status carrying the same diagnostic text,
            // and views must get it as the status message's "error" field.
            EXPECT_EQ (h.events.back(), "status: " + renderer.diagnostics.toString()) << c.name;
            EXPECT_EQ (h.view.ofType ("status").back()["error"].getWithDefault ("?"), renderer.diagnostics.toString()) << c.name;
            // No failure may start playback.
            EXPECT_EQ (std::count (h.events.begin(), h.events.end(), "start"), 0) << c.name;
        }
    }

    // The factory is a null std::function, so calling it throws bad_function_call, and the test
    // expects loadPatch to let that escape rather than turn it into a diagnostic.
    TEST (PatchRenderer, UnsetEngineFactoryFailsTheLoad)
    {
        PatchHarness h;
        h.patch->createEngine = nullptr;
        EXPECT_THROW (h.patch->loadPatch (h.createLoadParams(), true), std::bad_function_call);
    }

    // Only the first source's diagnostic is expected: an existing file is read but compiling is
    // refused, and a missing file is reported as unopenable; "other.src" is never mentioned.
    TEST (PatchRenderer, SourcesAreReadButNeverCompiled)
    {
        struct Case
        {
            bool fileExists;
            std::string expected;
        };

        for (auto& c : { Case { true, "Compiling patch sources is not supported: main.src" },
                         Case { false, "Could not open source file: main.src" } })
        {
            PatchHarness h;

            if (c.fileExists)
                h.files.files->emplace ("main.src", "processor Main {}");

            auto params = h.createLoadParams();
            params.manifest.buildFromSource = true;
            params.manifest.sourceFiles = { "main.src", "other.src" };

            // Builds directly instead of through loadPatch, so the renderer can be inspected on
            // the Build itself.
            Patch::Build build (*h.patch, params);
            build.build ([] {});

            ASSERT_NE (build.renderer, nullptr);
            EXPECT_EQ (descriptionsOf (build.renderer->diagnostics), std::vector<std::string> { c.expected });
            // No endpoints are read when building from source.
            EXPECT_TRUE (build.renderer->inputEndpoints.empty());
        }
    }

    // With performLink off, the endpoints "in" and "gain" are still scanned and "gain" becomes the
    // one parameter, but the engine is left unlinked and no performer is made.
    TEST (PatchRenderer, WithoutLinkingThereAreParametersButNoPerformer)
    {
        PatchHarness h;
        auto engine = com::create<FakeEngine> (stereoInOut);
        h.patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };

        Patch::Build build (*h.patch, h.createLoadParams());
        build.performLink = false;
        build.build ([] {});

        auto& renderer = *build.renderer;
        EXPECT_TRUE (renderer.diagnostics.empty());
        EXPECT_EQ (renderer.inputEndpoints.size(), 2u);
        EXPECT_EQ (renderer.parameterList.size(), 1u);
        EXPECT_EQ (renderer.performer, nullptr);
        EXPECT_FALSE (engine->linked);
    }

    // An exception thrown by the callback passed to build is expected to propagate out unchanged.
    TEST (PatchRenderer, CancellationLeavesTheBuild)
    {
        PatchHarness h;
        Patch::Build build (*h.patch, h.createLoadParams());
        struct Cancelled {};
        EXPECT_THROW (build.build ([] { throw Cancelled(); }), Cancelled);
    }

    //==============================================================================
    // Host channels against the program's streams. The fake performer gives output channel c
    // of the endpoint with handle h the level h × 10 + c + 1; the input stream has handle 1.
    TEST (PatchRenderer, ChannelPairing)
    {
        // Stream channel counts shape the program; host counts shape the block; the expected
        // vectors are the stream's first input frame and each host channel's last output sample.
        struct Case
        {
            const char* name;
            uint32_t inputStreamChannels;
            std::vector<uint32_t> outputStreamChannels;
            uint32_t hostInputs, hostOutputs;
            std::vector<float> hostInputLevels;
            std::vector<float> expectedStreamInput;
            std::vector<float> expectedHostOutput;
        };

        // Outputs have handles 2 and 3, giving levels 21, 22 and 31, 32, so in the summing case
        // the one host channel must read 21 + 22 + 31 + 32 = 106.
        const Case cases[] =
        {
            { "one host input feeds both channels of a stereo stream",
              2, { 2 }, 1, 2, { 0.5f }, { 0.5f, 0.5f }, { 21, 22 } },
            { "stereo host input into a stereo stream",
              2, { 2 }, 2, 2, { 0.5f, 0.25f }, { 0.5f, 0.25f }, { 21, 22 } },
            { "a host input beyond the stream's channels is not read",
              1, { 2 }, 2, 2, { 0.5f, 0.25f }, { 0.5f }, { 21, 22 } },
            { "a mono output feeds both channels of a stereo host",
              2, { 1 }, 2, 2, { 0, 0 }, { 0, 0 }, { 21, 21 } },
            { "two stereo outputs into one host channel add up",
              2, { 2, 2 }, 2, 1, { 0, 0 }, { 0, 0 }, { 21 + 22 + 31 + 32 } },
            { "host channels beyond the program's are cleared",
              2, { 2 }, 2, 4, { 0, 0 }, { 0, 0 }, { 21, 22, 0, 0 } },
            { "a second stream takes the next host channels",
              2, { 2, 2 }, 2, 4, { 0, 0 }, { 0, 0 }, { 21, 22, 31, 32 } },
        };

        for (auto& c : cases)
        {
            // Builds a JSON list of output streams named out0, out1, ...
            std::string outputs = "[";

            for (size_t i = 0; i < c.outputStreamChannels.size(); ++i)
                outputs += (i > 0 ? ", " : "") + audioStream ("out" + std::to_string (i), c.outputStreamChannels[i]);

            auto engine = com::create<FakeEngine> (describeEndpoints ("[" + audioStream ("in", c.inputStreamChannels) + "]", outputs + "]"));
            engine->performer = com::create<LevelPerformer>();
            // LevelPerformer sizes frames from channelsByHandle, so each handle must be given its
            // stream's channel count: 1 for the input and i + 2 for output i.
            engine->performer->channelsByHandle[1] = c.inputStreamChannels;

            for (uint32_t i = 0; i < c.outputStreamChannels.size(); ++i)
                engine->performer->channelsByHandle[i + 2] = c.outputStreamChannels[i];

            PatchHarness h;
            // Sets the host input and output channel counts from the case.
            h.patch->playbackParams = { 44100.0, 512, c.hostInputs, c.hostOutputs };
            h.loadWith (engine);

            ASSERT_TRUE (h.patch->renderer->isPlayable()) << c.name;

            constexpr uint32_t frames = 16;
            buffer::ChannelArrayBuffer<float> input (c.hostInputs, frames), output (c.hostOutputs, frames);

            for (uint32_t ch = 0; ch < c.hostInputs; ++ch)
                for (uint32_t f = 0; f < frames; ++f)
                    input.getSample (ch, f) = c.hostInputLevels[ch];

            // Pre-filling outputs with 9 proves that host channels the program doesn't feed are
            // cleared to 0, not left alone.
            for (uint32_t ch = 0; ch < c.hostOutputs; ++ch)
                for (uint32_t f = 0; f < frames; ++f)
                    output.getSample (ch, f) = 9.0f;

            audio::AudioMIDIBlock block;
            block.audioInput = std::as_const (input).getView();
            block.audioOutput = output.getView();
            ASSERT_TRUE (h.patch->renderer->performer->process (block)) << c.name;

            // In the first case the single host input at 0.5 must appear on both stream channels,
            // giving { 0.5, 0.5 }.
            EXPECT_EQ (engine->performer->firstInputFrame[1], c.expectedStreamInput) << c.name;

            std::vector<float> hostOutput;

            // Reads the last frame so the check covers the whole block, not just its start.
            for (uint32_t ch = 0; ch < c.hostOutputs; ++ch)
                hostOutput.push_back (output.getSample (ch, frames - 1));

            EXPECT_EQ (hostOutput, c.expectedHostOutput) << c.name;
        }
    }

    // Runs once with a saved gain of 0.75 and once with none, where the endpoint's init of 0.5 is
    // expected.
    TEST (PatchRenderer, InitialValuesComeFromSavedValuesOrDefaults)
    {
        // One engine is shared by both runs, so its record of received values persists between
        // them.
        auto engine = com::create<FakeEngine> (stereoInOut);
        engine->performer = com::create<LevelPerformer>();

        for (auto saved : { std::optional<float> (0.75f), std::optional<float>() })
        {
            PatchHarness h;
            auto params = h.createLoadParams();
            h.patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };
            // The first run links the engine, and loading an already linked engine fails with
            // "Program must be loaded but not linked", so it is reset before each load.
            engine->linked = false;

            if (saved)
                params.parameterValues["gain"] = *saved;

            // A saved value for an unknown endpoint must be ignored without failing the load.
            params.parameterValues["notAParameter"] = 3.0f;
            ASSERT_TRUE (h.patch->loadPatch (params, true));

            auto expected = saved.value_or (0.5f);
            EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("gain")->getCurrentValue(), expected);

            // The value is waiting in the performer's queue; one block delivers it.
            engine->performer->valuesReceived.clear();
            buffer::ChannelArrayBuffer<float> in (2, 8), out (2, 8);
            audio::AudioMIDIBlock block;
            block.audioInput = std::as_const (in).getView();
            block.audioOutput = out.getView();
            h.patch->renderer->performer->process (block);

            ASSERT_EQ (engine->performer->valuesReceived.size(), 1u);
            // The test expects gain, the endpoint after the stream "in", to arrive at handle 2.
            EXPECT_EQ (engine->performer->valuesReceived[0].first, 2u);
            EXPECT_FLOAT_EQ (engine->performer->valuesReceived[0].second, expected);
        }
    }

    // Uses the harness's own engine rather than a FakeEngine; the callback is expected to fire
    // only once the message loop runs.
    TEST (PatchRenderer, OutputEventsReachTheOwnerOnTheMessageThread)
    {
        PatchHarness h;
        std::vector<std::pair<std::string, float>> events;
        h.patch->handleOutputEvent = [&] (uint64_t, std::string_view id, const value::ValueView& v)
        {
            events.push_back ({ std::string (id), v.getFloat32() });
        };

        h.load();
        ASSERT_TRUE (h.patch->renderer->isPlayable());

        buffer::ChannelArrayBuffer<float> in (2, 512), out (2, 512);

        // A full-scale alternating signal at plus and minus 0.9 on both channels, so the program
        // has a clear level to report.
        for (uint32_t f = 0; f < 512; ++f)
            in.getSample (0, f) = in.getSample (1, f) = (f % 2 == 0) ? 0.9f : -0.9f;

        audio::AudioMIDIBlock block;
        block.audioInput = std::as_const (in).getView();
        block.audioOutput = out.getView();

        // A second of audio holds several level reports.
        for (int i = 0; i < 100; ++i)
            h.patch->renderer->performer->process (block);

        // Events are posted to the message loop, so the loop is run until one arrives or five
        // seconds pass.
        EXPECT_TRUE (h.loop->runUntil ([&] { return ! events.empty(); }, std::chrono::seconds (5)));

        ASSERT_FALSE (events.empty());
        EXPECT_EQ (events[0].first, "levelOut");
    }
}

namespace
{
    using namespace vesper;

    // Checks how endpoints are classified: MIDI by a "Message" class, timeline endpoints by class
    // and member types, audio channel counts summed per direction, and which values become
    // parameters.
    TEST (PatchRenderer, EndpointScan)
    {
        auto object = [] (const char* id, const char* kind, const char* className, const char* members)
        {
            return std::string (R"({ "endpointID": ")") + id + R"(", "endpointType": ")" + kind
                     + R"(", "dataType": { "type": "object", "class": ")" + className + R"(", "members": )" + members + " } }";
        };

        auto value = [] (const char* id, const char* type, const char* annotation)
        {
            return std::string (R"({ "endpointID": ")") + id + R"(", "endpointType": "value", "dataType": { "type": ")"
                     + type + R"(" }, "annotation": )" + annotation + " }";
        };

        // "badTempo" has a float64 bpm, and the test expects it to be passed over in favour of
        // "tempo"; "flag" and "text" are expected not to become parameters.
        auto inputs = "[" + vesper::test::audioStream ("in", 2) + ", "
                        + object ("midiIn", "event", "std::midi::Message", R"({ "bytes": { "type": "int32" } })") + ", "
                        + object ("sig", "event", "std::timeline::TimeSignature", R"({ "numerator": { "type": "int32" }, "denominator": { "type": "int64" } })") + ", "
                        + object ("tempo", "value", "std::timeline::Tempo", R"({ "bpm": { "type": "float32" } })") + ", "
                        + object ("state", "event", "TransportState", R"({ "flags": { "type": "int64" } })") + ", "
                        + object ("pos", "value", "Position", R"({ "frameIndex": { "type": "int64" }, "quarterNote": { "type": "float64" }, "barStartQuarterNote": { "type": "float64" } })") + ", "
                        + object ("badTempo", "value", "Tempo", R"({ "bpm": { "type": "float64" } })") + ", "
                        + value ("flag", "bool", R"({ "init": 1 })") + ", "
                        + value ("dup", "float32", R"({ "name": "First" })") + ", "
                        + value ("dup", "float32", R"({ "name": "Second" })") + ", "
                        + value ("text", "string", R"({ "name": "Text" })") + "]";

        // Outputs total 1 + 2 = 3 audio channels, and "midiOut" has class "Message" without the
        // std::midi prefix yet still counts as MIDI output.
        auto outputs = "[" + vesper::test::audioStream ("out", 1) + ", " + vesper::test::audioStream ("aux", 2) + ", "
                         + object ("midiOut", "event", "Message", R"({ "m": { "type": "int32" } })") + "]";

        auto engine = com::create<vesper::test::FakeEngine> (vesper::test::describeEndpoints (inputs, outputs));
        engine->performer = com::create<vesper::test::LevelPerformer>();

        vesper::test::PatchHarness h;
        h.loadWith (engine);
        auto& r = *h.patch->renderer;

        ASSERT_TRUE (r.diagnostics.empty()) << r.diagnostics.toString();
        EXPECT_EQ (r.numAudioInputChannels, 2u);
        EXPECT_EQ (r.numAudioOutputChannels, 3u);
        EXPECT_TRUE (r.hasMIDIInput);
        EXPECT_TRUE (r.hasMIDIOutput);
        EXPECT_TRUE (r.hasTimelineEndpoints);
        EXPECT_EQ (r.timelineEventGenerator.timeSignatureEndpointID, "sig");
        EXPECT_EQ (r.timelineEventGenerator.tempoEndpointID, "tempo");
        EXPECT_EQ (r.timelineEventGenerator.transportStateEndpointID, "state");
        EXPECT_EQ (r.timelineEventGenerator.positionEndpointID, "pos");

        // Both "dup" endpoints stay in the list in order, but the map keeps only the later one
        // under the shared ID.
        ASSERT_EQ (r.parameterList.size(), 2u);
        EXPECT_EQ (r.parameterList[0]->properties.name, "First");
        EXPECT_EQ (r.parameterList[1]->properties.name, "Second");
        EXPECT_EQ (r.parameterMap.size(), 1u);
        EXPECT_EQ (r.parameterMap.at ("dup"), r.parameterList[1]);

        EXPECT_EQ (r.performer->midiInputHandles.size(), 1u);
        EXPECT_EQ (r.performer->midiOutputHandles.size(), 1u);
    }
}
