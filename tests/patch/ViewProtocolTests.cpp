/*
 * Checks the patch's handling of messages from its views, one behaviour at a time: registration
 * from the manifest, a table of single messages with their replies and error texts, stored state,
 * preferences, size limits, the CPU report rate, gestures, send_value, reset, and load and unload.
 * Each test builds a Patch or a harness and attaches JSONRecordingView objects, which record every
 * message the patch sends them as JSON text. Messages go in through sendClientMessage, which
 * returns the error text, empty when none. Replies that travel through the queue show up only
 * after the harness loop has run, so those checks first call runPending, runUntil or runFor. Two
 * tests also call process from a second thread while the message thread works.
 */
#include "ViewTestFixtures.h"

#include <patch/AudioMIDIPerformer.h>
#include <patch/PatchParameter.h>
#include <patch/Preferences.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    //==============================================================================
    TEST (PatchViews, ViewsRegisterWithNumbersAndSizesFromTheManifest)
    {
        // No patch is loaded; views can register with a bare Patch.
        Patch patch;

        struct Case { const char* manifestView; uint32_t width, height; bool resizable; };

        // Sizes are taken only within 50..10000 on both sides. 50 by 10000 is accepted, while 20,
        // 49, 10001 and 12000 are not, and one side out of range puts both back to the 600 by 400
        // default.
        const Case cases[] = {
            { R"({})",                                           600, 400, true },
            { R"({"width": 20, "height": 12000})",               600, 400, true },
            { R"({"width": 50, "height": 10000, "resizable": false})", 50, 10000, false },
            { R"({"width": 49, "height": 10001})",               600, 400, true },
            { R"({"width": 800, "height": 300})",                800, 300, true },
        };

        std::vector<std::unique_ptr<JSONRecordingView>> views;

        for (auto& c : cases)
        {
            views.push_back (std::make_unique<JSONRecordingView> (patch, c.manifestView));
            SCOPED_TRACE (c.manifestView);
            EXPECT_EQ (views.back()->width, c.width);
            EXPECT_EQ (views.back()->height, c.height);
            EXPECT_EQ (views.back()->resizable, c.resizable);
            // View numbers start at 1 and rise in order of registration.
            EXPECT_EQ (views.back()->viewNumber, views.size());
        }

        ASSERT_EQ (patch.views.size(), views.size());

        // Leaving takes only the view itself out; the others keep their order.
        auto* third = views[2].get();
        // Erasing destroys the second view, which takes it out of patch.views.
        views.erase (views.begin() + 1);
        EXPECT_EQ (patch.views.size(), 4u);
        EXPECT_EQ (patch.views[1], third);

        // Numbers are never reused.
        JSONRecordingView later (patch);
        // Five views were made before, so the next number is 6 even though one has left.
        EXPECT_EQ (later.viewNumber, 6);
    }

    //==============================================================================
    // One client message against the loaded unit: what the sending view and another view
    // receive, and the text that the page bridge would print.
    struct MessageCase
    {
        const char* name;
        const char* message;
        // Messages the sending view must have received, in order.
        std::vector<std::string> expected;   // JSON of each message to the sender; "~type" checks only the type
        // True when the other view must receive exactly what the sender received, false when it
        // must receive nothing.
        bool alsoToOthers;
        // The text sendClientMessage must return; empty means no error.
        const char* error;
    };

    // The table bears out these rules. Unknown or non-string types, and anything that is not an
    // object, are dropped without error. A missing "id" gives "No string dictionary supplied",
    // while an id of the wrong kind gives "Value is not a string". status, param_value and
    // state_key_value go to every view; fullState and preference_value go only to the sender.
    // get_preference with a numeric key reads it as empty. The nesting limit applies only to known
    // types: the same deep value under an unknown type returns no error.
    const MessageCase messageCases[] = {
        { "an array is no message",            R"([1, 2])",                                  {}, false, "" },
        { "a message without type",            R"({"id": "mix"})",                           {}, false, "" },
        { "a numeric type",                    R"({"type": 5})",                             {}, false, "" },
        { "an unknown type",                   R"({"type": "reload"})",                      {}, false, "" },
        { "types are matched exactly",         R"({"type": "REQ_STATUS"})",                  {}, false, "" },
        { "req_status",                        R"({"type": "req_status"})",                  { "~status" }, true, "" },
        { "req_param_value",                   R"({"type": "req_param_value", "id": "mix"})",
          { R"({"type": "param_value", "message": {"endpointID": "mix", "value": 0.25}})" }, true, "" },
        { "req_param_value of a stepped parameter", R"({"type": "req_param_value", "id": "program"})",
          { R"({"type": "param_value", "message": {"endpointID": "program", "value": 2.0}})" }, true, "" },
        { "req_param_value of an unknown ID",  R"({"type": "req_param_value", "id": "nope"})", {}, false, "" },
        { "req_param_value of the empty ID",   R"({"type": "req_param_value", "id": ""})",   {}, false, "" },
        { "req_param_value without id",        R"({"type": "req_param_value"})",             {}, false, "No string dictionary supplied" },
        { "req_param_value with a number id",  R"({"type": "req_param_value", "id": 3})",    {}, false, "Value is not a string" },
        { "send_gesture_start without id",     R"({"type": "send_gesture_start"})",          {}, false, "No string dictionary supplied" },
        { "send_gesture_end with a bool id",   R"({"type": "send_gesture_end", "id": true})", {}, false, "Value is not a string" },
        { "send_gesture_start, unknown ID",    R"({"type": "send_gesture_start", "id": "nope"})", {}, false, "" },
        { "req_state_value of a missing key",  R"({"type": "req_state_value", "key": "colour"})",
          { R"({"type": "state_key_value", "message": {"key": "colour", "value": null}})" }, true, "" },
        { "req_state_value without key",       R"({"type": "req_state_value"})",             {}, false, "" },
        { "send_state_value",                  R"({"type": "send_state_value", "key": "colour", "value": "red"})",
          { R"({"type": "state_key_value", "message": {"key": "colour", "value": "red"}})" }, true, "" },
        { "send_state_value of nothing to a missing key", R"({"type": "send_state_value", "key": "colour"})", {}, false, "" },
        { "clear_all_state_values with none",  R"({"type": "clear_all_state_values"})",      {}, false, "" },
        { "req_full_state",                    R"({"type": "req_full_state", "replyType": "fullState"})",
          { R"({"type": "fullState", "message": {"parameters": [], "values": {}}})" }, false, "" },
        { "req_full_state without replyType",  R"({"type": "req_full_state"})",              {}, false, "" },
        { "req_full_state, numeric replyType", R"({"type": "req_full_state", "replyType": 5})", {}, false, "" },
        { "send_full_state of a non-object",   R"({"type": "send_full_state", "value": 5})", {}, false, "" },
        { "get_preference with a default",     R"({"type": "get_preference", "key": "uiScale", "defaultValue": "1"})",
          { R"({"type": "preference_value", "message": {"key": "uiScale", "value": "1"}})" }, false, "" },
        { "get_preference read leniently",     R"({"type": "get_preference", "key": 7})",
          { R"({"type": "preference_value", "message": {"key": "", "value": ""}})" }, false, "" },
        { "set_preference",                    R"({"type": "set_preference", "key": "uiScale", "value": "2"})", {}, false, "" },
        { "set_cpu_info_rate",                 R"({"type": "set_cpu_info_rate", "framesPerCallback": 1024})", {}, false, "" },
        { "add_endpoint_listener",             R"({"type": "add_endpoint_listener", "endpoint": "audioOut", "replyType": "scope"})", {}, false, "" },
        { "remove_endpoint_listener",          R"({"type": "remove_endpoint_listener", "endpoint": "audioOut", "replyType": "scope"})", {}, false, "" },
        { "send_value",                        R"({"type": "send_value", "id": "mix", "value": 0.5})", {}, false, "" },
        { "send_gesture_start",                R"({"type": "send_gesture_start", "id": "mix"})", {}, false, "" },
        { "reload_editor",                     R"({"type": "reload_editor"})",               {}, false, "" },
        { "open_url",                          R"({"type": "open_url", "url": "https://example.com/"})", {}, false, "" },
        { "open_manual without a manual",      R"({"type": "open_manual"})",                 {}, false, "" },
        { "load_patch of a folder",            R"({"type": "load_patch", "file": "/tmp/none.vesperpatch"})", {}, false, "" },
        { "req_reset",                         R"({"type": "req_reset"})",                   {}, false, "" },
        { "a message nested too deeply",       R"({"type": "send_state_value", "key": "k", "value":
                                                   [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
          {}, false, "Client message is nested too deeply" },
        { "an unknown type is never measured", R"({"type": "nothing", "value":
                                                   [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
          {}, false, "" },
    };

    TEST (PatchViews, ClientMessagesAndTheirReplies)
    {
        for (auto& c : messageCases)
        {
            SCOPED_TRACE (std::string (c.name) + ": " + c.message);

            // Each case gets a fresh sandbox and harness, so stored state and preferences do not
            // carry from one case to the next.
            DesktopAndPreferencesSandbox sandbox;
            PatchHarness h;
            h.load();
            ASSERT_TRUE (h.patch->renderer->isPlayable());

            JSONRecordingView sender (*h.patch), other (*h.patch);
            auto error = sendClientMessage (*h.patch, sender, c.message);

            EXPECT_EQ (error, c.error);
            ASSERT_EQ (sender.messages.size(), c.expected.size());

            for (size_t i = 0; i < c.expected.size(); ++i)
            {
                // The "~" form checks only that exactly one message of that type came; a status
                // message's content depends on the loaded unit.
                if (c.expected[i].starts_with ("~"))
                    EXPECT_EQ (sender.ofType (c.expected[i].substr (1)).size(), 1u) << sender.messages[i];
                else
                    EXPECT_EQ (sender.messages[i], c.expected[i]);
            }

            // When the reply is broadcast, the other view's list must equal the sender's exactly.
            EXPECT_EQ (other.messages, c.alsoToOthers ? sender.messages : std::vector<std::string>());
        }
    }

    //==============================================================================
    TEST (PatchViews, StoredStateThroughMessages)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView view (*h.patch);

        EXPECT_EQ (sendClientMessage (*h.patch, view, R"({"type": "send_state_value", "key": "a", "value": 1})"), "");
        EXPECT_EQ (sendClientMessage (*h.patch, view, R"({"type": "send_state_value", "key": "a", "value": 1})"), "");
        EXPECT_EQ (sendClientMessage (*h.patch, view, R"({"type": "send_state_value", "key": "b", "value": [1, 2]})"), "");
        // Three sends give two announcements because the repeated a = 1 changes nothing.
        EXPECT_EQ (view.ofType ("state_key_value").size(), 2u) << "an unchanged value is not announced again";

        view.messages.clear();
        // Clearing announces each stored key with a null value: a and b give two messages.
        sendClientMessage (*h.patch, view, R"({"type": "clear_all_state_values"})");
        ASSERT_EQ (view.messages.size(), 2u);
        EXPECT_NE (view.messages[0].find ("\"value\": null"), std::string::npos);

        view.messages.clear();
        // send_full_state sets parameters by name and stores the values; a and b were cleared
        // already, so only c is announced.
        sendClientMessage (*h.patch, view, R"({"type": "send_full_state", "value": {"parameters": [{"name": "mix", "value": 0.75}], "values": {"c": "x"}}})");
        EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("mix")->getCurrentValue(), 0.75f);
        EXPECT_EQ (view.ofType ("state_key_value"), std::vector<std::string> { R"({"type": "state_key_value", "message": {"key": "c", "value": "x"}})" });

        view.messages.clear();
        // The reply's type is whatever replyType asks for. Its parameter list holds mix, whereas
        // straight after a load the table's req_full_state case shows an empty list.
        sendClientMessage (*h.patch, view, R"({"type": "req_full_state", "replyType": "full"})");
        EXPECT_EQ (view.messages, std::vector<std::string> {
            R"({"type": "full", "message": {"parameters": [{"name": "mix", "value": 0.75}], "values": {"c": "x"}}})" });
    }

    //==============================================================================
    TEST (PatchViews, PreferencesThroughMessages)
    {
        DesktopAndPreferencesSandbox sandbox;
        // No patch is loaded; preferences and reload_editor work without a renderer.
        Patch patch;
        JSONRecordingView view (patch);

        sendClientMessage (patch, view, R"({"type": "set_preference", "key": "uiScale", "value": "1.5"})");
        sendClientMessage (patch, view, R"({"type": "get_preference", "key": "uiScale", "defaultValue": "1"})");
        sendClientMessage (patch, view, R"({"type": "reload_editor"})");

        EXPECT_EQ (view.messages, std::vector<std::string> {
            R"({"type": "preference_value", "message": {"key": "uiScale", "value": "1.5"}})" });
        // reload_editor replies with nothing, but it stores "_pendingEditorReload" as "true".
        EXPECT_EQ (Farhaven::Preferences::getPreference ("_pendingEditorReload", "false"), "true");

        // Huge keys and values are refused; nothing is stored and the reply is the default.
        const std::string hugeKey (100000, 'k'), hugeValue (2'000'000, 'v');
        view.messages.clear();

        // A 100000-character key returns no error, yet nothing is stored, as the check further
        // down shows.
        EXPECT_EQ (sendClientMessage (patch, view, R"({"type": "set_preference", "key": ")" + hugeKey + R"(", "value": "1"})"), "");
        // A 2000000-character value fails the whole message, whereas the 200000-character one
        // below passes the message check but is still not stored.
        EXPECT_EQ (sendClientMessage (patch, view, R"({"type": "set_preference", "key": "big", "value": ")" + hugeValue + R"("})"),
                   "Client message is too large");
        EXPECT_EQ (sendClientMessage (patch, view, R"({"type": "set_preference", "key": "big", "value": ")" + std::string (200000, 'v') + R"("})"), "");
        EXPECT_EQ (Farhaven::Preferences::getPreference (hugeKey, "none"), "none");
        EXPECT_EQ (Farhaven::Preferences::getPreference ("big", "none"), "none");
        // The refused sends left the earlier value in place.
        EXPECT_EQ (Farhaven::Preferences::getPreference ("uiScale", "1"), "1.5");
    }

    //==============================================================================
    TEST (PatchViews, OversizedMessagesAreRefusedBeforeTheyAct)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView view (*h.patch);

        // This text is only about 60000 characters, far below the 200000-character preference
        // value that passed, yet its 20001 mixed items are refused; the limit is not on text
        // length alone.
        std::string manyItems = R"({"type": "send_state_value", "key": "k", "value": [)";

        for (int i = 0; i < 20000; ++i)
            manyItems += i % 2 == 0 ? "1," : "\"a\",";

        manyItems += "1]}";

        // A single string of 1100000 characters.
        const std::string longText = R"({"type": "send_state_value", "key": "k", "value": ")" + std::string (1100000, 'x') + "\"}";
        // 200001 numbers in one array.
        std::string numbers = R"({"type": "send_state_value", "key": "k", "value": [)";

        for (int i = 0; i < 200000; ++i)
            numbers += "1.5,";

        numbers += "1.5]}";

        EXPECT_EQ (sendClientMessage (*h.patch, view, manyItems), "Client message is too large");
        EXPECT_EQ (sendClientMessage (*h.patch, view, longText), "Client message is too large");
        EXPECT_EQ (sendClientMessage (*h.patch, view, numbers), "Client message is too large");
        EXPECT_TRUE (view.messages.empty());
        // No reply was sent and nothing was stored, so refusal comes before the message acts.
        EXPECT_TRUE (h.patch->getStoredStateValue ("k").isVoid());

        // A moderately large value of numbers is fine.
        std::string fine = R"({"type": "send_state_value", "key": "k", "value": [)";

        for (int i = 0; i < 5000; ++i)
            fine += "0.5,";

        fine += "0.5]}";
        EXPECT_EQ (sendClientMessage (*h.patch, view, fine), "");
        // 5000 values from the loop plus the last one gives 5001.
        EXPECT_EQ (h.patch->getStoredStateValue ("k").size(), 5001u);
    }

    //==============================================================================
    TEST (PatchViews, CPUInfoRateIsCutTo32Bits)
    {
        Patch patch;
        JSONRecordingView view (patch);

        struct Case { const char* message; int32_t expected; };

        // 4294967301 is 2^32 + 5, which keeps its low 32 bits, 5. 2.5 is cut to 2, and a missing
        // value gives 0 instead of leaving 77.
        const Case cases[] = {
            { R"({"type": "set_cpu_info_rate", "framesPerCallback": 4096})",       4096 },
            { R"({"type": "set_cpu_info_rate", "framesPerCallback": 4294967301})", 5 },
            { R"({"type": "set_cpu_info_rate", "framesPerCallback": 2.5})",        2 },
            { R"({"type": "set_cpu_info_rate"})",                                   0 },
        };

        for (auto& c : cases)
        {
            // Set to 77 before each case, to show that every message overwrites the rate, even one
            // with no value.
            patch.clientEventQueue->setFramesPerCPUReport (77);
            EXPECT_EQ (sendClientMessage (patch, view, c.message), "");
            EXPECT_EQ (patch.clientEventQueue->getFramesPerCPUReport(), c.expected) << c.message;
        }
    }

    //==============================================================================
    TEST (PatchViews, GesturesReachTheParameter)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView view (*h.patch);
        std::vector<std::string> calls;
        auto& mix = *h.patch->renderer->parameterMap.at ("mix");
        // Only mix gets these hooks, so the gesture_end on "program" adds no entry and the list
        // stays at two.
        mix.gestureStart = [&] { calls.push_back ("start"); };
        mix.gestureEnd = [&] { calls.push_back ("end"); };

        sendClientMessage (*h.patch, view, R"({"type": "send_gesture_start", "id": "mix"})");
        sendClientMessage (*h.patch, view, R"({"type": "send_gesture_end", "id": "mix"})");
        sendClientMessage (*h.patch, view, R"({"type": "send_gesture_end", "id": "program"})");

        EXPECT_EQ (calls, (std::vector<std::string> { "start", "end" }));
    }

    //==============================================================================
    TEST (PatchViews, SendValueReachesParametersAndTheViews)
    {
        PatchHarness h;
        int failures = 0;
        // Counts each send_value that could not be delivered.
        h.patch->handleSendValueFailure = [&] { ++failures; };
        h.load();

        // A load may leave reports of its own values posted for the views; they go before this
        // view is added, so that the reports it gets are those of the messages below.
        h.loop->runPending();
        JSONRecordingView view (*h.patch);
        auto& renderer = *h.patch->renderer;

        struct Case { const char* message; const char* id; float expected; int failures; };

        // Mix lands on 0.33 when sent 0.333. Text that reads as a number sets "program", while
        // "abc" and an array leave it at 2 without counting a failure. true sets 1. Only an
        // unknown or missing id counts a failure, and then mix keeps 0.33.
        const Case cases[] = {
            { R"({"type": "send_value", "id": "mix", "value": 0.75})",              "mix",     0.75f, 0 },
            { R"({"type": "send_value", "id": "mix", "value": 0.333})",             "mix",     0.33f, 0 },
            { R"({"type": "send_value", "id": "program", "value": "12"})",          "program", 12.0f, 0 },
            { R"({"type": "send_value", "id": "program", "value": "abc"})",         "program", 2.0f,  0 },
            { R"({"type": "send_value", "id": "program", "value": [1]})",           "program", 2.0f,  0 },
            { R"({"type": "send_value", "id": "bypass", "value": true})",           "bypass",  1.0f,  0 },
            { R"({"type": "send_value", "id": "nope", "value": 1})",                "mix",     0.33f, 1 },
            { R"({"type": "send_value", "value": 1})",                              "mix",     0.33f, 1 },
        };

        for (auto& c : cases)
        {
            failures = 0;
            EXPECT_EQ (sendClientMessage (*h.patch, view, c.message), "") << c.message;
            EXPECT_FLOAT_EQ (renderer.parameterMap.at (c.id)->getCurrentValue(), c.expected) << c.message;
            EXPECT_EQ (failures, c.failures) << c.message;
        }

        // The parameter's own "param_value" reaches the views through the queue.
        EXPECT_TRUE (h.loop->runUntil ([&] { return view.ofType ("param_value").size() >= 2; }, 5s));
        EXPECT_EQ (view.ofType ("param_value").front(), R"({"type": "param_value", "message": {"endpointID": "mix", "value": 0.75}})");

        // Without a renderer nothing can be delivered.
        h.patch->unload();
        failures = 0;
        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "mix", "value": 0.5})");
        EXPECT_EQ (failures, 1);
    }

    TEST (PatchViews, SendValueToPlainEndpointsUsesRampsAndTellsMonitors)
    {
        FakeProgramHarness h;
        ASSERT_TRUE (h.patch->renderer->isPlayable());
        JSONRecordingView view (*h.patch);

        // Listeners go on a value endpoint and an event endpoint before the values are cleared, so
        // only the sends below are counted.
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "trigger", "replyType": "trig"})");
        sendClientMessage (*h.patch, view, R"({"type": "add_endpoint_listener", "endpoint": "gain", "replyType": "g"})");
        h.performer->values.clear();

        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "gain", "value": 0.5})");
        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "gain", "value": 0.25, "rampFrames": 100})");
        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "gain", "value": 0.75, "rampFrames": -7})");
        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "trigger", "value": 5})");
        processBlock (*h.patch, 64);

        // The parameter's start value arrives with the first block too; only "gain" (handle 2) counts here.
        std::vector<uint32_t> gainRamps;

        for (auto& v : h.performer->values)
            if (v.handle == 2)
                gainRamps.push_back (v.rampOrTypeIndex);

        // No rampFrames gives 0, 100 gives 100, and -7 gives 0, not a negative ramp.
        EXPECT_EQ (gainRamps, (std::vector<uint32_t> { 0, 100, 0 }));
        ASSERT_EQ (h.performer->events.size(), 1u);
        // The trigger's value reaches the performer as one event whose first word is 5.
        EXPECT_EQ (h.performer->events[0].firstWord, 5);

        // A value endpoint has no event monitor (it has no data listener and is not an event
        // endpoint), so only the trigger is echoed.
        EXPECT_TRUE (h.loop->runUntil ([&] { return ! view.ofType ("trig").empty(); }, 5s));
        // Waiting a little longer after the first echo catches any duplicate before the exact
        // check.
        h.loop->runFor (20ms);
        EXPECT_EQ (view.ofType ("trig"), std::vector<std::string> { R"({"type": "trig", "message": 5})" });
        EXPECT_TRUE (view.ofType ("g").empty());
    }

    TEST (PatchViews, SendValueTimeoutFromAPageIsCapped)
    {
        FakeProgramHarness h;
        int failures = 0;
        h.patch->handleSendValueFailure = [&] { ++failures; };
        JSONRecordingView view (*h.patch);

        // With no audio thread running, the performer's queue fills and stays full.
        auto& performer = *h.patch->renderer->performer;
        auto gain = performer.inputHandles.at ("gain");

        while (performer.postValue (gain, value::createFloat32 (0.5f), 0, 0))
        {}

        auto start = std::chrono::steady_clock::now();
        // The page asks for 600000 ms; the send still fails once and returns in under two seconds,
        // so the wait is cut short.
        sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "gain", "value": 0.5, "timeout": 600000})");
        auto elapsed = std::chrono::steady_clock::now() - start;

        EXPECT_EQ (failures, 1);
        EXPECT_LT (elapsed, 2s) << "a page must not hold the message thread";
    }

    //==============================================================================
    // What the message thread does for its views (a reset, level meters added and removed,
    // a view leaving) never makes the audio thread render a silent block: it neither waits
    // for the message thread nor gives up on the block.
    TEST (PatchViews, ViewTrafficNeverSilencesTheAudio)
    {
        PatchHarness h;
        h.load();
        ASSERT_TRUE (h.patch->renderer->isPlayable());

        std::atomic<bool> quit { false };
        std::atomic<uint64_t> blocks { 0 }, silentBlocks { 0 };

        // Any block whose first channel peaks at exactly zero counts as silent.
        std::thread audioThread ([&]
        {
            // A 441 Hz square wave, well inside what the unit passes.
            for (uint64_t start = 0; ! quit; start += 64)
            {
                auto audio = processBlock (*h.patch, 64, [start] (uint32_t, uint32_t f) { return (start + f) % 100 < 50 ? 0.5f : -0.5f; });
                float peak = 0;

                for (uint32_t f = 0; f < 64; ++f)
                    peak = std::max (peak, std::abs (audio.getSample (0, f)));

                if (peak == 0)
                    ++silentBlocks;

                ++blocks;
            }
        });

        for (int i = 0; i < 1500; ++i)
        {
            auto view = std::make_unique<JSONRecordingView> (*h.patch);
            // Each round a fresh view adds two listeners, resets every tenth round, removes only
            // the audioOut listener and is then destroyed with levelOut still attached, so a view
            // leaving with a live listener is tested too.
            sendClientMessage (*h.patch, *view, R"({"type": "add_endpoint_listener", "endpoint": "audioOut", "replyType": "o", "granularity": 64})");
            sendClientMessage (*h.patch, *view, R"({"type": "add_endpoint_listener", "endpoint": "levelOut", "replyType": "l"})");

            if (i % 10 == 0)
                sendClientMessage (*h.patch, *view, R"({"type": "req_reset"})");

            sendClientMessage (*h.patch, *view, R"({"type": "remove_endpoint_listener", "endpoint": "audioOut", "replyType": "o"})");
            h.loop->runPending();
            view.reset();
        }

        // Ensures that at least 1000 blocks were checked, even if the message loop ended first.
        while (blocks < 1000)
            std::this_thread::yield();

        quit = true;
        audioThread.join();
        EXPECT_EQ (silentBlocks.load(), 0u) << "of " << blocks.load() << " blocks";
    }

    //==============================================================================
    TEST (PatchViews, ResetRestoresTheInitialStateWithoutARebuild)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView view (*h.patch);
        // Kept to show that the reset does not replace the renderer.
        auto renderer = h.patch->renderer;

        for (int round = 0; round < 2; ++round)
        {
            sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "mix", "value": 0.75})");
            sendClientMessage (*h.patch, view, R"({"type": "send_value", "id": "program", "value": 40})");
            // Input with scattered impulses gives the performer internal state for the reset to
            // throw away.
            processBlock (*h.patch, 256, [] (uint32_t, uint32_t f) { return f % 7 == 0 ? 0.5f : 0.0f; });

            // Reports arrive in the order they were made, so once both of these are in, nothing
            // made before the reset (the load's own reports among them) can arrive after it.
            auto hasReport = [&] (const std::string& message)
            {
                auto reports = view.ofType ("param_value");
                return std::find (reports.begin(), reports.end(), message) != reports.end();
            };

            ASSERT_TRUE (h.loop->runUntil ([&] { return hasReport (R"({"type": "param_value", "message": {"endpointID": "mix", "value": 0.75}})")
                                                     && hasReport (R"({"type": "param_value", "message": {"endpointID": "program", "value": 40.0}})"); }, 5s));

            // The inner performer is expected to change on reset while the renderer stays.
            auto* before = renderer->performer->performer.get();
            view.messages.clear();
            // Cleared so that any status or playback event caused by the reset would show.
            h.events.clear();

            EXPECT_EQ (sendClientMessage (*h.patch, view, R"({"type": "req_reset"})"), "");

            EXPECT_EQ (h.patch->renderer, renderer) << "no rebuild";
            EXPECT_TRUE (h.events.empty()) << "no status or playback change";
            EXPECT_NE (renderer->performer->performer.get(), before);
            ASSERT_NE (renderer->performer->performer.get(), nullptr);

            for (auto& parameter : renderer->parameterList)
                EXPECT_FLOAT_EQ (parameter->getCurrentValue(), parameter->properties.defaultValue) << parameter->properties.endpointID;

            // After the reset each parameter reports exactly once, so the count equals the
            // parameter list's size. The round runs twice to show that a reset can be repeated.
            EXPECT_TRUE (h.loop->runUntil ([&] { return view.ofType ("param_value").size() >= renderer->parameterList.size(); }, 5s));
            EXPECT_EQ (view.ofType ("param_value").size(), renderer->parameterList.size());
        }

        // The fresh performer starts from silence: a silent block gives silence.
        auto out = processBlock (*h.patch, 512);
        float peak = 0;

        for (uint32_t f = 0; f < 512; ++f)
            peak = std::max (peak, std::abs (out.getSample (0, f)));

        EXPECT_EQ (peak, 0.0f);
    }

    //==============================================================================
    TEST (PatchViews, UnloadAndLoadPatchMessages)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView view (*h.patch);

        // A manifest that cannot be read ends as an error status naming it, and the patch is empty.
        sendClientMessage (*h.patch, view, R"({"type": "load_patch", "file": "/nowhere/patch.vesperpatch"})");
        // A file that cannot be read ends the load later, so the loop runs until the renderer is
        // gone, for up to ten seconds.
        h.loop->runUntil ([&] { return h.patch->renderer == nullptr; }, std::chrono::seconds (10));
        EXPECT_EQ (h.patch->renderer, nullptr);
        ASSERT_FALSE (h.events.empty());
        EXPECT_NE (h.events.back().find ("patch.vesperpatch"), std::string::npos) << h.events.back();

        h.load();

        // Without a file, the patch unloads at once and the status text is empty.
        sendClientMessage (*h.patch, view, R"({"type": "load_patch"})");
        EXPECT_EQ (h.patch->renderer, nullptr);
        EXPECT_EQ (h.events.back(), "status: ");

        h.load();
        sendClientMessage (*h.patch, view, R"({"type": "unload"})");
        EXPECT_EQ (h.patch->renderer, nullptr);
        view.messages.clear();

        // Everything else is quiet without a renderer.
        for (auto* message : { R"({"type": "req_reset"})", R"({"type": "req_status"})",
                               R"({"type": "req_param_value", "id": "mix"})",
                               R"({"type": "add_endpoint_listener", "endpoint": "audioOut", "replyType": "x"})",
                               R"({"type": "remove_endpoint_listener", "endpoint": "audioOut", "replyType": "x"})" })
            EXPECT_EQ (sendClientMessage (*h.patch, view, message), "") << message;

        EXPECT_TRUE (view.messages.empty());
    }
}
} // namespace vesper::test
