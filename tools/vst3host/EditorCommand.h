#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <vector>

namespace vesper::host
{

/*
    The editor command: opens the plug-in's editor in a window as a host does, lets the page
    load, then runs steps that act as a user and a host would, and closes the window again.
    With more than one instance (--editors N), each opens its editor in a window of its own,
    one below the other, and the steps act on the first until an editor step picks another.

    Steps (positions are in pixels from the editor's top left corner):

        wait:MS                 runs the message loop for a while
        click:X,Y               moves the pointer there and clicks the first button
        drag:X,Y,DX,DY          presses there, moves by DX,DY in small steps, releases
        set:PARAM=VALUE         a host-side change of a parameter (normalised value)
        show:PARAM              prints "value PARAM: <normalised> <text>"
        probe:NAME[:X,Y,W,H]    prints what the screen shows in the editor (or a part of it):
                                "probe NAME: lit=<percent of pixels that are not black>
                                mean=<mean brightness, 0-255> pixels=<pixels that are not
                                black> changed=<pixels that differ
                                from the last probe of that name>"
        shot:FILE               writes what the screen shows in the editor to a PNG file
        audio:tone|silence|off  plays a 440 Hz tone at -6 dB, or silence, through the instance
                                in real time on a thread of its own, or stops playing
        restore[:FILE]          saves the instance's state, moves Mix by 0.4 through the host
                                parameter, waits until the plug-in holds the change, then hands
                                the saved state back (as an undo does) and waits until the host
                                hears Mix take its saved value again; then lets through what the
                                plug-in posted to the message thread, holds that thread for 1.5 s
                                (as a busy host would), prints "editor: held, page ready" or
                                "... not ready", probes the whole editor as "status" and writes
                                it to FILE if given
        reload[:FILE]           prepares the instance at another sample rate (48000 Hz, or 44100
                                Hz when at 48000), as a host does, which makes the plug-in load
                                its patch anew and reload its page (a tone playing stops for it
                                and plays on at the new rate); prints "editor: prepared at R Hz",
                                then holds and probes as restore does, so that the page can be
                                seen before it reloads
        damaged[:FILE]          hands the instance a chunk that cannot be read, as a host hands
                                back one damaged in its project (text with no NUL, through the
                                framework's hosting format, different at each step); prints
                                "editor: handed back N unreadable bytes", then holds and probes
                                as restore does
        size                    prints "editor: size W x H"
        resize:W,H              resizes the editor as a host does when the user drags its window
        page:SECONDS            waits until the panel is painted (the window dark but not black,
                                and still): prints "editor: page shown", or "editor: no page
                                after S s"
        ready:SECONDS           waits until the page says that it takes input (its window,
                                inside the editor's, is titled "ready": the panel has drawn
                                with the plug-in's values; a reload or a status text clears
                                it): prints "editor: page ready", or "editor: no ready page
                                after S s"
        editor:K                the steps after it act on the K-th editor (from 1)
        cpu:SECONDS             runs the message loop for that long and prints the processor
                                time that the web-view helpers and the processes they started
                                took meanwhile: "editor: helper cpu P % of a core over S s"
                                (P with two decimals), after a line "cpu NAME: P %" for each
                                process

    After each opening it prints the number of web-view helpers that this process started
    ("editor: helper processes N, zombies Z"), and after each closing the helpers and windows
    left behind ("editor: closed, helper processes N, zombies Z, helper windows H, all windows
    W": H counts the windows of the helpers and of the processes they started, W every window
    on the screen).
*/
struct EditorOptions
{
    double seconds = 1;
    int repeat = 1;
    int editors = 1;
    std::vector<std::string> steps;
};

/// The most instances whose editors the command opens at once.
static constexpr int maxEditors = 4;

/// Finds an instance's parameter by name or ID; throws when it has none of that name.
using FindParameter = std::function<juce::AudioProcessorParameter& (juce::AudioPluginInstance&, const std::string&)>;

/// Throws std::invalid_argument with a fixed message when a step is not one of the known forms.
void checkEditorStep (const std::string& step);

/// Opens, drives and closes the instances' editors (repeat times); returns the process's exit code.
int runEditor (const std::vector<juce::AudioPluginInstance*>& instances, const EditorOptions& options,
               const FindParameter& findParameter);

} // namespace vesper::host
