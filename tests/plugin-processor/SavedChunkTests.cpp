// The chunks that earlier builds saved (tests/plugin-shell/fixtures), handed to the plug-in as
// a host hands them over: each brings back the parameters and stored values it was saved with.

#include "plugin/JUCEPluginBase.h"
#include "plugin-shell/SavedChunks.h"

#include <patch/PatchParameter.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <memory>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce
{
    // The framework's message-thread step: delivers one pending message, or returns false at
    // once when there is none.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

TEST (SavedChunks, ThePlugInTakesEachBackToTheStateItWasSavedFrom)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    for (auto& [file, state] : vesper::test::getSavedChunks())
    {
        SCOPED_TRACE (file);
        juce::MemoryBlock chunk;
        ASSERT_TRUE (juce::File (juce::String (VESPER_STATE_FIXTURES) + "/" + file).loadFileAsData (chunk));

        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto* core = dynamic_cast<vesper::plugin::PluginCore*> (processor.get());
        ASSERT_NE (core, nullptr);

        processor->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));

        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }

        ASSERT_NE (core->patch->renderer, nullptr);

        for (auto& [endpointID, v] : state.parameters)
            EXPECT_EQ (core->patch->renderer->parameterMap.at (endpointID)->getCurrentValue(), static_cast<float> (v)) << endpointID;

        auto stored = core->patch->getStoredStateCopy();
        EXPECT_EQ (stored.size(), state.storedValues.size());

        for (auto& [key, expected] : state.storedValues)
            EXPECT_TRUE (stored.count (key) != 0 && stored.at (key) == expected)
                << key << ": " << (stored.count (key) != 0 ? vesper::json::toString (stored.at (key)) : std::string ("missing"));
    }
}
