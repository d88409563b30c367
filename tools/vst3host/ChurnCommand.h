#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace vesper::host
{

/*
    The churn command: drives one instance from the host's thread in a seeded random order,
    as hosts and validators do, and checks what a host sees right after each call returns,
    without running the message loop to let anything catch up.

    Before the rounds it saves four states with different settings. Each round then does one
    of: restore one of them (every parameter's value, and the state saved right afterwards,
    must be the saved ones), release and prepare at another rate and block size, process a
    few blocks, change a parameter, save, open or close the editor, or click a key or drag a
    knob on its page. Between rounds the message loop runs for a moment, as a host's UI
    thread idles.

    In the first half of the rounds the blocks are processed on the host's thread, and each
    one's output must equal, sample for sample, what the emulated unit itself renders from
    the same input with the plug-in's parameter values, restarted wherever the plug-in loads
    its patch anew (for a new rate or block size only: a restore keeps the patch playing, its
    values arriving as automation would); so no block may be silent where the unit gives sound. In the second half
    an audio thread plays all the time while the rounds go on (without preparing), and every
    sample it gets back must be finite.

    editorCycles, when above 0, is a separate run: a tone plays on an audio thread while the
    editor opens and closes that many times, and the whole output must equal the unit's.

    Prints one line per failure and a summary; returns 0 when everything held, 1 otherwise.
*/
struct ChurnOptions
{
    uint32_t seed = 1;
    int rounds = 300;
    bool withEditor = true;
    int editorCycles = 0;
};

/// Runs the churn (or the editor cycles) on a freshly loaded instance; see above.
int runChurn (juce::AudioPluginInstance& instance, const ChurnOptions& options);

} // namespace vesper::host
