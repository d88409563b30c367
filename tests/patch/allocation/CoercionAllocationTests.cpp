/*
 * Checks that coercing posted values and events to their endpoints' types allocates nothing once
 * everything is set up. The generated engine's own inputs are joined with three extra event
 * endpoints, each mapped to handle 100 plus its index, and a fixed table of posts is coerced fifty
 * times over. Allocations are counted around that loop only, and each post must either always or
 * never produce a result.
 */
#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "patch/EndpointTypeCoercion.h"
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include <vesper/json.h>

namespace value = vesper::value;
namespace json = vesper::json;
using vesper::EndpointType;

namespace
{
    TEST (CoercionAllocation, PostingValuesAndEventsAllocatesNothing)
    {
        // The unit's own value endpoints, plus events of several kinds.
        auto engine = vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>();
        engine->load (nullptr, nullptr, nullptr, nullptr);
        vesper::Engine unit (engine);
        auto unitInputs = unit.getInputEndpoints();

        // One endpoint takes two data types, one an object class and one an array of vectors, so
        // coercion has several kinds of event to match.
        auto events = vesper::EndpointDetailsList::fromJSON (json::parse (R"([
            {"endpointID": "numbers", "endpointType": "event", "dataTypes": [{"type": "int32"}, {"type": "float64"}]},
            {"endpointID": "tempo", "endpointType": "event",
             "dataType": {"type": "object", "class": "Tempo", "members": {"bpm": {"type": "float32"}, "bar": {"type": "int64"}}}},
            {"endpointID": "pan", "endpointType": "event",
             "dataType": {"type": "array", "element": {"type": "vector", "element": {"type": "float32"}, "size": 2}, "size": 4}}
        ])"), true);

        auto inputs = unitInputs;
        inputs.endpoints.insert (inputs.endpoints.end(), events.begin(), events.end());

        vesper::EndpointTypeCoercionHelperList list;
        list.initialise (inputs, {});

        // Handles follow list order, so the unit's inputs come first and the added events after
        // them.
        for (uint32_t i = 0; i < inputs.size(); ++i)
            list.addMapping (inputs[i].endpointID.toString(), 100 + i);

        list.dictionary->performer = vesper::Performer (vesper::com::Ptr<vesper::PerformerInterface> (engine->createPerformer()));

        // The delivered field is the expected outcome: whether coercion yields a result for that
        // value.
        struct Post { uint32_t handle; value::Value v; bool delivered; };

        const Post posts[] =
        {
            // program, mix, bypass: as the host's automation and the views send them
            { 101, value::createFloat32 (37.0f),               true },
            { 101, json::parse ("\"42 please\""),              true },
            { 102, json::parse ("0.75"),                       true },
            { 102, value::createFloat32 (0.5f),                true },
            { 102, json::parse ("\"0.125\""),                  true },
            { 105, json::parse ("true"),                       true },
            { 105, value::createInt32 (0),                     true },
            { 105, json::parse ("[1]"),                        true },
            { 107, json::parse ("2.5"),                        true },
            { 107, json::parse ("\"9x\""),                     true },
            { 108, value::createObject ("Tempo", "bpm", 120.0, "bar", 3) , true },
            { 108, value::createObject ("Other", "bar", 1, "bpm", 60.0f, "extra", "text"), true },
            { 108, value::createObject ("Tempo", "bpm", 120.0), false },
            { 109, json::parse ("[[0.5, 1], [1], [], [0, 0, 9]]"), true },
            { 109, json::parse ("[[\"a\", {}]]"),              true },
            { 109, json::parse ("7"),                          false },
        };

        std::vector<int> delivered (std::size (posts));
        std::vector<const vesper::EndpointTypeCoercionHelperList::InputEndpoint*> endpoints;

        // The lookups are done here because filling this vector allocates, which must happen
        // before the baseline count is read.
        for (auto& p : posts)
            endpoints.push_back (list.inputsByHandle.at (p.handle));

        // The baseline is taken after all setup, so only the coercion calls below are counted.
        const auto before = allocation::getCount();

        for (int round = 0; round < 50; ++round)
        {
            for (size_t i = 0; i < std::size (posts); ++i)
            {
                auto& p = posts[i];
                auto* endpoint = endpoints[i];

                // Event endpoints are coerced through the list by handle, and value endpoints
                // through their own entry.
                auto result = endpoint->endpointType == EndpointType::event
                                ? list.coerceValueToMatchingType (p.handle, p.v, EndpointType::event)
                                : endpoint->coerceValueToMatchingType (p.v);

                delivered[i] += result ? 1 : 0;
            }
        }

        // Fifty rounds of sixteen posts make 800 coercions, and none of them may allocate.
        EXPECT_EQ (allocation::getCount() - before, 0);

        // Each post is expected to count 50 if it is delivered and 0 if not; the JSON text in the
        // message is built only after the counter check.
        for (size_t i = 0; i < std::size (posts); ++i)
            EXPECT_EQ (delivered[i], posts[i].delivered ? 50 : 0) << "post " << i << ": " << json::toString (posts[i].v);
    }
}
