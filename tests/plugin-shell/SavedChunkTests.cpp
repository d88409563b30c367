// Chunks saved by earlier builds read back to the state they were saved from.

#include "SavedChunks.h"

#include <vesper/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{
    namespace fs = std::filesystem;

    // The fixtures directory comes from the VESPER_STATE_FIXTURES macro, so the reading test and
    // the disabled writing test use the same files.
    const fs::path fixtures = VESPER_STATE_FIXTURES;

    // The block starts empty and the result of loadFileAsData is not checked, so a missing or
    // unreadable fixture reaches the test as zero bytes and fails its size check.
    juce::MemoryBlock readFixture (const std::string& file)
    {
        juce::MemoryBlock bytes;
        juce::File ((fixtures / file).string()).loadFileAsData (bytes);
        return bytes;
    }
}

TEST (SavedChunks, EveryBuildReadsThemToTheStateTheyWereSavedFrom)
{
    // Each fixture goes through both reading steps: readStateTree parses the bytes into a tree,
    // and readRestoredState turns that tree into parameter and stored values. A refusal from
    // either step ends the fixture at the has_value check.
    for (auto& [file, state] : vesper::test::getSavedChunks())
    {
        SCOPED_TRACE (file);
        auto chunk = readFixture (file);
        ASSERT_GT (chunk.getSize(), 0u);

        auto restored = vesper::plugin::readRestoredState (vesper::plugin::readStateTree (chunk.getData(), chunk.getSize()));
        ASSERT_TRUE (restored.has_value());

        ASSERT_EQ (restored->parameterValues.size(), state.parameters.size());

        // Parameters are saved as doubles and restored as floats, so each expected value is
        // narrowed before comparing. For example, 0.73f widened to a double narrows back to
        // exactly 0.73f.
        for (auto& [endpointID, v] : state.parameters)
            EXPECT_EQ (restored->parameterValues[endpointID], static_cast<float> (v)) << endpointID;

        ASSERT_EQ (restored->storedValues.size(), state.storedValues.size());

        for (size_t i = 0; i < state.storedValues.size(); ++i)
        {
            auto& expected = state.storedValues[i];
            EXPECT_EQ (restored->storedValues[i].key, expected.key);
            EXPECT_TRUE (restored->storedValues[i].value == expected.value)
                << expected.key << ": " << vesper::json::toString (restored->storedValues[i].value)
                << " instead of " << vesper::json::toString (expected.value);
        }

        // A chunk without an editor size restores no width or height, and value_or (0) lets that
        // match a fixture state whose size was left at zero.
        EXPECT_EQ (restored->viewWidth.value_or (0), state.viewWidth);
        EXPECT_EQ (restored->viewHeight.value_or (0), state.viewHeight);
    }
}

// The DISABLED_ prefix makes gtest skip this test unless disabled tests are asked for. When it
// runs, it overwrites every fixture with what the current writer produces.
TEST (SavedChunks, DISABLED_WriteTheFixtures)
{
    fs::create_directories (fixtures);

    for (auto& [file, state] : vesper::test::getSavedChunks())
    {
        auto chunk = vesper::plugin::writeStateChunk (state);
        // Binary mode keeps the chunk's bytes unchanged on platforms that translate line endings.
        std::ofstream (fixtures / file, std::ios::binary).write (static_cast<const char*> (chunk.getData()), static_cast<std::streamsize> (chunk.getSize()));
    }
}
