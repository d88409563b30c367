#include <gtest/gtest.h>
#include "DescribingEngine.h"
#include "patch/Diagnostics.h"
#include "patch/EndpointTypeCoercion.h"
#include "patch/Engine.h"
#include "dsp/Tarnwell2.h"
#include <vesper/json.h>

#include <random>
#include <string>
#include <vector>

// Endpoint descriptions and diagnostics texts that have been damaged at random, seeded so
// that any failure can be replayed: bytes flipped, dropped, doubled or made invalid UTF-8,
// values swapped for other JSON kinds, types nested far too deep, counts made huge, and
// whole lists repeated. Each must be read without a crash or an out-of-bounds access (the
// sanitizer builds run this too): either as endpoints that behave, or as no endpoints.

namespace value = vesper::value;
namespace json = vesper::json;

namespace
{
    const char* eventDescription = R"({"inputs": [
        {"endpointID": "notes", "endpointType": "event", "dataTypes": [
            {"type": "object", "class": "Message", "members": {"message": {"type": "int32"}}},
            {"type": "array", "types": [{"element": {"type": "float32"}, "size": 2}, {"element": {"type": "bool"}, "size": 1}]}]},
        {"endpointID": "gain", "endpointType": "value", "dataType": {"type": "float64"}, "annotation": {"min": 0, "max": [1]}},
        {"endpointID": "side", "endpointType": "stream", "dataType": {"type": "float64"}, "source": "side.src:1:1"}
    ], "outputs": [
        {"endpointID": "out", "endpointType": "event", "dataType": {"type": "vector", "element": {"type": "int64"}, "size": 3}}
    ]})";

    std::string nested (size_t depth, const std::string& inner, bool asObjects)
    {
        std::string text;

        for (size_t i = 0; i < depth; ++i)
            text += asObjects ? R"({"type": "array", "element": )" : "[";

        text += inner;

        for (size_t i = 0; i < depth; ++i)
            text += asObjects ? R"(, "size": 2})" : "]";

        return text;
    }

    struct Mutator
    {
        std::mt19937 rng;

        size_t pick (size_t n)      { return n == 0 ? 0 : std::uniform_int_distribution<size_t> (0, n - 1) (rng); }

        // The span of a random member value that is a string or a number, to swap for something else.
        bool findToken (const std::string& text, size_t& start, size_t& length)
        {
            for (int attempt = 0; attempt < 20; ++attempt)
            {
                auto colon = text.find (": ", pick (text.size()));

                if (colon == std::string::npos || colon + 2 >= text.size())
                    continue;

                start = colon + 2;
                size_t end = start;

                if (text[start] == '"')
                    end = text.find ('"', start + 1);
                else
                    while (end < text.size() && std::string_view ("-+.eE0123456789").find (text[end]) != std::string_view::npos)
                        ++end;

                if (end == std::string::npos || end == start)
                    continue;

                length = end - start + (text[start] == '"' ? 1 : 0);
                return true;
            }

            return false;
        }

        std::string mutate (std::string text)
        {
            static const char* replacements[] =
            {
                "5", "-1", "1e400", "4294967295", "18446744073709551616", "null", "true", "[]", "{}", "\"\"",
                "\"stream\"", "\"event\"", "\"vector\"", "\"array\"", "\"object\"", "\"float32\"",
                R"({"type": "vector", "element": {"type": "float32"}, "size": 4294967295})",
                R"({"type": "array", "element": {"type": "float64"}, "size": 4000000000})",
                R"({"type": "object", "members": {"a": {"type": "string"}, "a": {"type": "int32"}}})",
                R"([{"type": "int32"}, {"type": "float64"}, {"type": "bool"}])",
                "\"\xc3\x28\"", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
            };

            // Mostly edits that keep the text JSON, so that much of it still reaches the
            // endpoint reader and the coercion; some that break it at the byte level.
            auto numEdits = 1 + pick (2);

            for (size_t edit = 0; edit < numEdits; ++edit)
            {
                auto position = pick (text.size() + 1);

                switch (pick (12))
                {
                    case 0:   if (! text.empty()) text[pick (text.size())] ^= static_cast<char> (1u << pick (8)); break;
                    case 1:   text.insert (position, 1, static_cast<char> (0x80 + pick (128))); break;
                    case 2:   text.erase (position, pick (40)); break;
                    case 3:   text.insert (position, text.substr (pick (text.size()), pick (200))); break;
                    case 4:   text = text.substr (0, position); break;

                    case 5:
                    case 6:
                    case 7:
                    case 8:
                    {
                        size_t start, length;

                        if (findToken (text, start, length))
                            text.replace (start, length, replacements[pick (std::size (replacements))]);

                        break;
                    }

                    case 9:
                    case 10:
                    {
                        // Types nested just within and beyond their limit, and beyond the JSON one.
                        size_t start, length;
                        static const size_t depths[] = { 255, 257, 300, 1200 };

                        if (findToken (text, start, length))
                            text.replace (start, length, nested (depths[pick (4)], R"({"type": "float32"})", pick (2) == 0));

                        break;
                    }

                    default:
                    {
                        // Make one list very long by repeating its first element.
                        auto open = text.find ("[", position);
                        auto close = open == std::string::npos ? open : text.find ("},", open);

                        if (close != std::string::npos)
                        {
                            auto element = text.substr (open + 1, close - open + 1) + ",";
                            std::string many;

                            for (int i = 0; i < 3000; ++i)
                                many += element;

                            text.insert (open + 1, many);
                        }

                        break;
                    }

                }
            }

            return text;
        }
    };

    // Values of every kind that a view or the host might post.
    std::vector<value::Value> makeProbeValues()
    {
        const char* texts[] = { "0.5", "-7", "\"12ab\"", "true", "null", "[1, 2, 3]", "[[1], [2, 3]]",
                                R"({"message": 144})", R"({"_type": "Message", "message": "9"})", "\"\"", "{}" };
        std::vector<value::Value> values;

        for (auto* t : texts)
            values.push_back (json::parse (t));

        values.push_back (value::createFloat32 (0.25f));
        values.push_back (value::createInt32 (3));
        return values;
    }

    // Returns the number of posted values that were delivered.
    int exercise (const std::string& text, const std::vector<value::Value>& probes)
    {
        int numDelivered = 0;
        auto fake = vesper::com::create<DescribingEngine>();
        fake->details = text;
        vesper::Engine engine (fake);

        auto inputs = engine.getInputEndpoints();
        auto outputs = engine.getOutputEndpoints();

        for (auto* list : { &inputs, &outputs })
        {
            for (auto& e : *list)
            {
                EXPECT_FALSE (e.dataTypes.empty());
                auto channels = e.getNumAudioChannels();

                if (e.endpointType != vesper::EndpointType::stream)
                {
                    EXPECT_EQ (channels, 0u);
                }

                for (auto& t : e.dataTypes)
                    (void) vesper::isFloat32 (t);
            }
        }

        vesper::EndpointTypeCoercionHelperList coercion;

        try
        {
            coercion.initialise (inputs, outputs);
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), "Endpoint data type is too large");
            return 0;
        }

        for (uint32_t i = 0; i < inputs.size(); ++i)
            coercion.addMapping (inputs[i].endpointID.toString(), i + 1);

        auto* scratchStart = coercion.scratch.data();
        auto* scratchEnd = scratchStart + coercion.scratch.size();

        for (uint32_t i = 0; i < inputs.size(); ++i)
        {
            for (auto& probe : probes)
            {
                auto& endpoint = coercion.inputs[i];

                auto result = endpoint.endpointType == vesper::EndpointType::event
                                ? coercion.coerceValueToMatchingType (i + 1, probe, vesper::EndpointType::event)
                                : endpoint.coerceValueToMatchingType (probe);

                if (! result)
                    continue;

                ++numDelivered;
                // What is delivered is one whole value of the matched type, from the scratch
                // space or the posted value itself.
                auto* bytes = static_cast<const uint8_t*> (result.data);
                EXPECT_LT (result.typeIndex, endpoint.dataTypes.size());

                if (result.typeIndex >= endpoint.dataTypes.size())
                    return numDelivered;

                EXPECT_EQ (result.size, endpoint.dataTypes[result.typeIndex].type.getValueDataSize());

                bool inScratch = bytes >= scratchStart && bytes + result.size <= scratchEnd;
                bool inProbe = bytes == probe.getRawData() && result.size == probe.getRawDataSize();
                EXPECT_TRUE (inScratch || inProbe || result.size == 0);
            }
        }

        return numDelivered;
    }

    TEST (HostileDescriptions, DamagedEndpointDescriptionsGiveEndpointsOrNone)
    {
        const std::string bases[] = { std::string (performer::Tarnwell2::getEndpointDescription()), eventDescription };
        auto probes = makeProbeValues();

        // The undamaged texts read as they should.
        exercise (bases[0], probes);
        auto fake = vesper::com::create<DescribingEngine>();
        fake->details = bases[0];
        ASSERT_EQ (vesper::Engine (fake).getInputEndpoints().size(), 7u);

        int numTextsWithDeliveries = 0;

        for (uint32_t seed = 1; seed <= 400; ++seed)
        {
            Mutator m { std::mt19937 (seed) };
            auto text = m.mutate (bases[seed % 2]);
            SCOPED_TRACE ("seed " + std::to_string (seed));
            numTextsWithDeliveries += exercise (text, probes) > 0 ? 1 : 0;

            if (HasFatalFailure())
                return;
        }

        // Enough damaged texts still read as endpoints for the coercion to be exercised.
        EXPECT_GT (numTextsWithDeliveries, 40);
    }

    TEST (HostileDescriptions, DamagedDiagnosticsAreReadOrRefusedCleanly)
    {
        const std::string base = R"([{"message": "bad", "severity": "warning", "fileName": "a", "lineNumber": 3, "columnNumber": 5,
                                      "sourceLine": "\tabc\u00e9def  ", "category": "compile"},
                                     {"message": "worse", "lineNumber": 1, "columnNumber": 1, "sourceLine": "x"}])";

        for (uint32_t seed = 1; seed <= 300; ++seed)
        {
            Mutator m { std::mt19937 (seed) };
            auto text = m.mutate (base);
            vesper::DiagnosticMessageList list;

            try
            {
                list.addFromJSONString (text);
            }
            catch (const json::ParseError&)
            {
                continue;
            }
            catch (const value::Error&)
            {
                // a member of the wrong kind
            }

            // Whatever was read prints, with a caret only where the column lies in the line.
            auto printed = list.toString();
            EXPECT_EQ (list.empty(), printed.empty()) << "seed " << seed;
        }
    }
}
