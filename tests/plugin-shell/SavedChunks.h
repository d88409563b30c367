#pragma once

// The chunks in tests/plugin-shell/fixtures, saved by an earlier build of the plug-in, with
// the state each holds. Every later build must read them to these parameters and stored
// values: a reader that stopped doing so would open every saved project with defaults.
//
// The files were written by the plug-in's own writer (writeStateChunk, which
// getStateInformation calls) from the states below, by
//     plugin_shell_tests --gtest_also_run_disabled_tests --gtest_filter=SavedChunks.DISABLED_WriteTheFixtures
// Write them again only when the chunk format changes on purpose, and keep the old ones as
// fixtures of their own.

#include "plugin/PluginState.h"

#include <vesper/value.h>

#include <string>
#include <vector>

namespace vesper::test
{

struct SavedChunk
{
    const char* file;
    plugin::PluginState state;
};

/// The fixtures and the state each was saved from.
inline std::vector<SavedChunk> getSavedChunks()
{
    // The parameters as the plug-in saves them: each patch parameter's float value as a double.
    auto parameters = [] (float program, float mix, float inputLevel, float outputLevel, float bypass, float vintageMode)
    {
        return std::vector<plugin::PluginState::ParameterValue> {
            { "program", program }, { "mix", mix }, { "inputLevel", inputLevel },
            { "outputLevel", outputLevel }, { "bypass", bypass }, { "vintageMode", vintageMode } };
    };

    const auto defaults = parameters (2.0f, 0.25f, 0.5f, 1.0f, 0.0f, 1.0f);

    plugin::PluginState defaultState;
    defaultState.parameters = defaults;

    plugin::PluginState moved;
    moved.parameters = parameters (57.0f, 0.73f, 0.18f, 1.64f, 1.0f, 0.0f);

    plugin::PluginState stored;
    stored.parameters = defaults;
    stored.storedValues = {
        { "uiScale",            value::Value ("1.5") },
        { "purpleKnobsEnabled", value::Value ("false") },
        { "empty",              value::Value ("") },
        { "flag",               value::Value (true) },
        { "count",              value::Value (int32_t (7)) },
        { "big",                value::Value (int64_t (1) << 40) },
        { "gain",               value::Value (0.75f) },
        { "ratio",              value::Value (0.1) },
        { "levels",             value::createVector (std::vector<float> { 0.25f, -0.5f }.data(), 2) },
        { "list",               [] { auto a = value::createEmptyArray(); a.addArrayElement (1); a.addArrayElement ("two"); a.addArrayElement (3.5); return a; }() },
        { "panel",              value::createObject ("Panel", "scale", 1.5, "names", [] { auto a = value::createEmptyArray(); a.addArrayElement ("a"); a.addArrayElement ("b"); return a; }(),
                                                     "nested", value::createObject ("", "on", true)) },
        { "Grüße → ключ",       value::Value ("a key beyond ASCII") },
    };

    plugin::PluginState editorSize;
    editorSize.parameters = defaults;
    editorSize.storedValues = { { "uiScale", value::Value ("1.5") } };
    editorSize.viewWidth = 1434;
    editorSize.viewHeight = 242;

    return {
        { "default.chunk",                  defaultState },
        { "every-parameter-moved.chunk",    moved },
        { "stored-values-of-each-kind.chunk", stored },
        { "editor-size.chunk",              editorSize },
    };
}

} // namespace vesper::test
