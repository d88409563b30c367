#include "ViewTestFixtures.h"

#include <patch/AudioMIDIPerformer.h>
#include <patch/PatchParameter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace
{
    using namespace vesper;
    using vesper::test::FakeProgramHarness;
    using vesper::test::PatchHarness;
    using vesper::test::processBlock;

    // Reads the properties that an endpoint with this annotation (and data type) gives.
    PatchParameterProperties propertiesFor (std::string_view annotation, std::string_view type = "float32",
                                            std::string_view endpointType = "value")
    {
        auto description = json::parse (R"({ "endpointID": "p", "endpointType": ")" + std::string (endpointType)
                                        + R"(", "dataType": { "type": ")" + std::string (type)
                                        + R"(" }, "annotation": )" + std::string (annotation) + " }");
        auto list = EndpointDetailsList::fromJSON (value::createArray (1, [&] (uint32_t) { return description; }), true);
        return PatchParameterProperties::fromEndpoint (list[0]);
    }

    TEST (Parameters, TheUnitsSixParameters)
    {
        PatchHarness h;
        h.load();

        struct Expected
        {
            const char* id;
            const char* name;
            float minValue, maxValue, step, defaultValue;
            bool boolean, isInteger;
            uint64_t positions;
        };

        const Expected expected[] =
        {
            { "program",     "Program",      0, 99, 1,    2,    false, true,  0 },
            { "mix",         "Mix",          0, 1,  0.01f, 0.25f, false, false, 0 },
            { "inputLevel",  "Input Level",  0, 1,  0.01f, 0.5f,  false, false, 0 },
            { "outputLevel", "Output Level", 0, 2,  0.01f, 1,     false, false, 0 },
            { "bypass",      "Bypass",       0, 1,  0,    0,    true,  false, 2 },
            { "vintageMode", "Vintage",      0, 1,  0,    1,    true,  false, 2 },
        };

        auto& parameters = h.patch->renderer->parameterList;
        ASSERT_EQ (parameters.size(), std::size (expected));

        for (size_t i = 0; i < parameters.size(); ++i)
        {
            auto& p = parameters[i]->properties;
            auto& e = expected[i];

            EXPECT_EQ (p.endpointID, e.id);
            EXPECT_EQ (p.name, e.name) << e.id;
            EXPECT_EQ (p.unit, "") << e.id;
            EXPECT_EQ (p.group, "") << e.id;
            EXPECT_FLOAT_EQ (p.minValue, e.minValue) << e.id;
            EXPECT_FLOAT_EQ (p.maxValue, e.maxValue) << e.id;
            EXPECT_FLOAT_EQ (p.step, e.step) << e.id;
            EXPECT_FLOAT_EQ (p.defaultValue, e.defaultValue) << e.id;
            EXPECT_TRUE (p.valueStrings.empty()) << e.id;
            EXPECT_EQ (p.boolean, e.boolean) << e.id;
            EXPECT_EQ (p.isInteger, e.isInteger) << e.id;
            EXPECT_EQ (p.getNumPositions(), e.positions) << e.id;
            EXPECT_FALSE (p.isEvent) << e.id;
            EXPECT_TRUE (p.automatable) << e.id;
            EXPECT_FALSE (p.hidden) << e.id;
            EXPECT_EQ (p.rampFrames, 0) << e.id;
            EXPECT_FLOAT_EQ (parameters[i]->getCurrentValue(), e.defaultValue) << e.id;
            EXPECT_NE (parameters[i]->endpointHandle, 0u) << e.id;
            EXPECT_EQ (h.patch->renderer->parameterMap.at (e.id), parameters[i]);
        }
    }

    TEST (Parameters, AnnotationReading)
    {
        auto offOn = propertiesFor (R"({ "name": "Switch", "text": "Off|On" })");
        EXPECT_EQ (offOn.valueStrings, (std::vector<std::string> { "Off", "On" }));
        EXPECT_EQ (offOn.maxValue, 1.0f);
        EXPECT_EQ (offOn.defaultValue, 0.0f);

        auto quoted = propertiesFor (R"({ "name": "Mode", "text": "\"a|b|c\"" })");
        EXPECT_EQ (quoted.valueStrings, (std::vector<std::string> { "a", "b", "c" }));
        EXPECT_EQ (quoted.maxValue, 2.0f);

        auto keepsRange = propertiesFor (R"({ "name": "Mode", "text": "x||z", "min": 10, "max": 20, "init": 15 })");
        EXPECT_EQ (keepsRange.valueStrings, (std::vector<std::string> { "x", "", "z" }));
        EXPECT_EQ (keepsRange.minValue, 10.0f);
        EXPECT_EQ (keepsRange.defaultValue, 15.0f);

        auto wrongKinds = propertiesFor (R"({ "name": 5, "unit": 3, "min": "-2", "max": true, "init": "x", "rampFrames": -5 })");
        EXPECT_EQ (wrongKinds.name, "p");
        EXPECT_EQ (wrongKinds.unit, "");
        EXPECT_EQ (wrongKinds.minValue, -2.0f);
        EXPECT_EQ (wrongKinds.maxValue, 1.0f);
        EXPECT_EQ (wrongKinds.defaultValue, -2.0f);
        EXPECT_EQ (wrongKinds.rampFrames, 0);
        EXPECT_EQ (propertiesFor (R"({ "name": "p", "rampFrames": 1e30 })").rampFrames, 2147483647);   // not converted out of range

        // A number that a float cannot hold is taken as absent, as a non-finite one is: a bound
        // of +inf would make every normalised value NaN.
        struct NumberCase { const char* annotation; float PatchParameterProperties::* member; float expected; };

        const NumberCase numbers[] =
        {
            { R"({ "name": "p", "max": 1e39 })",             &PatchParameterProperties::maxValue,     1.0f },
            { R"({ "name": "p", "min": -1e39 })",            &PatchParameterProperties::minValue,     0.0f },
            { R"({ "name": "p", "step": 1e39 })",            &PatchParameterProperties::step,         0.0f },
            { R"({ "name": "p", "min": 2, "init": -1e39 })", &PatchParameterProperties::defaultValue, 2.0f },
            { R"({ "name": "p", "max": "1e39" })",           &PatchParameterProperties::maxValue,     1.0f },
            { R"({ "name": "p", "max": 3e38 })",             &PatchParameterProperties::maxValue,     3.0e38f },
        };

        for (auto& c : numbers)
            EXPECT_EQ (propertiesFor (c.annotation).*c.member, c.expected) << c.annotation;

        auto event = propertiesFor (R"({ "name": "Hit", "unit": "dB", "group": "Drums", "hidden": true })", "int64", "event");
        EXPECT_TRUE (event.isEvent);
        EXPECT_TRUE (event.isInteger);
        EXPECT_TRUE (event.hidden);
        EXPECT_EQ (event.unit, "dB");
        EXPECT_EQ (event.group, "Drums");
    }

    TEST (Parameters, TailListsGiveATailForEachStep)
    {
        constexpr auto none = std::optional<double>();
        constexpr auto endless = std::numeric_limits<double>::infinity();

        struct Case
        {
            const char* annotation;
            float value;
            std::optional<double> expected;
        };

        const Case cases[] =
        {
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",   0.0f,  0.0 },
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",   1.0f,  0.5 },
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",   1.6f,  2.0 },     // the nearest step
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",   3.0f,  endless }, // rings on
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",   9.0f,  endless }, // past the end: the last
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [0, 0.5, 2, -1] })",  -4.0f,  0.0 },     // before the start: the first
            { R"({ "min": 10, "max": 20, "step": 5, "tailSeconds": [1, 2, 3] })",      15.0f,  2.0 },     // steps from the minimum
            { R"({ "min": 1, "max": 3, "tailSeconds": [1, 2, 3] })",                    3.0f,  3.0 },     // no step: whole numbers
            { R"({ "min": 0, "max": 3, "step": 1 })",                                   1.0f,  none },    // no list
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [] })",                1.0f,  none },
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": [1, "2", 3] })",       1.0f,  none },    // not all numbers
            { R"({ "min": 0, "max": 3, "step": 1, "tailSeconds": 4 })",                 1.0f,  none },
        };

        for (auto& c : cases)
            EXPECT_EQ (propertiesFor (c.annotation).getTailSeconds (c.value), c.expected) << c.annotation << " at " << c.value;

        // The unit's program parameter has one entry for each program; the regenerating delays ring on.
        PatchHarness h;
        h.load();
        auto& program = h.patch->renderer->parameterMap.at ("program")->properties;
        EXPECT_EQ (program.tailSeconds.size(), 100u);
        EXPECT_EQ (program.getTailSeconds (0), 0.0);

        for (float regenerating : { 97.0f, 98.0f, 99.0f })
            EXPECT_EQ (program.getTailSeconds (regenerating), endless) << regenerating;

        for (auto& parameter : h.patch->renderer->parameterList)
            EXPECT_EQ (parameter->properties.getTailSeconds (0.5f).has_value(), parameter->properties.endpointID == "program")
                << parameter->properties.endpointID;
    }

    TEST (Parameters, Snapping)
    {
        struct Case
        {
            const char* annotation;
            const char* type;
            float input, expected;
        };

        const Case cases[] =
        {
            { R"({ "min": 0, "max": 1, "step": 0.01 })",                      "float32", 0.333f, 0.33f },
            { R"({ "min": 0, "max": 1, "step": 0.01 })",                      "float32", 1.7f,   1.0f },
            { R"({ "min": 0, "max": 1, "step": 0.01 })",                      "float32", -0.2f,  0.0f },
            { R"({ "min": -1, "max": 1, "step": 0.1 })",                      "float32", 0.26f,  0.3f },
            { R"({ "min": -1, "max": 1, "step": 0.1 })",                      "float32", 5.0f,   1.0f },
            { R"({ "min": 0, "max": 99, "step": 1 })",                        "int32",   41.5f,  42.0f },
            { R"({ "min": 0, "max": 1 })",                                    "float32", 0.123f, 0.123f },
            { R"({ "boolean": true })",                                       "bool",    0.49f,  0.0f },
            { R"({ "boolean": true })",                                       "bool",    0.5f,   1.0f },
            { R"({ "text": "Off|On" })",                                      "float32", 0.4f,   0.0f },
            { R"({ "text": "Off|On" })",                                      "float32", 0.6f,   1.0f },
            { R"({ "discrete": true, "min": 0, "max": 10, "step": 2.5 })",   "float32", 6.3f,   7.5f },
            { R"({ "discrete": true, "min": 0, "max": 10, "step": 2.5 })",   "float32", 3.9f,   2.5f },
            { R"({ "discrete": true, "min": 0, "max": 10, "step": 2.5 })",   "float32", 10.0f,  10.0f },
            { R"({ "discrete": true, "min": 0, "max": 1, "step": 5 })",      "float32", 0.7f,   0.0f },
            { R"({ "text": "a|b|c", "min": 0, "max": 3 })",                   "int32",   2.9f,   3.0f },
            // An integer parameter's rounded positions stay on the whole numbers of its range
            // (0, 1.25 and 2.5 round to 0, 1 and 3; the 3 is pulled back to 2), or in the
            // range when it holds no whole number.
            { R"({ "text": "a|b|c", "min": 0, "max": 2.5 })",                 "int32",   2.5f,      2.0f },
            { R"({ "text": "a|b|c", "min": 0, "max": 2.5 })",                 "int32",   INFINITY,  2.0f },
            { R"({ "text": "a|b|c", "min": 0, "max": 2.5 })",                 "int32",   1.3f,      1.0f },
            { R"({ "text": "a|b|c", "min": 0, "max": 2.5 })",                 "int32",   -1.0f,     0.0f },
            { R"({ "text": "a|b|c", "min": -2.5, "max": 0 })",                "int32",   -INFINITY, -2.0f },
            { R"({ "text": "a|b", "min": 0.2, "max": 0.8 })",                 "int32",   0.8f,      0.8f },
            { R"({ "text": "a|b", "min": 0.2, "max": 0.8 })",                 "int32",   0.2f,      0.2f },
            { R"({ "min": 0, "max": 1 })",                                    "float32", INFINITY, 1.0f },
            // NaN is the default, infinities the ends, on every kind of parameter.
            { R"({ "min": 0, "max": 1, "step": 0.01, "init": 0.25 })",       "float32", NAN,       0.25f },
            { R"({ "min": 0, "max": 1, "step": 0.01 })",                      "float32", -INFINITY, 0.0f },
            { R"({ "min": 0, "max": 99, "step": 1, "init": 2 })",             "int32",   NAN,       2.0f },
            { R"({ "boolean": true, "init": 1 })",                            "bool",    NAN,       1.0f },
            { R"({ "boolean": true })",                                       "bool",    INFINITY,  1.0f },
            { R"({ "text": "a|b|c" })",                                       "float32", -INFINITY, 0.0f },
            { R"({ "discrete": true, "min": 0, "max": 10, "step": 2.5, "init": 5 })", "float32", NAN, 5.0f },
            { R"({ "discrete": true, "min": 0, "max": 10, "step": 2.5 })",   "float32", INFINITY,  10.0f },
            { R"({ "discrete": true, "min": -3e38, "max": 3e38, "step": 1e38 })", "float32", 3e38f, 3e38f },   // a range too wide for a float
        };

        for (auto& c : cases)
        {
            auto properties = propertiesFor (c.annotation, c.type);
            EXPECT_EQ (properties.snapAndConstrainValue (c.input), c.expected) << c.annotation << " " << c.input;
        }
    }

    TEST (Parameters, TextToValue)
    {
        struct Case
        {
            const char* annotation;
            const char* text;
            std::optional<float> expected;
        };

        const Case cases[] =
        {
            { R"({ "text": "Off|On" })",             " ON\t",   1.0f },
            { R"({ "text": "Off|On" })",             "off",     0.0f },
            { R"({ "text": "Off| On " })",           "on",      1.0f },
            { R"({ "text": "Off|On" })",             "0.7",     0.7f },
            { R"({ "text": "a|b|c", "min": 1, "max": 2 })", "b", 1.5f },
            { R"({ "min": 0, "max": 1 })",           " 0.25 ",  0.25f },
            { R"({ "min": 0, "max": 1 })",           "7 dB",    7.0f },
            { R"({ "min": 0, "max": 1 })",           "+3",      3.0f },
            { R"({ "min": 0, "max": 1 })",           "-1.5e1",  -15.0f },
            { R"({ "min": 0, "max": 1 })",           "loud",    std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "",        std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "nan",     std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "-inf",    std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "inf",     std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "1e999",   std::nullopt },
            { R"({ "min": 0, "max": 1 })",           "1e39",    std::nullopt },
        };

        for (auto& c : cases)
        {
            auto result = propertiesFor (c.annotation).getStringAsValue (c.text);
            ASSERT_EQ (result.has_value(), c.expected.has_value()) << c.annotation << " '" << c.text << "'";

            if (result)
            {
                EXPECT_FLOAT_EQ (*result, *c.expected) << c.annotation << " '" << c.text << "'";
            }
        }
    }

    TEST (Parameters, SetValuePostsQueuesAndCallsBack)
    {
        PatchHarness h;
        h.load();
        h.loop->runFor (std::chrono::milliseconds (20));
        h.view.messages.clear();

        auto mix = h.patch->renderer->parameterMap.at ("mix");
        std::vector<float> changes;
        mix->valueChanged = [&] (float v) { changes.push_back (v); };

        EXPECT_TRUE (mix->setValue (0.333f, false, -1));
        EXPECT_EQ (mix->getCurrentValue(), 0.33f);

        // The same value again: nothing sent unless forced.
        EXPECT_TRUE (mix->setValue (0.33f, false, -1));
        EXPECT_EQ (changes.size(), 1u);
        EXPECT_TRUE (mix->setValue (0.33f, true, -1));
        EXPECT_EQ (changes.size(), 2u);

        // A NaN never reaches the parameter.
        EXPECT_FALSE (mix->setValue (NAN, true, -1));
        EXPECT_FLOAT_EQ (mix->getCurrentValue(), 0.33f);
        EXPECT_EQ (changes.size(), 2u);

        EXPECT_TRUE (h.loop->runUntil ([&] { return h.view.ofType ("param_value").size() >= 2; }, std::chrono::seconds (5)));
        auto values = h.view.ofType ("param_value");
        ASSERT_EQ (values.size(), 2u);
        EXPECT_EQ (values[0]["endpointID"].getString(), "mix");
        EXPECT_FLOAT_EQ (values[0]["value"].get<float>(), 0.33f);
    }

    TEST (Parameters, ARefusedPostKeepsTheValueButTellsNobody)
    {
        PatchHarness h;
        h.load();
        auto mix = h.patch->renderer->parameterMap.at ("mix");
        int changes = 0;
        mix->valueChanged = [&] (float) { ++changes; };

        // An endpoint that the performer does not know takes no value, now or later.
        mix->endpointHandle = 999;

        EXPECT_FALSE (mix->setValue (0.9f, false, -1));
        EXPECT_FLOAT_EQ (mix->getCurrentValue(), 0.9f);
        EXPECT_EQ (changes, 0);
    }

    // The last value that the performer of a fake program was given for one endpoint.
    std::optional<float> lastValueReceived (const FakeProgramHarness& h, uint32_t handle)
    {
        for (auto i = h.performer->valuesReceived.rbegin(); i != h.performer->valuesReceived.rend(); ++i)
            if (i->first == handle)
                return i->second;

        return {};
    }

    // What the views show once the queue's dispatcher has run for everything written so far
    // (this thread is the message thread; every writer has finished).
    std::optional<float> valueShownOnceDelivered (FakeProgramHarness& h, std::string_view endpointID)
    {
        h.patch->clientEventQueue->dispatchPendingEvents();
        return h.view.lastValueShown (endpointID);
    }

    // A value that cannot be written at once is neither waited for nor lost: the setter returns
    // at once and everyone hears of the value, which reaches the program with the next block,
    // even one that first has a full queue of older values to read, and reaches the views.
    TEST (Parameters, AValueThatFindsAQueueBusyOrFullArrivesWithTheNextBlockAndDispatch)
    {
        struct Case
        {
            const char* name;
            std::function<void (FakeProgramHarness&)> before, after;
        };

        const Case cases[] =
        {
            { "the performer's queue is full, as it is when no block has run for a while",
              [] (FakeProgramHarness& h)
              {
                  auto& performer = *h.patch->renderer->performer;
                  auto gain = performer.inputHandles.at ("gain");

                  while (performer.postValue (gain, value::createFloat32 (0.5f), 0, 0))
                  {}
              },
              [] (FakeProgramHarness&) {} },
            { "another thread holds the performer's queue",
              [] (FakeProgramHarness& h) { h.patch->renderer->performer->inputFIFO.lockWriter(); },
              [] (FakeProgramHarness& h) { h.patch->renderer->performer->inputFIFO.unlockWriter(); } },
            { "the views' queue is full",
              [] (FakeProgramHarness& h)
              {
                  while (h.patch->clientEventQueue->postParameterValue ("gain", 0.5f))
                  {}
              },
              [] (FakeProgramHarness&) {} },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            FakeProgramHarness h;
            h.loop->runFor (std::chrono::milliseconds (20));
            auto level = h.patch->renderer->parameterMap.at ("level");
            int changes = 0;
            level->valueChanged = [&] (float) { ++changes; };

            c.before (h);
            EXPECT_TRUE (level->setValue (0.75f, false, -1));
            c.after (h);

            EXPECT_EQ (changes, 1);
            EXPECT_EQ (level->getCurrentValue(), 0.75f);

            processBlock (*h.patch, 64);
            EXPECT_EQ (lastValueReceived (h, level->endpointHandle), 0.75f) << "after the next block";
            EXPECT_EQ (valueShownOnceDelivered (h, "level"), 0.75f);
        }
    }

    // Two writers race for one parameter: whichever posts last, the program, the views and the
    // listener (the host) must end on the value that the parameter holds (what the host reads
    // and a save writes). The races are made to happen: once armed, the hook runs the other
    // writer's whole call, on a thread of its own, between a writer's taking of its value and
    // its post.
    TEST (Parameters, TwoWritersEndOnTheValueTheParameterHolds)
    {
       #if defined (NDEBUG)
        GTEST_SKIP() << "the interleavings are made with a call that only builds with assertions have";
       #else
        struct Case
        {
            const char* name;
            std::function<void (FakeProgramHarness&, PatchParameter&, std::atomic<bool>& armed)> race;
            float othersValue;
        };

        const Case cases[] =
        {
            { "a restore stores its value; the host's automation stores and posts another; then the restore posts",
              [] (FakeProgramHarness&, PatchParameter& p, std::atomic<bool>& armed)
              {
                  armed = true;
                  p.setValue (0.75f, false, -1);
              },
              0.25f },
            { "a block takes the value left for it; another thread stores and posts a newer one; then the block posts",
              [] (FakeProgramHarness& h, PatchParameter& p, std::atomic<bool>& armed)
              {
                  auto& queue = h.patch->renderer->performer->inputFIFO;
                  queue.lockWriter();
                  p.setValue (0.25f, false, -1);
                  queue.unlockWriter();

                  armed = true;
                  processBlock (*h.patch, 64);
              },
              0.75f },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            FakeProgramHarness h;
            h.loop->runFor (std::chrono::milliseconds (20));
            auto level = h.patch->renderer->parameterMap.at ("level");
            std::atomic<bool> armed { false };
            std::mutex toldLock;
            std::optional<float> lastTold;

            level->valueChanged = [&] (float v)
            {
                std::scoped_lock lock (toldLock);
                lastTold = v;
            };

            const std::function<void (PatchParameter&)> otherWriter = [&armed, &level, value = c.othersValue] (PatchParameter& p)
            {
                if (&p == level.get() && armed.exchange (false))
                    std::thread ([&] { level->setValue (value, false, -1); }).join();
            };

            PatchParameter::beforePostingForTests = &otherWriter;
            c.race (h, *level, armed);
            PatchParameter::beforePostingForTests = nullptr;

            EXPECT_FALSE (armed.load()) << "the race did not happen";
            EXPECT_EQ (level->getCurrentValue(), c.othersValue);
            EXPECT_EQ (lastTold, c.othersValue) << "the listener was last told another value";

            processBlock (*h.patch, 64);
            EXPECT_EQ (lastValueReceived (h, level->endpointHandle), level->getCurrentValue()) << "after the next block";
            EXPECT_EQ (valueShownOnceDelivered (h, "level"), level->getCurrentValue());
        }
       #endif
    }

    // The same, left to the threads: a host's thread and the audio thread (automation before
    // each block) set one parameter at once; once they stop, one block and one dispatch bring
    // the program and the views to the value it holds. Also run under ThreadSanitizer.
    TEST (Parameters, ConcurrentWritersEndOnTheValueTheParameterHolds)
    {
        FakeProgramHarness h;
        auto level = h.patch->renderer->parameterMap.at ("level");
        std::atomic<int> audioRounds { 0 }, hostRounds { 0 };
        std::atomic<bool> quit { false };
        std::mutex toldLock;
        std::optional<float> lastTold;

        level->valueChanged = [&] (float v)
        {
            std::scoped_lock lock (toldLock);
            lastTold = v;
        };

        std::thread audioThread ([&]
        {
            for (int i = 0; ! quit; ++i, ++audioRounds)
            {
                level->setValue (static_cast<float> (i % 97) / 96.0f, false, -1);
                processBlock (*h.patch, 32);
            }
        });

        std::thread hostThread ([&]
        {
            for (int i = 0; ! quit; ++i, ++hostRounds)
                level->setValue (static_cast<float> (i % 89) / 88.0f, false, -1);
        });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while ((audioRounds < 2000 || hostRounds < 2000) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        quit = true;
        audioThread.join();
        hostThread.join();

        processBlock (*h.patch, 32);
        EXPECT_EQ (lastValueReceived (h, level->endpointHandle), level->getCurrentValue());
        EXPECT_EQ (valueShownOnceDelivered (h, "level"), level->getCurrentValue());
        EXPECT_EQ (lastTold, level->getCurrentValue()) << "the listener was last told another value";
    }

    // A listener that records the last value it was told, as a host keeps the last value it
    // heard; any thread.
    struct ToldRecorder
    {
        std::optional<float> last() const
        {
            std::scoped_lock lock (mutex);
            return value;
        }

        void record (float v)
        {
            std::scoped_lock lock (mutex);
            value = v;
        }

        mutable std::mutex mutex;
        std::optional<float> value;
    };

    // A write on the message thread whose listener is slow (a host that redraws its window for
    // each edit) while another thread writes far faster (automation): each write tells its
    // listener a bounded number of times, however fast the other thread writes, and once the
    // writes stop the listener ends on the value that plays. The tells are counted, not timed.
    TEST (Parameters, AWriteTellsItsListenerABoundedNumberOfTimesWhateverAnotherThreadWrites)
    {
        using namespace std::chrono_literals;
        FakeProgramHarness h;
        h.loop->runFor (20ms);
        auto level = h.patch->renderer->parameterMap.at ("level");
        const auto messageThread = std::this_thread::get_id();
        std::atomic<int> tellsOnMessageThread { 0 };
        ToldRecorder told;

        level->valueChanged = [&] (float v)
        {
            if (std::this_thread::get_id() == messageThread)
            {
                ++tellsOnMessageThread;
                std::this_thread::sleep_for (4ms);
            }

            told.record (v);
        };

        // Writes a new value every millisecond until the message thread is done (or, against a
        // setter that tells until the value holds still, until it has written for a while).
        std::atomic<bool> messageThreadDone { false };
        std::atomic<int> written { 0 };

        std::thread automation ([&]
        {
            for (int i = 0; ! messageThreadDone && i < 3000; ++i, ++written)
            {
                level->setValue (static_cast<float> (i % 97) / 96.0f, false, -1);
                std::this_thread::sleep_for (1ms);
            }
        });

        while (written < 5)
            std::this_thread::yield();

        bool raced = false;

        for (int i = 0; i < 50; ++i)
        {
            SCOPED_TRACE ("write " + std::to_string (i));
            const auto before = tellsOnMessageThread.load();
            level->setValue (static_cast<float> (i % 2 == 0 ? 1 : 0) * 0.5f + 0.25f, false, -1);
            EXPECT_LE (tellsOnMessageThread - before, PatchParameter::maxTellsPerCall);
            raced = raced || level->isTellOwed();
        }

        messageThreadDone = true;
        automation.join();
        EXPECT_TRUE (raced) << "no write ever found a newer value after its tell: the test shows nothing";

        // The tell that the last race left owed is made by a dispatch on the message thread.
        EXPECT_TRUE (h.loop->runUntil ([&] { return told.last() == level->getCurrentValue(); }, 60s))
            << "the listener was last told " << told.last().value_or (-1.0f) << ", the parameter holds " << level->getCurrentValue();

        processBlock (*h.patch, 32);
        EXPECT_EQ (lastValueReceived (h, level->endpointHandle), level->getCurrentValue()) << "what plays";
    }

    // A tell owed to the listener is never lost, whatever holds it up, and nothing has to play
    // for it to be made (the host may have processing switched off): a load on another thread
    // that holds the life-cycle lock when the dispatch comes, or a swap of renderers before it.
    TEST (Parameters, AnOwedTellIsMadeOnTheMessageThreadWhateverHeldItUp)
    {
        using namespace std::chrono_literals;

        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&, const std::function<void()>& makeTellOwed)> holdUp;
        };

        const Case cases[] =
        {
            { "another thread holds the life-cycle lock when the dispatch comes",
              [] (PatchHarness& h, const std::function<void()>& makeTellOwed)
              {
                  std::atomic<int> dispatches { 0 };
                  h.patch->clientEventsDispatched = [&] { ++dispatches; };
                  makeTellOwed();

                  std::promise<void> locked, release;
                  std::thread holder ([&]
                  {
                      std::scoped_lock lock (h.patch->getLifeCycleLock());
                      locked.set_value();
                      release.get_future().wait();
                  });

                  locked.get_future().wait();
                  EXPECT_TRUE (h.loop->runUntil ([&] { return dispatches > 0; }, 60s));
                  EXPECT_TRUE (h.patch->renderer->parameterMap.at ("mix")->isTellOwed()) << "told while a load could be rebinding";

                  release.set_value();
                  holder.join();
                  h.patch->clientEventsDispatched = nullptr;
              } },
            { "the renderer is replaced, and its owner rebound, before the dispatch comes",
              [] (PatchHarness& h, const std::function<void()>& makeTellOwed)
              {
                  makeTellOwed();
                  h.patch->rebuild (true);
              } },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            PatchHarness h;
            h.load();
            h.loop->runFor (20ms);
            ToldRecorder told;
            bool first = true;

            // The owner binds its listener to each renderer's parameter, as the plug-in's host
            // parameters do.
            std::function<void (float)> listener = [&] (float v)
            {
                // The first tell is overtaken: another thread stores and tells a newer value
                // before this one is heard, and this one is heard last.
                if (std::exchange (first, false))
                    std::thread ([&] { h.patch->renderer->parameterMap.at ("mix")->setValue (0.75f, false, -1); }).join();

                told.record (v);
            };

            h.patch->patchChanged = [&listener, patch = h.patch.get()]
            {
                if (auto& renderer = patch->renderer)
                    renderer->parameterMap.at ("mix")->valueChanged = listener;
            };

            h.patch->patchChanged();

            auto makeTellOwed = [&]
            {
                auto mix = h.patch->renderer->parameterMap.at ("mix");
                mix->setValue (0.5f, false, -1);
                ASSERT_EQ (told.last(), 0.5f);
                ASSERT_TRUE (mix->isTellOwed());
            };

            c.holdUp (h, makeTellOwed);

            auto mix = h.patch->renderer->parameterMap.at ("mix");
            EXPECT_TRUE (h.loop->runUntil ([&] { return told.last() == 0.75f; }, 60s))
                << "the listener was last told " << told.last().value_or (-1.0f);
            EXPECT_EQ (mix->getCurrentValue(), 0.75f);
        }
    }

    TEST (Parameters, AParameterOutlivesItsRenderer)
    {
        PatchHarness h;
        h.load();
        auto mix = h.patch->renderer->parameterMap.at ("mix");
        int changes = 0;
        mix->valueChanged = [&] (float) { ++changes; };

        h.patch->unload();
        EXPECT_EQ (mix->renderer.load(), nullptr);
        EXPECT_TRUE (mix->setValue (0.5f, false, -1));
        EXPECT_FLOAT_EQ (mix->getCurrentValue(), 0.5f);
        EXPECT_EQ (changes, 1);
    }

    // A host sets a parameter on its own thread (the audio thread, say) while loads on another
    // thread replace the renderer that the parameter posts into: every call lands in a live
    // renderer or, once that is gone, only stores the value; the sanitizer builds catch a call
    // that reaches a renderer being destroyed, and the renderer is never released by the setter.
    TEST (Parameters, ValuesSetWhileTheirRendererIsReplaced)
    {
        PatchHarness h;
        h.load();
        std::atomic<bool> done { false };
        std::atomic<uint64_t> calls { 0 };
        std::shared_ptr<PatchParameter> current = h.patch->renderer->parameterMap.at ("mix");
        std::mutex currentLock;

        std::thread setter ([&]
        {
            for (uint32_t i = 0; ! done.load(); ++i)
            {
                std::shared_ptr<PatchParameter> parameter;

                {
                    std::scoped_lock lock (currentLock);
                    parameter = current;
                }

                parameter->setValue (static_cast<float> (i % 100) / 100.0f, false, -1);
                ++calls;
            }
        });

        // The values must be on their way while renderers are replaced, however busy the
        // machine: the replacing starts once the setter runs, and goes on until it has made
        // calls across the replacements.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        const auto callsBefore = calls.load();

        for (int i = 0; (i < 40 || calls.load() < callsBefore + 100) && std::chrono::steady_clock::now() < deadline; ++i)
        {
            h.patch->rebuild (true);
            ASSERT_NE (h.patch->renderer, nullptr);

            std::scoped_lock lock (currentLock);
            current = h.patch->renderer->parameterMap.at ("mix");
        }

        done = true;
        setter.join();
        EXPECT_GE (calls.load(), callsBefore + 100);
        EXPECT_NE (h.patch->renderer->parameterMap.at ("mix")->renderer.load(), nullptr);
    }
}
