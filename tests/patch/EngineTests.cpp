/*
 * Tests the Engine wrapper against DescribingEngine, a fake whose details text and loaded flag
 * each case sets. Endpoint lists come only from a loaded engine whose details parse to an object
 * with an inputs array. getProgramDetails gives void for text that cannot be parsed. Copying,
 * moving and resetting wrappers each adjust the fake's reference count.
 */
#include <gtest/gtest.h>
#include "DescribingEngine.h"
#include "patch/Engine.h"
#include <vesper/json.h>

#include <optional>
#include <string>

namespace
{
    const char* oneInput = R"({"inputs": [{"endpointID": "in", "endpointType": "value", "dataType": {"type": "int32"}}]})";

    TEST (Engine, ReadsDetailsOnlyFromALoadedEngineWithValidText)
    {
        // An empty details option means the engine supplies no text.
        struct Case { std::optional<std::string> details; bool loaded; size_t numInputs; };

        // Each failing case still gives an empty list rather than throwing: unloaded, no text,
        // text cut off mid-object, an array at top level, no inputs member, or inputs given as an
        // object.
        const Case cases[] =
        {
            { oneInput,                                       true,  1 },
            { oneInput,                                       false, 0 },
            { std::nullopt,                                   true,  0 },
            { std::string (oneInput).substr (0, 40),          true,  0 },
            { std::string ("{\"inputs\": [], \"x\": \"\xc3\x28\"}"), true, 0 },
            { "[1, 2]",                                       true,  0 },
            { R"({"outputs": []})",                           true,  0 },
            { R"({"inputs": {"endpointID": "in"}})",          true,  0 },
        };

        for (auto& c : cases)
        {
            auto fake = vesper::com::create<DescribingEngine>();
            fake->details = c.details;
            fake->loaded = c.loaded;
            vesper::Engine engine (fake);

            EXPECT_EQ (engine.getInputEndpoints().size(), c.numInputs) << c.details.value_or ("(none)");
            // No case declares outputs, so the output list is empty every time.
            EXPECT_TRUE (engine.getOutputEndpoints().empty());
        }
    }

    TEST (Engine, ReturnsTheParsedDetails)
    {
        auto fake = vesper::com::create<DescribingEngine>();
        fake->details = oneInput;
        vesper::Engine engine (fake);

        EXPECT_EQ (vesper::json::toString (engine.getProgramDetails()),
                   R"({"inputs": [{"endpointID": "in", "endpointType": "value", "dataType": {"type": "int32"}}]})");

        // The details are read again on each call, so changing the fake's text changes the result.
        fake->details = "\xff";
        EXPECT_TRUE (engine.getProgramDetails().isVoid());
    }

    // A copy adds a reference, a move transfers one and leaves the source empty, and reset gives
    // one back. At the end of the scope, only the fake's own reference remains.
    TEST (Engine, WrappersHoldOneCountedReferenceEach)
    {
        auto fake = vesper::com::create<DescribingEngine>();
        auto* raw = fake.get();
        EXPECT_EQ (raw->getReferenceCount(), 1);

        {
            vesper::Engine a (raw);
            EXPECT_EQ (raw->getReferenceCount(), 2);

            vesper::Engine b (a);
            EXPECT_EQ (raw->getReferenceCount(), 3);

            vesper::Engine c (std::move (b));
            EXPECT_EQ (raw->getReferenceCount(), 3);
            EXPECT_FALSE (b);

            a.reset();
            EXPECT_EQ (raw->getReferenceCount(), 2);
            EXPECT_EQ (c.get(), raw);
        }

        EXPECT_EQ (raw->getReferenceCount(), 1);
    }
}
