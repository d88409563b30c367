/*
 * Tests for a patch's stored state: a map of keys to values that announces each real change to
 * views as a state_key_value message and to the storedValueChanged callback. A full state bundles
 * changed parameters and all values. Applying a full state sets listed parameters, resets the
 * others, and replaces the values wholesale. Setting rejects empty or non-string keys from every
 * entry point, and copies may be read from another thread while the message thread writes.
 */
#include "PatchTestFixtures.h"
#include "ViewTestFixtures.h"

#include <patch/PatchParameter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{
    using namespace vesper;
    using vesper::test::JSONRecordingView;
    using vesper::test::PatchHarness;
    using vesper::test::sendClientMessage;

    // Each state_key_value message the view recorded, as JSON text, so that the steps can compare
    // exact key and value pairs.
    std::vector<std::string> announcements (const vesper::test::RecordingView& view)
    {
        std::vector<std::string> result;

        for (auto& m : view.ofType ("state_key_value"))
            result.push_back (json::toString (m));

        return result;
    }

    TEST (StoredState, SettingValues)
    {
        struct Step
        {
            const char* key;
            value::Value newValue;
            std::vector<std::string> expectedAnnouncements;
            bool reportsChange;
        };

        const Step steps[] =
        {
            { "uiScale", value::Value ("1"),   { R"({"key": "uiScale", "value": "1"})" },   true },
            { "uiScale", value::Value ("1.5"), { R"({"key": "uiScale", "value": "1.5"})" }, true },
            { "uiScale", value::Value ("1.5"), {},                                            false },
            { "uiScale", value::Value (1.5),   { R"({"key": "uiScale", "value": 1.5})" },   true },
            { "absent",  value::Value(),       {},                                            false },
            { "uiScale", value::Value(),       { R"({"key": "uiScale", "value": null})" },  true },
            { "kept",    value::Value (true),  { R"({"key": "kept", "value": true})" },     true },
        };

        PatchHarness h;
        std::vector<std::string> changedKeys;
        h.patch->storedValueChanged = [&] (const std::string& key) { changedKeys.push_back (key); };

        for (auto& step : steps)
        {
            h.view.messages.clear();
            changedKeys.clear();
            h.patch->setStoredStateValue (step.key, step.newValue);
            EXPECT_EQ (announcements (h.view), step.expectedAnnouncements) << step.key << " " << json::toString (step.newValue);
            EXPECT_EQ (changedKeys, step.reportsChange ? std::vector<std::string> { step.key } : std::vector<std::string>())
                << step.key << " " << json::toString (step.newValue);
        }

        // uiScale was removed, so only "kept" is left.
        EXPECT_EQ (h.patch->getStoredStateValue ("uiScale"), value::Value());
        EXPECT_EQ (h.patch->getStoredStateCopy().size(), 1u);
        EXPECT_EQ (json::toString (h.patch->getFullStoredState()["values"]), R"({"kept": true})");
    }

    // A state chunk cannot carry a value under the empty key, so such a value is refused when
    // it is set, by every way in, rather than kept now and lost with the next save. A full
    // state holding one is refused whole.
    TEST (StoredState, AnEmptyKeyIsRefusedWhenSet)
    {
        PatchHarness h;
        h.load();
        JSONRecordingView page (*h.patch);
        h.patch->setStoredStateValue ("kept", value::Value (1));

        EXPECT_THROW (h.patch->setStoredStateValue ("", value::Value (true)), std::runtime_error);

        // A missing key, an empty key, a non-string key, and a full state that holds an empty key
        // among its values.
        const char* messages[] = {
            R"({"type": "send_state_value", "value": 2})",
            R"({"type": "send_state_value", "key": "", "value": 2})",
            R"({"type": "send_state_value", "key": 7, "value": 2})",
            R"({"type": "send_full_state", "value": {"parameters": [{"name": "mix", "value": 0.9}], "values": {"a": 1, "": 2}}})",
        };

        for (auto* message : messages)
            EXPECT_NE (sendClientMessage (*h.patch, page, message), "") << message;

        EXPECT_EQ (json::toString (h.patch->getFullStoredState()["values"]), R"({"kept": 1})");
        // mix keeps its loaded value 0.25, so the refused full state did not apply its parameters
        // either.
        EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("mix")->getCurrentValue(), 0.25f);
    }

    TEST (StoredState, ObjectsCompareByContent)
    {
        PatchHarness h;
        auto a = json::parse (R"({ "x": [1, "two"], "y": { "z": "w" } })");
        h.patch->setStoredStateValue ("k", a);
        h.view.messages.clear();

        // A newly parsed but equal object is no change, so no message is sent.
        h.patch->setStoredStateValue ("k", json::parse (R"({ "x": [1, "two"], "y": { "z": "w" } })"));
        EXPECT_TRUE (h.view.messages.empty());

        h.patch->setStoredStateValue ("k", json::parse (R"({ "x": [1, "three"], "y": { "z": "w" } })"));
        EXPECT_EQ (h.view.messages.size(), 1u);
    }

    TEST (StoredState, ClearingAnnouncesEveryKeyOnce)
    {
        PatchHarness h;

        for (auto key : { "a", "b", "c" })
            h.patch->setStoredStateValue (key, value::Value (key));

        h.view.messages.clear();
        h.patch->clearAllStoredStateValues();

        // One announcement per cleared key, with none repeated.
        EXPECT_EQ (h.view.ofType ("state_key_value").size(), 3u);
        EXPECT_TRUE (h.patch->getStoredStateCopy().empty());
    }

    TEST (StoredState, FullStateListsChangedParametersAndValues)
    {
        PatchHarness h;
        // Before load there is no renderer, so no parameters are listed.
        EXPECT_EQ (json::toString (h.patch->getFullStoredState()), R"({"parameters": [], "values": {}})");

        h.load();
        // Right after load, no parameter has moved from its value, so none is listed.
        EXPECT_EQ (json::toString (h.patch->getFullStoredState()["parameters"]), "[]");

        h.patch->renderer->parameterMap.at ("outputLevel")->setValue (1.5f, false, -1);
        h.patch->renderer->parameterMap.at ("program")->setValue (29.0f, false, -1);
        h.patch->setStoredStateValue ("uiScale", value::Value ("2"));

        EXPECT_EQ (json::toString (h.patch->getFullStoredState()),
                   R"({"parameters": [{"name": "program", "value": 29.0}, {"name": "outputLevel", "value": 1.5}], "values": {"uiScale": "2"}})");
    }

    TEST (StoredState, ApplyingAFullState)
    {
        struct Case
        {
            const char* state;
            float expectedMix, expectedProgram;
            std::vector<std::string> expectedKeys;
        };

        const Case cases[] =
        {
            { R"({ "parameters": [{ "name": "mix", "value": 0.3 }], "values": {} })",                 0.3f,  2, {} },
            { R"({ "parameters": "none" })",                                                            0.25f, 2, {} },
            { R"({ "parameters": [{ "name": "mix", "value": 0.3 }, { "name": "mix", "value": 0.6 },
                                   { "name": "", "value": 0.9 }, { "name": "program", "value": "7" },
                                   { "name": "program" }, 5], "values": { "kept": 1, "new": "x" } })",  0.6f,  2, { "kept", "new" } },
            { R"({ "parameters": [{ "name": "program", "value": 12 }], "values": [1, 2] })",          0.25f, 12, {} },
        };

        for (auto& c : cases)
        {
            PatchHarness h;
            h.load();
            h.patch->renderer->parameterMap.at ("mix")->setValue (0.8f, false, -1);
            h.patch->renderer->parameterMap.at ("program")->setValue (40.0f, false, -1);
            h.patch->setStoredStateValue ("kept", value::Value (1));
            h.patch->setStoredStateValue ("gone", value::Value ("y"));
            h.view.messages.clear();

            h.patch->setFullStoredState (json::parse (c.state));

            EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("mix")->getCurrentValue(), c.expectedMix) << c.state;
            EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("program")->getCurrentValue(), c.expectedProgram) << c.state;

            std::vector<std::string> keys;

            for (auto& item : h.patch->getStoredStateCopy())
                keys.push_back (item.first);

            std::sort (keys.begin(), keys.end());
            EXPECT_EQ (keys, c.expectedKeys) << c.state;
        }
    }

    TEST (StoredState, WithoutARendererOnlyValuesChange)
    {
        PatchHarness h;
        // Without a renderer the parameters are dropped, but the values are still applied.
        h.patch->setFullStoredState (json::parse (R"({ "parameters": [{ "name": "mix", "value": 0.3 }], "values": { "a": 1 } })"));
        EXPECT_EQ (json::toString (h.patch->getFullStoredState()), R"({"parameters": [], "values": {"a": 1}})");
    }

    // A host thread saves the state while the message thread changes it.
    TEST (StoredState, HostThreadsReadCopiesWhileTheMessageThreadWrites)
    {
        PatchHarness h;
        std::atomic<bool> done { false };
        std::atomic<size_t> reads { 0 };

        std::thread host ([&]
        {
            while (! done.load())
            {
                // Works on a copy, so the host thread never walks the map while the message thread
                // changes it.
                auto copy = h.patch->getStoredStateCopy();

                for (auto& item : copy)
                    if (item.second.isString() && item.second.getString().size() > 8)
                        ++reads;

                // The counter exists only so that the reads have results to use.
                reads += h.patch->getStoredStateValue ("k0").isVoid() ? 0 : 1;
            }
        });

        for (int i = 0; i < 2000; ++i)
            h.patch->setStoredStateValue ("k" + std::to_string (i % 7), value::Value (std::to_string (i)));

        // The final clear runs while the host thread may still be reading, and it must leave the
        // state empty.
        h.patch->clearAllStoredStateValues();
        done = true;
        host.join();

        EXPECT_TRUE (h.patch->getStoredStateCopy().empty());
    }
}
