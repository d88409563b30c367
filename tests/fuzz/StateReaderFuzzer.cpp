// Reads arbitrary bytes as the plug-in's state chunk, as a host's restore hands them over:
// the reader must never crash, read out of bounds or throw, and whatever it accepts must be a
// tree that writes and reads back as the same bytes, asking for the same restore.
#include "FuzzCheck.h"

#include "plugin/PluginState.h"

#include <cmath>

namespace plugin = vesper::plugin;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto tree = plugin::readStateTree (data, size);

    if (! tree.isValid())
        return 0;

    // Compared as bytes: the framework's own comparison finds no NaN or infinity equal to itself.
    juce::MemoryOutputStream rewritten;
    tree.writeToStream (rewritten);
    auto again = plugin::readStateTree (rewritten.getData(), rewritten.getDataSize());
    FUZZ_CHECK (again.isValid());

    juce::MemoryOutputStream rewrittenAgain;
    again.writeToStream (rewrittenAgain);
    FUZZ_CHECK (rewrittenAgain.getMemoryBlock() == rewritten.getMemoryBlock());

    auto restored = plugin::readRestoredState (tree);
    auto restoredAgain = plugin::readRestoredState (again);
    FUZZ_CHECK (restored.has_value() == restoredAgain.has_value());

    if (restored)
    {
        FUZZ_CHECK (restored->parameterValues == restoredAgain->parameterValues);   // finite numbers only
        FUZZ_CHECK (restored->viewWidth == restoredAgain->viewWidth && restored->viewHeight == restoredAgain->viewHeight);
        FUZZ_CHECK (restored->storedValues.size() == restoredAgain->storedValues.size());

        for (size_t i = 0; i < restored->storedValues.size(); ++i)
        {
            FUZZ_CHECK (restored->storedValues[i].key == restoredAgain->storedValues[i].key);
            FUZZ_CHECK (restored->storedValues[i].value == restoredAgain->storedValues[i].value);
            FUZZ_CHECK (! restored->storedValues[i].key.empty());
        }

        for (auto& [id, v] : restored->parameterValues)
            FUZZ_CHECK (! id.empty() && std::isfinite (v));
    }

    return 0;
}
