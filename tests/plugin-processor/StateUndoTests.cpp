// A host's undo or A/B compare hands the same chunk in again after something changed: the
// chunk must then be applied again, whatever the change went through (a host parameter, a
// view's message that edits a stored value, or the patch's own stored-value calls).

#include "plugin/JUCEPluginBase.h"

#include <patch/PatchView.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    using namespace vesper;

    /// A view whose messages reach the patch; it ignores what the patch sends back.
    struct QuietView  : public PatchView
    {
        void sendMessage (const value::ValueView&) override {}
    };

    /// Hands a chunk to the processor as the host's thread does; it is applied before the
    /// call returns, with no message dispatched to help.
    void handOver (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    }

    juce::AudioProcessorParameter& findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256) == name)
                return *parameter;

        throw std::runtime_error ("Unknown parameter");
    }
}

TEST (StateUndo, TheSameChunkAgainAfterAnyEditBringsTheSavedValuesBack)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    struct EditCase
    {
        const char* name;
        std::function<void (juce::AudioProcessor&, plugin::PluginCore&)> edit;
    };

    const EditCase edits[] =
    {
        { "a view's send_state_value", [] (juce::AudioProcessor&, plugin::PluginCore& core)
        {
            QuietView view;
            core.patch->handleClientMessage (view, json::parse (R"({"type": "send_state_value", "key": "uiScale", "value": "2"})"));
        } },
        { "a view's clear_all_state_values", [] (juce::AudioProcessor&, plugin::PluginCore& core)
        {
            QuietView view;
            core.patch->handleClientMessage (view, json::parse (R"({"type": "clear_all_state_values"})"));
        } },
        { "the patch's setStoredStateValue", [] (juce::AudioProcessor&, plugin::PluginCore& core)
        {
            core.patch->setStoredStateValue ("uiScale", value::Value ("2"));
        } },
        { "a host parameter", [] (juce::AudioProcessor& processor, plugin::PluginCore&)
        {
            findParameter (processor, "Mix").setValueNotifyingHost (0.9f);
        } },
    };

    for (auto& c : edits)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto* core = dynamic_cast<plugin::PluginCore*> (processor.get());
        ASSERT_NE (core, nullptr);

        auto& mix = findParameter (*processor, "Mix");
        core->patch->setStoredStateValue ("uiScale", value::Value ("1.5"));
        mix.setValueNotifyingHost (0.5f);

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);

        // The chunk taken over, an edit, and the same chunk again.
        handOver (*processor, saved);
        ASSERT_EQ (core->patch->getStoredStateValue ("uiScale"), value::Value ("1.5")) << c.name;

        c.edit (*processor, *core);
        ASSERT_TRUE (core->patch->getStoredStateValue ("uiScale") != value::Value ("1.5") || mix.getValue() != 0.5f) << c.name;

        handOver (*processor, saved);
        EXPECT_EQ (core->patch->getStoredStateValue ("uiScale"), value::Value ("1.5")) << c.name;
        EXPECT_EQ (mix.getValue(), 0.5f) << c.name;
    }
}

// A restore brings back exactly the stored values that were saved: one added since goes, and
// the views hear of it as of a clear-all, while the parameters come back in the same step.
TEST (StateUndo, ARestoreTakesAwayStoredValuesAddedSinceTheSave)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* core = dynamic_cast<plugin::PluginCore*> (processor.get());
    ASSERT_NE (core, nullptr);

    struct RecordingView  : public PatchView
    {
        using PatchView::PatchView;
        void sendMessage (const value::ValueView& m) override     { messages.push_back (json::toString (m)); }
        std::vector<std::string> messages;
    };

    RecordingView view (*core->patch, PatchManifest::View { json::parse ("{}") });
    core->patch->setStoredStateValue ("kept", value::Value ("saved"));
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    core->patch->setStoredStateValue ("addedLater", value::Value (7));
    core->patch->setStoredStateValue ("kept", value::Value ("changed"));
    findParameter (*processor, "Mix").setValueNotifyingHost (0.9f);
    view.messages.clear();

    handOver (*processor, saved);

    EXPECT_EQ (json::toString (core->patch->getFullStoredState()["values"]), R"({"kept": "saved"})");
    EXPECT_EQ (findParameter (*processor, "Mix").getValue(), 0.25f);
    EXPECT_NE (std::find (view.messages.begin(), view.messages.end(),
                          R"({"type": "state_key_value", "message": {"key": "addedLater", "value": null}})"), view.messages.end())
        << ::testing::PrintToString (view.messages);
}
