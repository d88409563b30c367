/*
 * Tests how a patch manifest's externals object answers an engine's requests for external
 * variables and functions. RequestingEngine issues scripted requests from inside load through the
 * callbacks it receives, and records each value it is set. This shows which requests reach the
 * resolvers and what comes back. The cases cover lookups in the manifest, malformed request text,
 * reporting of load messages, and a full rebuild of a patch folder on disk. In that rebuild, file
 * names in externals arrive at the engine as audio file objects.
 */
#include "DiskPatchFixtures.h"
#include "PatchTestFixtures.h"

#include <patch/AudioFileResources.h>
#include <patch/Engine.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <map>

namespace
{
    using namespace vesper;
    using vesper::test::TemporaryFolder;

    // An engine whose load step asks for the external variables and functions that a test
    // lists, as a compiled program would, and keeps every value it is given.
    struct RequestingEngine  : public test::FakeEngine
    {
        // Declares no input or output endpoints.
        RequestingEngine()  : FakeEngine (test::describeEndpoints ("[]", "[]")) {}

        // Each entry is request JSON passed as the name argument of the variable callback.
        std::vector<std::string> variableRequests;
        // Pairs a function name with the JSON text of its parameter types.
        std::vector<std::pair<std::string, std::string>> functionRequests;
        // Keyed by variable name, so a second value for the same name replaces the first.
        std::map<std::string, value::Value> received;
        std::vector<void*> functionsFound;

        com::String* load (ProgramInterface* program, void* context, RequestExternalVariableFn variable,
                           RequestExternalFunctionFn function) override
        {
            // The variable callback's result is ignored here; the values it leads to arrive
            // through setExternalVariable.
            for (auto& request : variableRequests)
                variable (context, request.c_str());

            for (auto& [name, types] : functionRequests)
                functionsFound.push_back (function (context, name.c_str(), types.c_str()));

            return FakeEngine::load (program, context, variable, function);
        }

        bool setExternalVariable (const char* name, const void* data, size_t size) override
        {
            // The bytes arrive serialised and are rebuilt into a value; returning true accepts
            // every value set.
            received[name] = value::Value::deserialise (data, size);
            return true;
        }
    };

    std::string variableRequest (std::string_view name, std::string_view annotation = "{}")
    {
        // The annotation is pasted in as raw text, so it must itself be valid JSON.
        return R"({"name": ")" + std::string (name) + R"(", "type": {"type": "float32"}, "annotation": )" + std::string (annotation) + "}";
    }

    //==============================================================================
    TEST (ExternalResolver, AnswersFromTheManifestsExternalsObject)
    {
        struct Case
        {
            const char* manifestJSON;
            const char* variable;
            const char* expectedJSON;    // null: a void value
        };

        // A value is found only when the manifest is an object whose externals member is an object
        // holding the name with a non-null value. A null member, externals given as an array, no
        // externals, or an array at top level all give void.
        const Case cases[] =
        {
            { R"({"externals": {"gain": 0.5, "names": ["x", 2]}})",   "gain",    "0.5" },
            { R"({"externals": {"gain": 0.5, "names": ["x", 2]}})",   "names",   R"(["x", 2])" },
            { R"({"externals": {"gain": 0.5}})",                      "missing", nullptr },
            { R"({"externals": {"gain": null}})",                     "gain",    nullptr },
            { R"({"externals": ["gain"]})",                           "gain",    nullptr },
            { R"({"other": {"gain": 0.5}})",                          "gain",    nullptr },
            { R"([{"externals": {"gain": 0.5}}])",                    "gain",    nullptr },
        };

        for (auto& c : cases)
        {
            PatchManifest manifest;
            manifest.manifest = json::parse (c.manifestJSON);
            auto resolve = manifest.createExternalResolverFunction();
            // Asked as float32, yet "names" comes back as the manifest's array, so the resolver
            // returns the stored value without converting it.
            auto result = resolve (ExternalVariable { c.variable, value::Type::createFloat32(), {} });

            if (c.expectedJSON == nullptr)
            {
                EXPECT_TRUE (result.isVoid()) << c.manifestJSON;
                continue;
            }

            EXPECT_EQ (json::toString (result), json::toString (json::parse (c.expectedJSON))) << c.manifestJSON;
        }

        // A repeated name (which only a value built in code can have): the later member answers.
        auto externals = value::createObject ({});
        externals.addMember ("gain", 0.5);
        externals.addMember ("gain", 0.25);

        PatchManifest manifest;
        manifest.manifest = value::createObject ({}, "externals", externals);
        auto resolve = manifest.createExternalResolverFunction();
        // The later of the two same-named members is the one returned.
        EXPECT_EQ (resolve (ExternalVariable { "gain", value::Type::createFloat32(), {} }).getFloat64(), 0.25);
    }

    TEST (ExternalResolver, EngineCallbacksIgnoreMalformedRequests)
    {
        auto engine = com::create<RequestingEngine>();
        // Only "gain" and "noAnnotation" can be set: the annotation may be omitted, and "unknown"
        // has no manifest entry. Each of the other requests is malformed in its type, name, shape
        // or text. These are ignored, and load still succeeds.
        engine->variableRequests =
        {
            variableRequest ("gain"),
            variableRequest ("unknown"),
            R"({"name": "gain2", "type": {"type": "no such type"}, "annotation": {}})",
            R"({"name": 5, "type": {"type": "float32"}})",
            R"(["gain3"])",
            "{\"name\": \"gain4\xff\", \"type\": {\"type\": \"float32\"}}",
            "not JSON at all",
            R"({"name": "noAnnotation", "type": {"type": "float32"}})",
        };
        // Only a parameter list that parses, with no void element, reaches the resolver. Here that
        // is the first "add" request and the empty list of "none". The others yield null without a
        // call.
        engine->functionRequests =
        {
            { "add", R"([{"type": "int32"}, {"type": "float64"}])" },
            { "add", R"({"type": "int32"})" },
            { "add", R"([{"type": "void"}])" },
            { "add", "[" },
            { "none", "[]" },
        };

        std::vector<std::vector<value::Type>> functionTypes;
        int marker = 0;

        // Records each parameter list it is given and answers only "add", with the address of
        // marker.
        ExternalFunctionResolver functions = [&] (const char* name, std::span<const value::Type> types) -> void*
        {
            functionTypes.emplace_back (types.begin(), types.end());
            return std::string_view (name) == "add" ? &marker : nullptr;
        };

        PatchManifest manifest;
        // The malformed requests' names have manifest entries too, so their absence from received
        // comes from the request and not from the manifest.
        manifest.manifest = json::parse (R"({"externals": {"gain": 0.5, "noAnnotation": "text", "gain2": 1, "gain3": 1, "gain4": 1}})");

        DiagnosticMessageList messages;
        Engine wrapper { com::Ptr<EngineInterface> (engine) };
        EXPECT_TRUE (wrapper.load (messages, nullptr, manifest.createExternalResolverFunction(), functions));

        ASSERT_EQ (engine->received.size(), 2u);
        EXPECT_EQ (engine->received["gain"].getFloat64(), 0.5);
        EXPECT_EQ (engine->received["noAnnotation"].getString(), "text");

        EXPECT_EQ (engine->functionsFound, (std::vector<void*> { &marker, nullptr, nullptr, nullptr, nullptr }));
        ASSERT_EQ (functionTypes.size(), 2u);
        EXPECT_EQ (functionTypes[0], (std::vector<value::Type> { value::Type::createInt32(), value::Type::createFloat64() }));
        EXPECT_TRUE (functionTypes[1].empty());

        // Without resolvers nothing is asked and nothing is set.
        engine->received.clear();
        engine->functionsFound.clear();
        // Empty resolvers mean no variable is set and each of the five function requests gets
        // null.
        EXPECT_TRUE (wrapper.load (messages, nullptr, {}, {}));
        EXPECT_TRUE (engine->received.empty());
        EXPECT_EQ (engine->functionsFound, (std::vector<void*> (5, nullptr)));
    }

    TEST (ExternalResolver, LoadReportsTheEnginesMessages)
    {
        auto engine = com::create<RequestingEngine>();
        Engine wrapper { com::Ptr<EngineInterface> (engine) };
        DiagnosticMessageList messages;

        // A list holding only a warning does not fail the load.
        engine->loadErrors = R"([{"message": "careful", "severity": "warning"}])";
        EXPECT_TRUE (wrapper.load (messages, nullptr, {}, {}));
        // A single error object, not wrapped in a list, is still read as a message and fails the
        // load.
        engine->loadErrors = R"({"message": "no such variable"})";
        EXPECT_FALSE (wrapper.load (messages, nullptr, {}, {}));

        // Both loads add to the same list, one message each.
        ASSERT_EQ (messages.messages.size(), 2u);
        EXPECT_EQ (messages.messages[1].description, "no such variable");
        // A wrapper with no engine cannot load.
        EXPECT_FALSE (Engine().load (messages, nullptr, {}, {}));
    }

    //==============================================================================
    // A patch in a folder on disk whose externals name audio files, loaded as the plug-in
    // loads: the renderer's build hands the manifest's answers to the engine.
    TEST (ExternalResolver, ALoadHandsTheEngineAudioDataForFileNames)
    {
        TemporaryFolder folder;
        // The expectations below show this file read back as 16 frames at a 48000 sample rate.
        test::writeAudioFile (folder.path / "samples" / "hit.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, 16, test::sineSignal());
        // Written beside the patch folder, outside it, and referred to from the manifest through
        // "../".
        test::writeAudioFile (folder.path.parent_path() / (folder.path.filename().string() + "-outside.wav"),
                              SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000, 16, test::sineSignal());

        // Wrapped in 250 array levels below.
        std::string nested = "\"samples/hit.wav\"";

        // As deep as a manifest may nest: each level is rebuilt, and the file at the bottom is read.
        for (int i = 0; i < 250; ++i)
            nested = "[" + nested + "]";

        folder.write ("patch.vesperpatch", R"({
            "VesperVersion": 1, "ID": "dev.example.externals", "name": "Externals", "version": "1",
            "externals": {
                "hit": "samples/hit.wav",
                "kit": ["samples/hit.wav", "snare"],
                "gain": 0.25,
                "outside": "../)" + folder.path.filename().string() + R"(-outside.wav",
                "deep": )" + nested + R"(
            }
        })");

        auto engine = com::create<RequestingEngine>();
        // hit carries a sourceChannel annotation, and undeclared has no entry in externals.
        engine->variableRequests = { variableRequest ("hit", R"({"sourceChannel": 1})"), variableRequest ("kit"),
                                     variableRequest ("gain"), variableRequest ("undeclared"),
                                     variableRequest ("outside"), variableRequest ("deep") };

        test::PatchHarness h;
        // The created wrapper shares the test's engine, so received can be read after the rebuild.
        h.patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };
        h.patch->loadParams.manifest = folder.createManifest();
        h.patch->loadParams.manifest.manifestFile = "patch.vesperpatch";
        h.patch->rebuild (true);

        // A null renderer means the build failed; the status message explains why.
        ASSERT_NE (h.patch->renderer, nullptr) << h.lastStatus.statusMessage;
        auto& received = engine->received;

        ASSERT_TRUE (received.count ("hit"));
        EXPECT_TRUE (received["hit"].isObjectWithClassName ("AudioFile"));
        EXPECT_EQ (received["hit"]["frames"].size(), 16u);
        // With sourceChannel given, each frame holds a single sample.
        EXPECT_EQ (received["hit"]["frames"][0].size(), 1u);
        EXPECT_EQ (received["hit"]["sampleRate"].getFloat64(), 48000.0);

        ASSERT_TRUE (received.count ("kit"));
        // Arrays are rebuilt element by element: a file name becomes an AudioFile, while another
        // string stays text.
        EXPECT_TRUE (received["kit"][0].isObjectWithClassName ("AudioFile"));
        EXPECT_EQ (received["kit"][1].getString(), "snare");

        EXPECT_EQ (received["gain"].getFloat64(), 0.25);
        EXPECT_FALSE (received.count ("undeclared"));

        // A name that leads out of the folder stays a name.
        EXPECT_TRUE (received["outside"].isString());

        ASSERT_TRUE (received.count ("deep"));
        value::ValueView level = received["deep"];

        // Walks down through the same 250 array levels to the file at the bottom.
        for (int i = 0; i < 250; ++i)
        {
            ASSERT_TRUE (level.isArray()) << "level " << i;
            level = level[0];
        }

        EXPECT_TRUE (level.isObjectWithClassName ("AudioFile"));
    }
}
