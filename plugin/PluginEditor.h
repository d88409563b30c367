#pragma once

#include "JUCEPluginBase.h"

#include <DisplayScaleBroadcaster.h>
#include <PatchWebView.h>
#include <WebViewHelper.h>
#include <juce/WebViewHolder.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace vesper::plugin
{

/*
    The plug-in's window: the patch's page in a web view that runs in the helper program,
    embedded in the editor. The window takes its size from the patch's default view times the
    user's display scale and copies two preferences into the patch's stored state so that the
    page can read them. Every 100 ms it has the process's display-scale broadcaster look for a
    new scale in the shared preferences (chosen on a page of any instance, in any process);
    every open window then takes the new size and has its page draw at the new scale. The same
    timer hands the page the server messages that came meanwhile, in one script.

    When the helper cannot start, or dies, or the plug-in was built without its page, the window
    shows a plain message in place of the page and the plug-in carries on. Message thread only.
*/
class PluginCore::Editor  : public juce::AudioProcessorEditor,
                            private juce::Timer
{
public:
    /// Opens the window over the processor's patch.
    explicit Editor (PluginCore& owner);
    /// Stops the processor reaching this window, then closes the page and its helper.
    ~Editor() override;

    /// Registers the page with the patch again if needed, copies the preferences into the
    /// stored state, resizes the window, and reloads the page when asked.
    void onPatchChanged (bool reloadPage);

    /// Shows a status text on the page in place of its view.
    void showStatusMessage (const std::string& text);

    /// Returns a view holding only the window's "width" and "height": the patch's default
    /// view (500 x 400 where it gives none) times the "uiScale" preference.
    static PatchManifest::View derivePatchViewSize (const PluginCore& owner);

    /// The page's view of the patch.
    PatchWebView& getPatchWebView() noexcept                   { return *patchWebView; }
    /// The component that shows the page, or the message in its place.
    ui::WebViewHolder& getWebViewHolder() noexcept             { return *webViewHolder; }

    /// Fills the window with its background colour.
    void paint (juce::Graphics&) override;
    /// Gives the page the whole window and remembers the size in the processor.
    void resized() override;
    /// Follows the page's size.
    void childBoundsChanged (juce::Component*) override;

private:
    PluginCore& owner;
    std::shared_ptr<ui::WebViewHelper> helper;
    std::unique_ptr<PatchWebView> patchWebView;
    std::unique_ptr<ui::WebViewHolder> webViewHolder;
    juce::LookAndFeel_V4 lookAndFeel;
    bool isResizing = false;

    DisplayScaleBroadcaster::Subscription displayScaleSubscription;

    void timerCallback() override;
    void applyDerivedSize();
    void followDisplayScale (const std::string& uiScaleText);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

} // namespace vesper::plugin
