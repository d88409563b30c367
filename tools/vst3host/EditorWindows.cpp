/*
 * Shows a plug-in editor in a host-owned window, and reports the page ready once a native window
 * titled "ready" sits inside the editor's peer.
 */
#include "EditorWindows.h"
#include "ScreenAccess.h"

namespace vesper::host
{

std::unique_ptr<juce::DocumentWindow> showEditorInWindow (juce::AudioProcessorEditor& editor, const juce::String& title, int top)
{
    auto window = std::make_unique<juce::DocumentWindow> (title, juce::Colours::black, 0);
    window->setUsingNativeTitleBar (true);
    // Non-owned, so destroying the window leaves the editor alive; true sizes the window to fit
    // the editor.
    window->setContentNonOwned (&editor, true);
    window->setTopLeftPosition (40, top);
    window->setVisible (true);
    return window;
}

bool isPageReady (const juce::AudioProcessorEditor& editor)
{
    auto* peer = editor.getPeer();
    // With no peer the editor is not on screen, so the page counts as not ready.
    return peer != nullptr && screen::hasWindowTitledInside (reinterpret_cast<uintptr_t> (peer->getNativeHandle()), "ready");
}

} // namespace vesper::host
