#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdint>
#include <memory>

namespace vesper::ui
{

/*
    The JUCE component that shows a web view running in the helper program: the helper's
    window is embedded by XEmbed once its id is known. When the view cannot be shown (the helper
    did not start or has died) a plain message takes its place, and the plug-in carries on.

    Compiled into the plug-in's own target, with JUCE; message thread only.
*/
class WebViewHolder  : public juce::Component
{
public:
    WebViewHolder();
    ~WebViewHolder() override;

    /// Embeds the helper's window for the view (WebView::Options::onWindowCreated).
    void setWindowID (uint64_t windowID);
    /// Shows a plain message in place of the page (WebView::Options::onFailure, or a failed start).
    void showFailure (const juce::String& reason);

    /// Returns the message shown in place of the page, empty while the page is shown.
    const juce::String& getFailureMessage() const noexcept      { return failureMessage; }
    /// True once the helper's window is embedded.
    bool isEmbedded() const noexcept                            { return embedded != nullptr; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void releaseEmbedded();

    std::unique_ptr<juce::XEmbedComponent> embedded;
    juce::String failureMessage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewHolder)
};

} // namespace vesper::ui
