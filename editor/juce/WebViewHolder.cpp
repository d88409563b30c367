#include "WebViewHolder.h"

namespace vesper::ui
{

WebViewHolder::WebViewHolder()
{
    setOpaque (true);
}

WebViewHolder::~WebViewHolder()
{
    releaseEmbedded();
}

void WebViewHolder::releaseEmbedded()
{
    if (embedded == nullptr)
        return;

    // Hands the helper's window back before this component's own window goes; from then on the
    // embedding component hears nothing more of that window.
    embedded->removeClient();
    removeChildComponent (embedded.get());

    // The embedding component posts a call to the message thread that refers to itself for each
    // resize of the embedded window, and may have some still queued: it is deleted after them.
    std::shared_ptr<juce::XEmbedComponent> last (std::move (embedded));
    juce::MessageManager::callAsync ([last] {});
}

void WebViewHolder::setWindowID (uint64_t windowID)
{
    if (windowID == 0 || embedded != nullptr || failureMessage.isNotEmpty())
        return;

    // The page takes no keyboard focus from the host, and the host decides the size.
    embedded = std::make_unique<juce::XEmbedComponent> (static_cast<unsigned long> (windowID), false, false);
    addAndMakeVisible (*embedded);
    resized();
}

void WebViewHolder::showFailure (const juce::String& reason)
{
    releaseEmbedded();

    failureMessage = "The editor page cannot be shown: " + reason + ".";
    repaint();
}

void WebViewHolder::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (failureMessage.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (15.0f);
        g.drawFittedText (failureMessage, getLocalBounds().reduced (16), juce::Justification::centred, 4);
    }
}

void WebViewHolder::resized()
{
    if (embedded != nullptr)
    {
        embedded->setBounds (getLocalBounds());
        embedded->updateEmbeddedBounds();
    }
}

} // namespace vesper::ui
