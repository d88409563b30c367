#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace vesper::host
{

/*
    The exit-while-playing command: a host that ends its process with exit() while the instance
    plays and its controls move, as a session tool does at the end of its script, without
    deleting the instance or unloading the module first.

    The instance plays on an audio thread of its own, block after block with no pause between
    them, so that the plug-in's output events (its level meter's) are handed on as fast as its
    threads can take them. With withEditor, the editor's window opens first and the command
    waits until its page takes input (its window is titled "ready"). The host's main thread then
    moves Mix back and forth, one move every few blocks, running the message loop meanwhile as a
    host's UI thread idles (with an open editor, that loop serves the plug-in's message thread),
    and after enough moves prints "exit-while-playing: exiting with the instance playing" and
    calls exit (0) from there, with the audio thread in the middle of a block.

    Before the module is loaded, the command registers an exit handler of its own, which
    therefore runs after the plug-in's: it takes back the small blocks that the handlers before
    it freed and writes over them (AddressSanitizer, where built in, reports any use of those
    itself), then lets the audio thread play 32 blocks more (a quarter of a second at most).
    Whatever of the plug-in its threads still use after an exit handler destroyed it then fails
    at once rather than by chance.

    The process must end at once, with exit code 0 and nothing from a sanitizer. When the page
    never becomes ready, it prints why and returns 1 instead.
*/
struct ExitOptions
{
    bool withEditor = false;
};

/// Loads the module and returns an instance prepared for playback.
using LoadInstance = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

/// Loads and plays an instance, moves Mix and ends the process with exit(); see above.
int runExitWhilePlaying (const LoadInstance& load, const ExitOptions& options);

} // namespace vesper::host
