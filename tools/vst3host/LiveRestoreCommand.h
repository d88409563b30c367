#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesper::host
{

/*
    The live-restore command: audio plays in real time on an audio thread of its own (48 kHz,
    256-frame blocks, a 440 Hz tone at about -12 dBFS in both channels) while the host's
    message thread, its UI thread, restores saved states every few milliseconds, as an undo, an
    A/B compare or a preset browser does, moves Mix and saves again.

    The states are made first: the program is chosen through the host's program parameter and
    four states are saved that differ only in Mix (0.25, 0.4, 0.55, 0.7). A restore that keeps
    the program keeps the patch, so:
      - while the tone plays, no block may be silent (the dry tone is always in the output);
      - a long effect's tail, after the input stops, rings on through restores as it does
        without them: no block silent that rang well above silence without restores (one
        allowed; a fading tail crosses into silence a little sooner or later as Mix moves) and
        at least a quarter of their RMS (Mix differs between the states, so the energy is
        compared loosely);
      - no restore tells the host that the plug-in's state changed (IComponentHandler2::setDirty,
        which the framework's hosting reports as a change of non-parameter state);
      - every sample is finite;
      - the audio thread keeps pace with real time, unless checkPace is off.

    Prints a line for each phase, one for each failed condition and a summary; returns 0 when
    everything held, 1 otherwise.
*/
struct LiveRestoreOptions
{
    double seconds = 3;         // how long the tone plays while states are restored
    int program = 12;           // played while restoring, its dry tone always heard
    int tailProgram = 28;       // a long tail, cut when a restore reloads the patch
    bool checkPace = true;      // off where real time cannot be reached (a sanitizer's build)
};

/// Runs the live restores on a freshly loaded instance, from the message thread; see above.
int runLiveRestore (juce::AudioPluginInstance& instance, const LiveRestoreOptions& options);

} // namespace vesper::host
