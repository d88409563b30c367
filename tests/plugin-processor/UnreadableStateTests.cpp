// A saved state that cannot be read is dropped whole, and the user is told: in the status text
// that the editor shows, and in a line on the standard error stream that hosts log. An empty
// chunk holds nothing to restore and says nothing.

#include "CapturedStream.h"

#include "plugin/JUCEPluginBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    using namespace vesper;

    // The exact text that both the status and the standard-error line must carry; the second test
    // only requires that a readable restore leaves a status whose text is different from it.
    const std::string message = "The saved settings could not be read; the plug-in kept its current settings.";

    // Compares names cut to 256 characters with a linear scan, and throws when no name matches,
    // since there is then no parameter to return a reference to.
    juce::AudioProcessorParameter& findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256) == name)
                return *parameter;

        throw std::runtime_error ("Unknown parameter");
    }

    // Writes the tree in JUCE's binary ValueTree stream format, so a case can hand
    // setStateInformation data that parses as a tree but whose content should be refused.
    juce::MemoryBlock writeTree (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }
}

TEST (UnreadableState, IsDroppedWholeAndSaysSoInTheStatusAndOnTheErrorStream)
{
    // Held for the whole test, so JUCE is initialised while every case's processor is created,
    // restored and destroyed.
    juce::ScopedJuceInitialiser_GUI juceSystem;

    // makeChunk gets the case's fresh processor, so a chunk can be derived from a real saved
    // state; unreadable chooses between expecting the refusal message and expecting silence.
    struct Case
    {
        const char* name;
        std::function<juce::MemoryBlock (juce::AudioProcessor&)> makeChunk;
        bool unreadable;
    };

    const Case cases[] =
    {
        { "random bytes", [] (juce::AudioProcessor&)
          {
              // A fixed seed of 7 gives the same 3000 bytes on every run.
              juce::MemoryBlock chunk (3000);
              juce::Random (7).fillBitsRandomly (chunk.getData(), chunk.getSize());
              return chunk;
          }, true },
        { "a chunk cut short", [] (juce::AudioProcessor& p)
          {
              juce::MemoryBlock chunk;
              p.getStateInformation (chunk);
              // A real saved state cut to its first 9 bytes: it starts as a saved state does but
              // ends early.
              chunk.setSize (9);
              return chunk;
          }, true },
        { "a tree of another kind", [] (juce::AudioProcessor&) { return writeTree (juce::ValueTree ("Other")); }, true },
        { "a stored value that does not read", [] (juce::AudioProcessor&)
          {
              plugin::IDs ids;
              // This tree has a state child with one entry and an empty params child, but the
              // entry's value for "uiScale" is raw bytes; the test expects the whole chunk to be
              // refused, and not just that one entry.
              juce::ValueTree tree (ids.Vesper);
              juce::ValueTree state (ids.STATE), entry (ids.VALUE);
              entry.setProperty (ids.key, "uiScale", nullptr);
              entry.setProperty (ids.value, juce::var (juce::MemoryBlock ("\xff\xfe\xfd", 3)), nullptr);
              state.appendChild (entry, nullptr);
              tree.appendChild (state, nullptr);
              tree.appendChild (juce::ValueTree (ids.PARAMS), nullptr);
              return writeTree (tree);
          }, true },
        { "an empty chunk", [] (juce::AudioProcessor&) { return juce::MemoryBlock(); }, false },
    };

    for (auto& c : cases)
    {
        // Each case gets a new processor, so no status or value left by an earlier restore can
        // reach the next one.
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        auto* core = dynamic_cast<plugin::PluginCore*> (processor.get());
        // ASSERT_NE inside the loop returns from the whole test, so the later cases are skipped
        // when the factory's processor is not a PluginCore.
        ASSERT_NE (core, nullptr);

        auto& mix = findParameter (*processor, "Mix");
        // Known values, set before the restore: if they are unchanged afterwards, nothing in the
        // chunk was taken over, and this holds for the empty chunk too.
        mix.setValueNotifyingHost (0.7f);
        core->patch->setStoredStateValue ("uiScale", value::Value ("1.5"));
        const auto statusBefore = core->getStatus();
        // The chunk is built before capture begins, so output from getStateInformation in "a chunk
        // cut short" is not counted.
        const auto chunk = c.makeChunk (*processor);

        test::CapturedStream errors (STDERR_FILENO);
        processor->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
        const auto written = errors.read();

        // Nothing of it was taken over.
        EXPECT_EQ (mix.getValue(), 0.7f) << c.name;
        EXPECT_EQ (core->patch->getStoredStateValue ("uiScale"), value::Value ("1.5")) << c.name;

        if (c.unreadable)
        {
            EXPECT_EQ (core->getStatus(), std::make_pair (message, false)) << c.name;
            // Exactly one line on standard error: the plug-in's name, a colon and space, the
            // message, and a newline.
            EXPECT_EQ (written, "Ostravel DSP TWL-II: " + message + "\n") << c.name;
        }
        else
        {
            // The empty chunk must leave the status exactly as it was before the restore and must
            // write nothing at all.
            EXPECT_EQ (core->getStatus(), statusBefore) << c.name;
            EXPECT_EQ (written, "") << c.name;
        }
    }
}

TEST (UnreadableState, AReadableChunkSaysNothing)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    auto* core = dynamic_cast<plugin::PluginCore*> (processor.get());
    ASSERT_NE (core, nullptr);

    juce::MemoryBlock saved;
    // Mix is saved at 0.7 and then moved to 0.2, so reading 0.7 afterwards proves the saved chunk
    // was applied.
    findParameter (*processor, "Mix").setValueNotifyingHost (0.7f);
    processor->getStateInformation (saved);
    findParameter (*processor, "Mix").setValueNotifyingHost (0.2f);

    test::CapturedStream errors (STDERR_FILENO);
    processor->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    EXPECT_EQ (errors.read(), "");
    EXPECT_EQ (findParameter (*processor, "Mix").getValue(), 0.7f);
    // Only the text is compared, because a successful load may set a status of its own.
    EXPECT_NE (core->getStatus().first, message);
}
