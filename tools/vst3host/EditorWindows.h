#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vesper::host
{

/// Shows a plug-in's editor in a window of the host's own whose top edge is at the given
/// height, clear of the top left corner where other windows of a test run may be; the editor
/// stays the caller's. Message thread.
std::unique_ptr<juce::DocumentWindow> showEditorInWindow (juce::AudioProcessorEditor& editor, const juce::String& title, int top = 480);

/// True while the page's window, inside the editor's, is titled "ready". Message thread.
bool isPageReady (const juce::AudioProcessorEditor& editor);

} // namespace vesper::host
