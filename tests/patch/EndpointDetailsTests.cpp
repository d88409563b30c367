/*
 * Tests how endpoint descriptions are read, both from an engine running the generated Tarnwell2
 * program and from hand-written JSON given to EndpointDetailsList::fromJSON. The engine test fixes
 * the exact order, kinds, types and channel counts of that program's inputs and outputs. The JSON
 * tests show that any malformed element or wrong top-level shape gives an empty list rather than a
 * partial one. They also show that "dataTypes" wins over "dataType" only when it is an array, that
 * object members are read in their written order, and that audio channels are counted only for
 * float streams of scalars or vectors.
 */
#include <gtest/gtest.h>
#include "patch/EndpointDetails.h"
#include "patch/Engine.h"
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include <vesper/json.h>

namespace value = vesper::value;
namespace json = vesper::json;
using vesper::EndpointDetailsList;
using vesper::EndpointType;

namespace
{
    // Endpoints appear only after load, so callers must use this rather than constructing an
    // Engine directly. The null arguments are enough for the generated program.
    vesper::Engine makeLoadedUnitEngine()
    {
        vesper::Engine engine (vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>());
        engine->load (nullptr, nullptr, nullptr, nullptr);
        return engine;
    }

    // The isInput flag ends up as each element's isInput, which the tests check for both true and
    // false.
    EndpointDetailsList read (const char* jsonText, bool isInput = true)
    {
        return EndpointDetailsList::fromJSON (json::parse (jsonText), isInput);
    }

    // The expected tables are tied to the generated program, so any change to its endpoint order,
    // names or types must be mirrored here.
    TEST (EndpointDetails, ReadsTheUnitsEndpointsInOrder)
    {
        auto engine = makeLoadedUnitEngine();
        auto inputs = engine.getInputEndpoints();
        auto outputs = engine.getOutputEndpoints();

        // The channels column is what both getNumAudioChannels and getNumFloatChannelsInStream
        // must return, and it is zero for value and event endpoints.
        struct Expected { const char* id; EndpointType kind; const char* type; uint32_t channels; };

        const Expected expectedInputs[] =
        {
            { "audioIn",     EndpointType::stream, R"({"type": "vector", "element": {"type": "float32"}, "size": 2})", 2 },
            { "program",     EndpointType::value,  R"({"type": "int32"})",   0 },
            { "mix",         EndpointType::value,  R"({"type": "float32"})", 0 },
            { "inputLevel",  EndpointType::value,  R"({"type": "float32"})", 0 },
            { "outputLevel", EndpointType::value,  R"({"type": "float32"})", 0 },
            { "bypass",      EndpointType::value,  R"({"type": "bool"})",    0 },
            { "vintageMode", EndpointType::value,  R"({"type": "bool"})",    0 },
        };

        const Expected expectedOutputs[] =
        {
            { "audioOut", EndpointType::stream, R"({"type": "vector", "element": {"type": "float32"}, "size": 2})", 2 },
            { "levelOut", EndpointType::event,  R"({"type": "float32"})", 0 },
        };

        // The lambda is generic so that both arrays fit despite their different lengths. An ASSERT
        // inside it returns only from the lambda, so a size mismatch in the inputs still lets the
        // outputs be checked.
        auto check = [] (const EndpointDetailsList& list, const auto& expected, bool isInput)
        {
            ASSERT_EQ (list.size(), std::size (expected));

            for (size_t i = 0; i < list.size(); ++i)
            {
                auto& e = list[i];
                SCOPED_TRACE (expected[i].id);
                EXPECT_EQ (e.endpointID.toString(), expected[i].id);
                EXPECT_EQ (e.endpointType, expected[i].kind);
                EXPECT_EQ (e.isInput, isInput);
                ASSERT_EQ (e.dataTypes.size(), 1u);
                // Expected types are written in the same JSON type notation the endpoint JSON uses
                // and turned into value::Type for comparison.
                EXPECT_EQ (e.dataTypes[0], value::Type::fromValue (json::parse (expected[i].type)));
                EXPECT_EQ (e.getNumAudioChannels(), expected[i].channels);
                EXPECT_EQ (vesper::getNumFloatChannelsInStream (e), expected[i].channels);
                EXPECT_TRUE (e.sourceFileLocation.empty());
            }
        };

        check (inputs, expectedInputs, true);
        check (outputs, expectedOutputs, false);

        EXPECT_TRUE (inputs[0].annotation.isVoid());
        const auto programAnnotation = json::toString (inputs[1].annotation);
        // Only the first 70 characters are compared, because the rest holds "tailSeconds", an
        // array whose 100 entries are checked by count on the next line.
        EXPECT_EQ (programAnnotation.substr (0, 70), R"({"name": "Program", "min": 0, "max": 99, "init": 2, "step": 1, "tailSe)");
        EXPECT_EQ (inputs[1].annotation["tailSeconds"].size(), 100u);
        // audioOut is a vector of two float32 values, yet isFloat32 holds, so a float32 vector
        // counts as float32 just as a scalar does.
        EXPECT_TRUE (vesper::isFloat32 (outputs[0].dataTypes[0]));
    }

    // A constructed but unloaded engine reports void program details and no endpoints, and so does
    // a default-constructed Engine.
    TEST (EndpointDetails, AnEngineWithoutALoadedProgramHasNoEndpoints)
    {
        vesper::Engine engine (vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>());
        EXPECT_TRUE (engine.getProgramDetails().isVoid());
        EXPECT_TRUE (engine.getInputEndpoints().empty());
        EXPECT_TRUE (engine.getOutputEndpoints().empty());

        vesper::Engine none;
        EXPECT_TRUE (none.getInputEndpoints().empty());
    }

    // Each case puts one bad element after a valid one. The empty result shows that reading is
    // all-or-nothing. The cases cover a capitalised kind, a missing or non-string ID or kind, a
    // missing or unknown type, a vector of strings, a non-object entry in "dataTypes", and top
    // levels that are null, empty, a number or a string.
    TEST (EndpointDetails, AnyUnreadableElementEmptiesTheWholeList)
    {
        const char* good = R"({"endpointID": "a", "endpointType": "value", "dataType": {"type": "float32"}})";

        const char* cases[] =
        {
            R"([GOOD, {"endpointID": "b", "endpointType": "Stream", "dataType": {"type": "float32"}}])",
            R"([GOOD, {"endpointType": "value", "dataType": {"type": "float32"}}])",
            R"([GOOD, {"endpointID": 7, "endpointType": "value", "dataType": {"type": "float32"}}])",
            R"([GOOD, {"endpointID": "b", "dataType": {"type": "float32"}}])",
            R"([GOOD, {"endpointID": "b", "endpointType": 2, "dataType": {"type": "float32"}}])",
            R"([GOOD, {"endpointID": "b", "endpointType": "value"}])",
            R"([GOOD, {"endpointID": "b", "endpointType": "value", "dataType": {"type": "float16"}}])",
            R"([GOOD, {"endpointID": "b", "endpointType": "value", "dataType": {"type": "vector", "element": {"type": "string"}, "size": 2}}])",
            R"([GOOD, {"endpointID": "b", "endpointType": "event", "dataTypes": [{"type": "int32"}, "float32"]}])",
            R"([GOOD, "b"])",
            R"([GOOD, null])",
            R"(null)",
            R"([])",
            R"(42)",
            R"("inputs")",
        };

        for (auto* c : cases)
        {
            // Replaces GOOD with the valid element, so each case differs from a readable list only
            // by its bad entry.
            auto text = vesper::text::replace (c, "GOOD", good);
            EXPECT_TRUE (read (text.c_str()).empty()) << text;
        }

        EXPECT_TRUE (EndpointDetailsList::fromJSON (value::ValueView(), true).empty());
        // The valid element alone reads as one entry, which proves the empty results above come
        // from the bad elements.
        EXPECT_EQ (read ((std::string ("[") + good + "]").c_str()).size(), 1u);
    }

    // In the first element the "dataTypes" array wins and "dataType" is ignored. In the second,
    // "dataTypes" is an object, so "dataType" (bool) is used instead. A numeric "source" gives an
    // empty location, and the annotation is kept as written.
    TEST (EndpointDetails, ChoosesDataTypesOverDataTypeOnlyWhenItIsAnArray)
    {
        auto list = read (R"([
            {"endpointID": "both", "endpointType": "event", "source": "main.src:4:5",
             "dataTypes": [{"type": "int32"}, {"type": "float64"}], "dataType": {"type": "bool"}},
            {"endpointID": "single", "endpointType": "event", "dataTypes": {"type": "int32"}, "dataType": {"type": "bool"},
             "source": 12, "annotation": {"x": [1, 2]}}
        ])", false);

        ASSERT_EQ (list.size(), 2u);
        ASSERT_EQ (list[0].dataTypes.size(), 2u);
        EXPECT_EQ (list[0].dataTypes[0], value::Type::createInt32());
        EXPECT_EQ (list[0].dataTypes[1], value::Type::createFloat64());
        EXPECT_EQ (list[0].sourceFileLocation, "main.src:4:5");
        EXPECT_FALSE (list[0].isInput);

        ASSERT_EQ (list[1].dataTypes.size(), 1u);
        EXPECT_EQ (list[1].dataTypes[0], value::Type::createBool());
        EXPECT_EQ (list[1].sourceFileLocation, "");
        EXPECT_EQ (json::toString (list[1].annotation), R"({"x": [1, 2]})");
    }

    // Members "z" then "a" come out in written order, not key order. A scalar float64 stream
    // counts as one audio channel.
    TEST (EndpointDetails, ReadsTheMembersOfAnObjectInOrder)
    {
        auto list = read (R"({"z": {"endpointID": "first", "endpointType": "value", "dataType": {"type": "int64"}},
                              "a": {"endpointID": "second", "endpointType": "stream", "dataType": {"type": "float64"}}})");

        ASSERT_EQ (list.size(), 2u);
        EXPECT_EQ (list[0].endpointID, vesper::EndpointID::create ("first"));
        EXPECT_EQ (list[1].endpointID.toString(), "second");
        EXPECT_EQ (list[1].getNumAudioChannels(), 1u);
    }

    // Value and event kinds never count channels. Float32 and float64 streams count 1 for a scalar
    // or the size for a vector. Int, array and object streams count 0. isFloat32 depends only on
    // the type, so a float64 vector gives 2 channels but false.
    TEST (EndpointDetails, CountsAudioChannelsOnlyForFloatStreams)
    {
        struct Case { const char* kind; const char* type; uint32_t channels; bool float32; };

        const Case cases[] =
        {
            { "value",  R"({"type": "float32"})",                                                   0, true },
            { "event",  R"({"type": "vector", "element": {"type": "float32"}, "size": 2})",         0, true },
            { "stream", R"({"type": "float32"})",                                                   1, true },
            { "stream", R"({"type": "float64"})",                                                   1, false },
            { "stream", R"({"type": "vector", "element": {"type": "float64"}, "size": 2})",         2, false },
            { "stream", R"({"type": "vector", "element": {"type": "float32"}, "size": 6})",         6, true },
            { "stream", R"({"type": "vector", "element": {"type": "int32"}, "size": 2})",           0, false },
            { "stream", R"({"type": "int32"})",                                                     0, false },
            { "stream", R"({"type": "array", "element": {"type": "float32"}, "size": 2})",          0, false },
            { "stream", R"({"type": "object", "class": "S", "members": {"x": {"type": "float32"}}})", 0, false },
        };

        for (auto& c : cases)
        {
            // Wraps each case in a one-element list, so an unreadable case fails the size
            // assertion instead of miscounting.
            auto text = std::string (R"([{"endpointID": "s", "endpointType": ")") + c.kind + R"(", "dataType": )" + c.type + "}]";
            auto list = read (text.c_str());
            ASSERT_EQ (list.size(), 1u) << text;
            EXPECT_EQ (list[0].getNumAudioChannels(), c.channels) << text;
            EXPECT_EQ (vesper::isFloat32 (list[0].dataTypes[0]), c.float32) << text;
        }
    }
}
