/*
 * Exercises the helper that converts arbitrary values into the exact byte layouts that endpoints
 * declare. It covers a table of scalar, vector, array and object conversions, byte copying when
 * the types already match, and event endpoints choosing among several declared types. It also
 * covers objects that carry their class in a "_type" member, value endpoints that use their first
 * type, and the scratch buffer laid out for a generated engine's endpoints. The last group checks
 * that layouts too large to hold are refused. The Endpoints fixture gives handles from 1 upward,
 * inputs first, and the event tests address endpoints by those numbers.
 */
#include <gtest/gtest.h>
#include "patch/EndpointTypeCoercion.h"
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include <vesper/json.h>

#include <cstring>

namespace value = vesper::value;
namespace json = vesper::json;
using vesper::EndpointType;
using Coercion = vesper::EndpointTypeCoercionHelperList;

namespace
{
    // A type from a short name ("float32") or a full JSON type description.
    value::Type type (const char* description)
    {
        // A leading brace marks a full JSON description, which is parsed as it stands.
        if (description[0] == '{')
            return value::Type::fromValue (json::parse (description));

        // Any other text is treated as a short name and wrapped, so "float32" is parsed as
        // {"type": "float32"}.
        return value::Type::fromValue (json::parse (std::string (R"({"type": ")") + description + "\"}"));
    }

    // Builds a real float32 vector, so the table can also feed a non-parsed vector source into an
    // array destination.
    value::Value vectorOf2Floats (float a, float b)
    {
        const float items[] = { a, b };
        return value::createVector (items, 2);
    }

    const char* vec2 = R"({"type": "vector", "element": {"type": "float32"}, "size": 2})";
    const char* vec1 = R"({"type": "vector", "element": {"type": "float32"}, "size": 1})";
    // Class P with a float32 a and an int32 b; the cases below use it to show how members are
    // matched by name.
    const char* xyObject = R"({"type": "object", "class": "P", "members": {"a": {"type": "float32"}, "b": {"type": "int32"}}})";

    // The scalar cases show these rules. Strings are read for a leading number, so "-2.5volts"
    // gives -2.5, "12ab" gives 12 and both "" and "nan" give 0. Floats written to integers
    // truncate toward zero (3.9 gives 3, -3.9 gives -3) and clamp, so 1e20 into int32 gives
    // 2147483647. 1e300 into float32 overflows to Infinity. Arrays and objects read as scalars
    // give 0, but null into int32 is refused. bool gives false for 0.4 and true for 2 or "7". A
    // void destination accepts anything.
    TEST (EndpointTypeCoercion, ConvertsBetweenTypesByTheRules)
    {
        // written is the expected JSON text of the destination after coercion, and it is only
        // checked when ok is true.
        struct Case { const char* destination; value::Value source; bool ok; const char* written; };

        // The aggregate cases show that a vector takes the first elements of a longer source and
        // pads a shorter one with zeros. A scalar fills only a size-1 vector, and an object never
        // fills a vector. Array elements are converted one by one, but a number cannot become a
        // string. Object members are matched by exact, case-sensitive name. Extra source members
        // are ignored, while a missing member or an array source makes the whole coercion fail.
        const Case cases[] =
        {
            { "float32",  json::parse ("0.5"),            true,  "0.5" },
            { "float32",  json::parse ("true"),           true,  "1.0" },
            { "float32",  json::parse ("\"-2.5volts\""),  true,  "-2.5" },
            { "float32",  json::parse ("\"\""),           true,  "0.0" },
            { "float32",  json::parse ("[1]"),            true,  "0.0" },
            { "float32",  json::parse ("1e300"),          true,  "\"Infinity\"" },
            { "float64",  json::parse ("7"),              true,  "7.0" },
            { "float64",  json::parse ("\"1.5e3xyz\""),   true,  "1500.0" },
            { "float64",  json::parse ("\"-.25\""),       true,  "-0.25" },
            { "float64",  json::parse ("\"nan\""),        true,  "0.0" },
            { "float64",  value::createInt32 (-3),        true,  "-3.0" },
            { "int64",    json::parse ("\"12ab\""),       true,  "12" },
            { "int64",    json::parse ("2.9"),            true,  "2" },
            { "int64",    json::parse ("false"),          true,  "0" },
            { "int64",    json::parse ("{}"),             true,  "0" },
            { "int64",    value::createFloat32 (-7.5f),   true,  "-7" },
            { "int32",    json::parse ("3.9"),            true,  "3" },
            { "int32",    json::parse ("-3.9"),           true,  "-3" },
            { "int32",    json::parse ("\"  -42x\""),     true,  "-42" },
            { "int32",    json::parse ("1e20"),           true,  "2147483647" },
            { "int32",    json::parse ("[5]"),            true,  "0" },
            { "bool",     json::parse ("2"),              true,  "true" },
            { "bool",     json::parse ("0.4"),            true,  "false" },
            { "bool",     json::parse ("\"7\""),          true,  "true" },
            { "int32",    json::parse ("null"),           false, nullptr },
            { "void",     json::parse ("5"),              true,  "null" },
            { vec2,       json::parse ("[1, 2, 3]"),      true,  "[1.0, 2.0]" },
            { vec2,       json::parse ("[1]"),            true,  "[1.0, 0.0]" },
            { vec2,       json::parse ("[\"4\", true]"),  true,  "[4.0, 1.0]" },
            { vec1,       json::parse ("5"),              true,  "[5.0]" },
            { vec2,       json::parse ("5"),              false, nullptr },
            { vec2,       json::parse ("{\"a\": 1}"),     false, nullptr },
            { R"({"type": "array", "element": {"type": "int32"}, "size": 3})", json::parse ("[1.5, \"2\"]"), true, "[1, 2, 0]" },
            { R"({"type": "array", "element": {"type": "int32"}, "size": 2})", vectorOf2Floats (8.5f, -1.0f), true, "[8, -1]" },
            { R"({"type": "array", "element": {"type": "vector", "element": {"type": "float32"}, "size": 2}, "size": 2})",
              json::parse ("[[1, 2], [3]]"), true, "[[1.0, 2.0], [3.0, 0.0]]" },
            { R"({"type": "array", "element": {"type": "string"}, "size": 1})", json::parse ("[1]"), false, nullptr },
            { xyObject,   json::parse (R"({"b": 2, "a": 0.5, "c": 9})"), true, R"({"a": 0.5, "b": 2})" },
            { xyObject,   json::parse (R"({"a": 1})"),                    false, nullptr },
            { xyObject,   json::parse (R"({"A": 1, "b": 2})"),            false, nullptr },
            { xyObject,   json::parse (R"([1, 2])"),                      false, nullptr },
            { "string",   json::parse ("5"),              false, nullptr },
            { "string",   json::parse ("[\"x\"]"),        false, nullptr },
        };

        for (auto& c : cases)
        {
            // Each case writes into a fresh value of the destination type, so no earlier result
            // can show through.
            value::Value destination (type (c.destination));
            // Static on ScratchSpace, so no endpoint list is needed; the refused cases report
            // false rather than throwing.
            auto ok = Coercion::ScratchSpace::coerceChocValue (destination.getViewReference(), c.source);
            // Prefixed to every failure message so the failing row can be identified.
            auto trace = std::string (c.destination) + " <- " + json::toString (c.source);

            EXPECT_EQ (ok, c.ok) << trace;

            if (c.ok)
            {
                // Compared as JSON text, so float results print with a decimal point and an
                // overflowed float32 prints as the string "Infinity".
                EXPECT_EQ (json::toString (destination), c.written) << trace;
            }
        }
    }

    // With identical types the raw bytes match the source exactly, including the bytes that hold
    // the string member's handle.
    TEST (EndpointTypeCoercion, SameTypeCopiesBytesIncludingStringHandles)
    {
        auto source = json::parse (R"({"name": "abc", "n": 3})");
        value::Value destination (source.getType());

        EXPECT_TRUE (Coercion::ScratchSpace::coerceChocValue (destination.getViewReference(), source));
        // Both values have the same type, so the source's data size covers the destination too.
        EXPECT_EQ (std::memcmp (destination.getRawData(), source.getRawData(), source.getRawDataSize()), 0);
    }

    // A string view with a handle but no dictionary cannot be read as a number: coercion throws
    // value::Error instead of returning false.
    TEST (EndpointTypeCoercion, ATextWithoutADictionaryCannotBeRead)
    {
        uint32_t handle = 1;
        // The null third argument is the missing dictionary.
        value::ValueView text (value::Type::createString(), &handle, nullptr);
        value::Value destination (value::Type::createFloat32());

        try
        {
            Coercion::ScratchSpace::coerceChocValue (destination.getViewReference(), text);
            // Reaching this line means the expected exception was not thrown.
            FAIL() << "no exception";
        }
        catch (const value::Error& e)
        {
            EXPECT_STREQ (e.what(), "No string dictionary supplied");
        }

        // getInt is also callable on its own. An empty string gives 0, a number beyond int32
        // clamps to 2147483647, and an empty array gives 0.
        EXPECT_EQ (Coercion::ScratchSpace::getInt (json::parse ("\"\"")), 0);
        EXPECT_EQ (Coercion::ScratchSpace::getInt (json::parse ("\"99999999999\"")), 2147483647);
        EXPECT_EQ (Coercion::ScratchSpace::getInt (json::parse ("[]")), 0);
    }

    //==============================================================================
    struct Endpoints
    {
        // The true and false arguments to fromJSON mark inputs and outputs. With eventEndpoints,
        // the handles come out as numbers=1, tempo=2, level=3, audio=4 and pair=5.
        Endpoints (const char* inputsJSON, const char* outputsJSON = "[]")
        {
            inputs = vesper::EndpointDetailsList::fromJSON (json::parse (inputsJSON), true);
            outputs = vesper::EndpointDetailsList::fromJSON (json::parse (outputsJSON), false);
            list.initialise (inputs, outputs);
            uint32_t handle = 1;

            for (auto& e : inputs)   list.addMapping (e.endpointID.toString(), handle++);
            for (auto& e : outputs)  list.addMapping (e.endpointID.toString(), handle++);
        }

        // True when the result's whole byte range lies inside the list's scratch buffer, which
        // tells a converted result from one that points at the source's own bytes.
        bool pointsIntoScratch (const Coercion::CoercionResult& r) const
        {
            auto* p = static_cast<const uint8_t*> (r.data);
            return p >= list.scratch.data() && p + r.size <= list.scratch.data() + list.scratch.size();
        }

        vesper::EndpointDetailsList inputs, outputs;
        Coercion list;
    };

    // Two endpoints declare several types and one has a class-named object type. level and audio
    // are a value endpoint and a stream endpoint, and event coercion must refuse both.
    const char* eventEndpoints = R"([
        {"endpointID": "numbers", "endpointType": "event", "dataTypes": [{"type": "int32"}, {"type": "float64"}]},
        {"endpointID": "tempo", "endpointType": "event",
         "dataType": {"type": "object", "class": "Tempo", "members": {"bpm": {"type": "float32"}}}},
        {"endpointID": "level", "endpointType": "value", "dataType": {"type": "float32"}},
        {"endpointID": "audio", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float32"}, "size": 2}},
        {"endpointID": "pair", "endpointType": "event", "dataTypes": [
            {"type": "object", "members": {"x": {"type": "float64"}, "s": {"type": "int32"}}},
            {"type": "object", "members": {"x": {"type": "float64"}, "y": {"type": "float64"}}}]}
    ])";

    // An exact type match is used without conversion. A parsed 2.5 is an 8-byte float64 that
    // matches numbers' second type, so the result is the source's own bytes with type index 1.
    TEST (EndpointTypeCoercion, EventsPickTheirTypeExactMatchesFirst)
    {
        Endpoints e (eventEndpoints);
        auto& list = e.list;

        auto f = json::parse ("2.5");
        auto r = list.coerceValueToMatchingType (1, f, EndpointType::event);
        EXPECT_EQ (r.data, f.getRawData());
        EXPECT_EQ (r.size, 8u);
        EXPECT_EQ (r.typeIndex, 1u);

        auto s = json::parse ("\"17 apples\"");
        // A string matches neither type exactly, so the first type that accepts it, int32, is
        // filled in scratch. Here the leading 17 is read from "17 apples".
        r = list.coerceValueToMatchingType (1, s, EndpointType::event);
        ASSERT_TRUE (r);
        EXPECT_TRUE (e.pointsIntoScratch (r));
        EXPECT_EQ (r.size, 4u);
        EXPECT_EQ (r.typeIndex, 0u);
        int32_t n;
        std::memcpy (&n, r.data, 4);
        EXPECT_EQ (n, 17);

        // The first type takes x and then fails on the missing s; the second is filled whole.
        auto xy = json::parse (R"({"y": 6, "x": 5})");
        // The second type lays out x and then y as doubles in declared order, although the source
        // lists y first.
        r = list.coerceValueToMatchingType (5, xy, EndpointType::event);
        ASSERT_TRUE (r);
        EXPECT_EQ (r.typeIndex, 1u);
        double xyOut[2];
        ASSERT_EQ (r.size, sizeof (xyOut));
        std::memcpy (xyOut, r.data, sizeof (xyOut));
        EXPECT_EQ (xyOut[0], 5.0);
        EXPECT_EQ (xyOut[1], 6.0);

        // With y missing, neither type can be filled; an array cannot fill an object type. Both
        // results test false.
        EXPECT_FALSE (list.coerceValueToMatchingType (5, json::parse (R"({"x": 5})"), EndpointType::event));
        EXPECT_FALSE (list.coerceValueToMatchingType (5, json::parse ("[5, 6]"), EndpointType::event));
    }

    // An unnamed object with a string "_type" member is rebuilt into that class before matching.
    // Here the parsed integer 120 becomes the float32 bpm of Tempo in scratch.
    TEST (EndpointTypeCoercion, ObjectsNamingTheirClassInATypeMemberAreRebuilt)
    {
        Endpoints e (eventEndpoints);

        auto tempo = json::parse (R"({"_type": "Tempo", "bpm": 120})");
        auto r = e.list.coerceValueToMatchingType (2, tempo, EndpointType::event);
        ASSERT_TRUE (r);
        EXPECT_TRUE (e.pointsIntoScratch (r));
        EXPECT_EQ (r.size, 4u);
        float bpm;
        std::memcpy (&bpm, r.data, 4);
        EXPECT_EQ (bpm, 120.0f);

        // Even a value whose rebuilt type matches exactly is delivered from the scratch layout.
        auto exact = value::createObject ("", "_type", "Tempo", "bpm", 90.0f);
        r = e.list.coerceValueToMatchingType (2, exact, EndpointType::event);
        ASSERT_TRUE (r);
        EXPECT_TRUE (e.pointsIntoScratch (r));
        std::memcpy (&bpm, r.data, 4);
        EXPECT_EQ (bpm, 90.0f);

        // hasType is true only for an unnamed object whose "_type" member is a string. A numeric
        // "_type", no such member, an array or an already-named object all give false.
        struct Case { value::Value v; bool hasType; };

        const Case cases[] =
        {
            { json::parse (R"({"_type": "T", "a": 1})"),   true },
            { json::parse (R"({"_type": 5, "a": 1})"),     false },
            { json::parse (R"({"a": 1})"),                 false },
            { json::parse (R"(["_type"])"),                false },
            { value::createObject ("Named", "_type", "T"), false },
        };

        for (auto& c : cases)
            EXPECT_EQ (vesper::doesObjectHaveTypeAsProperty (c.v), c.hasType) << json::toString (c.v);

        // The conversion moves "_type" into the class name and drops the member, keeping the other
        // members in their original order.
        auto converted = vesper::convertTypePropertyToObjectType (json::parse (R"({"b": true, "_type": "Note", "a": [1]})"));
        EXPECT_EQ (converted.getObjectClassName(), "Note");
        EXPECT_EQ (json::toString (converted), R"({"b": true, "a": [1]})");
    }

    // Handle 99 has no mapping, 3 is a value endpoint and 4 is a stream. Handle 1 is an event
    // endpoint but is refused when asked as a value, so only a matching event request succeeds.
    TEST (EndpointTypeCoercion, OnlyMappedEventEndpointsAreServed)
    {
        Endpoints e (eventEndpoints);
        auto v = json::parse ("1");

        EXPECT_FALSE (e.list.coerceValueToMatchingType (99, v, EndpointType::event));
        EXPECT_FALSE (e.list.coerceValueToMatchingType (3, v, EndpointType::event));
        EXPECT_FALSE (e.list.coerceValueToMatchingType (4, v, EndpointType::event));
        EXPECT_FALSE (e.list.coerceValueToMatchingType (1, v, EndpointType::value));
        EXPECT_TRUE (e.list.coerceValueToMatchingType (1, v, EndpointType::event));
    }

    TEST (EndpointTypeCoercion, ValueEndpointsUseTheirFirstType)
    {
        // A parsed number is a float64, which matches the second type exactly, yet the value
        // endpoint still converts to its first type, float32.
        Endpoints e (R"([{"endpointID": "v", "endpointType": "value", "dataTypes": [{"type": "float32"}, {"type": "float64"}]}])");
        auto& endpoint = *e.list.inputsByHandle.at (1);

        auto d = json::parse ("0.5");
        auto r = endpoint.coerceValueToMatchingType (d);
        ASSERT_TRUE (r);
        EXPECT_EQ (r.typeIndex, 0u);
        EXPECT_EQ (r.size, 4u);
        float f;
        std::memcpy (&f, r.data, 4);
        EXPECT_EQ (f, 0.5f);

        // null cannot become float32, matching the refusal in the conversion table.
        EXPECT_FALSE (endpoint.coerceValueToMatchingType (json::parse ("null")));
    }

    // Uses the endpoints of a generated engine, so handles come from the engine rather than from
    // counting.
    TEST (EndpointTypeCoercion, LaysOutTheUnitsEndpointsInOneScratchBuffer)
    {
        auto engine = vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>();
        // load is called with every argument null before the endpoints are read.
        engine->load (nullptr, nullptr, nullptr, nullptr);
        vesper::Engine wrapper (engine);
        auto inputs = wrapper.getInputEndpoints();
        auto outputs = wrapper.getOutputEndpoints();

        Coercion list;
        list.initialise (inputs, outputs);

        for (auto& ep : inputs)   list.addMapping (ep.endpointID.toString(), engine->getEndpointHandle (ep.endpointID.toString().c_str()));
        for (auto& ep : outputs)  list.addMapping (ep.endpointID.toString(), engine->getEndpointHandle (ep.endpointID.toString().c_str()));

        // The audio streams' 512 frames of two float32 channels are the largest layout.
        EXPECT_EQ (list.scratch.size(), 512u * 2 * 4);
        ASSERT_EQ (list.inputs.size(), 7u);
        ASSERT_EQ (list.outputs.size(), 2u);
        // The stream's type is laid out as an array of 512 frames. Each frame is one 8-byte vec2,
        // so 512 × 8 = 4096 bytes, which matches the scratch size above.
        EXPECT_EQ (list.inputs[0].dataTypes[0].frames, 512u);
        EXPECT_EQ (list.inputs[0].dataTypes[0].dataSize, 8u);
        EXPECT_EQ (list.inputs[0].dataTypes[0].view.getType(), value::Type::createArray (type (vec2), 512));
        // A non-stream endpoint has no frames.
        EXPECT_EQ (list.inputs[1].dataTypes[0].frames, 0u);
        EXPECT_EQ (list.outputs[1].dataTypes[0].getType(), value::Type::createFloat32());
        // The handle map holds the address of the stored output entry itself.
        EXPECT_EQ (list.outputsByHandle.at (9), &list.outputs[1]);
        EXPECT_EQ (list.inputsByHandle.at (2)->endpointID, "program");

        // Parameter values as a view sends them, converted to what each endpoint takes.
        struct Case { uint32_t handle; const char* json; std::vector<uint8_t> bytes; };

        // Captures the object bytes of any plain value for comparison with the coerced bytes.
        auto bytesOf = [] (auto v) { std::vector<uint8_t> b (sizeof (v)); std::memcpy (b.data(), &v, sizeof (v)); return b; };

        // 12.7 truncates to 12, the string "37" is read as 37, and each bool is written as a
        // single byte.
        const Case cases[] =
        {
            { 2, "12.7",    bytesOf (int32_t (12)) },
            { 2, "\"37\"",  bytesOf (int32_t (37)) },
            { 3, "0.25",    bytesOf (0.25f) },
            { 6, "true",    { 1 } },
            { 7, "0",       { 0 } },
        };

        for (auto& c : cases)
        {
            auto v = json::parse (c.json);
            auto r = list.inputsByHandle.at (c.handle)->coerceValueToMatchingType (v);
            ASSERT_TRUE (r) << c.json;
            EXPECT_EQ (std::vector<uint8_t> (static_cast<const uint8_t*> (r.data), static_cast<const uint8_t*> (r.data) + r.size), c.bytes) << c.json;
        }

        // The dictionary is given a performer from the same engine before any lookup. With a fresh
        // performer, the expected results are an empty string and a zero handle, with no throw.
        list.dictionary->performer = vesper::Performer (vesper::com::Ptr<vesper::PerformerInterface> (engine->createPerformer()));
        EXPECT_EQ (list.dictionary->getStringForHandle ({ 3 }), "");
        EXPECT_EQ (list.dictionary->getHandleForString ("anything").handle, 0u);
    }

    // Each description asks for a layout whose size cannot be held. Cases include 4000000000
    // float64 elements, a three-level nesting whose byte count would overflow 64-bit arithmetic,
    // zero-sized void elements repeated that often, and two huge parts of a heterogeneous array.
    TEST (EndpointTypeCoercion, RefusesLayoutsTooLargeToHold)
    {
        const char* cases[] =
        {
            R"([{"endpointID": "e", "endpointType": "event", "dataType": {"type": "array", "element": {"type": "float64"}, "size": 4000000000}}])",
            R"([{"endpointID": "s", "endpointType": "stream", "dataType": {"type": "vector", "element": {"type": "float64"}, "size": 100000}}])",
            R"([{"endpointID": "e", "endpointType": "event", "dataType": {"type": "array", "element":
                 {"type": "array", "element": {"type": "array", "element": {"type": "float64"}, "size": 4000000000}, "size": 4000000000}, "size": 4000000000}}])",
            R"([{"endpointID": "e", "endpointType": "event", "dataType": {"type": "array", "element": {"type": "void"}, "size": 4000000000}}])",
            R"([{"endpointID": "e", "endpointType": "event", "dataType": {"type": "array", "types": [
                 {"element": {"type": "int32"}, "size": 3000000000}, {"element": {"type": "bool"}, "size": 3000000000}]}}])",
        };

        for (auto* c : cases)
        {
            // The value library may already refuse such a type while the description is read,
            // which leaves no endpoint; one that gets through must be refused by the coercion.
            auto inputs = vesper::EndpointDetailsList::fromJSON (json::parse (c), true);

            if (inputs.empty())
                continue;

            // Each description declares exactly one endpoint, so anything that gets through must
            // be that one.
            ASSERT_EQ (inputs.size(), 1u) << c;
            Coercion list;

            try
            {
                // initialise must throw; returning normally fails the case.
                list.initialise (inputs, {});
                FAIL() << c;
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ (e.what(), "Endpoint data type is too large");
            }

            // After the throw the list holds no endpoints and no scratch, so a failed layout
            // leaves no partial state.
            EXPECT_TRUE (list.inputs.empty());
            EXPECT_TRUE (list.scratch.empty());

            // Outputs are laid out by the same rule.
            EXPECT_THROW (list.initialise ({}, vesper::EndpointDetailsList::fromJSON (json::parse (c), false)), std::runtime_error);
        }
    }
}
