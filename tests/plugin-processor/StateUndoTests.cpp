// A host's undo or A/B compare hands the same chunk in again after something changed: the
// chunk must then be applied again, whatever the change went through (a host parameter, a
// view's message that edits a stored value, or the patch's own stored-value calls).

#include "plugin/JUCEPluginBase.h"

#include <patch/PatchView.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce
{
    // The framework's message-thread step, as its own dispatch loops call it: delivers one
    // pending message, or returns false at once when there is none.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    using namespace vesper;

    /// A view whose messages reach the patch; it ignores what the patch sends back.
    struct QuietView  : public PatchView
    {
        void sendMessage (const value::ValueView&) override {}
    };

    /// Hands a chunk to the processor as the host's thread does, then delivers the message
    /// by which the processor applies it.
    void handOver (juce::AudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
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
