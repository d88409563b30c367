#include "PluginEditor.h"

#include <EditorViewSize.h>
#include <patch/Preferences.h>

#include <algorithm>
#include <mutex>

namespace vesper::plugin
{

namespace
{
    namespace Preferences = Farhaven::Preferences;

    // The editor's timer: it looks for a new display scale, and hands the page the messages
    // gathered meanwhile (level reports come every 30 ms while audio plays).
    constexpr int timerInterval = 100;

    // The page follows only the output level, to light its two lamps from the loudest report
    // of each delivery: a few deliveries a second do. Each one costs the browser's processes a
    // round of inter-process work: with audio playing, every delivery a second adds about a
    // quarter of a percent of a core.
    constexpr int listenerDataInterval = 400;

    // Stands in for the browser when the helper cannot be started: the page's view still
    // belongs to the patch, and everything sent to it goes nowhere.
    struct InertBackend final  : public ui::WebView::Backend
    {
        void createView (Host&, const ui::WebView::Options&) override      {}
        void addInitScript (const std::string&) override                    {}
        void navigate (const std::string&) override                         {}
        void evaluate (const std::string&, std::function<void (const std::string&, const std::string&)>) override {}
    };

    std::unique_ptr<ui::WebView::Backend> startBackend (const Patch& patch, std::shared_ptr<ui::WebViewHelper>& helper, std::string& failure)
    {
        // A plug-in built without its panel (VESPER_WITHOUT_PANEL) says so; no helper is started.
        const bool pageMissing = [&]
        {
            std::scoped_lock lock (patch.getLifeCycleLock());
            return isPageMissing (patch.getCurrentManifest());
        }();

        if (pageMissing)
        {
            failure = "this build of the plug-in has no panel (it was built without Node.js, with VESPER_WITHOUT_PANEL). "
                      "The plug-in works as usual, and the host's own controls reach its parameters";
            return std::make_unique<InertBackend>();
        }

        try
        {
            helper = ui::WebViewHelper::start (ui::WebViewHelper::getProgramPathBesideThisBinary(),
                                               [] (std::function<void()> call) { callOnMessageThread (std::move (call)); });
            return helper->createBackend();
        }
        catch (const std::exception& e)
        {
            helper.reset();
            failure = e.what();
            return std::make_unique<InertBackend>();
        }
    }

    // The default view's width, height and background, read while no load can replace the manifest.
    struct DefaultView
    {
        int64_t width = 0, height = 0;
        std::string background;
    };

    DefaultView readDefaultView (const Patch& patch)
    {
        std::scoped_lock lock (patch.getLifeCycleLock());
        DefaultView result;

        if (const auto* view = patch.getCurrentManifest().findDefaultView())
        {
            result.width = view->getWidth();
            result.height = view->getHeight();

            if (view->view.hasObjectMember ("background") && view->view["background"].isString())
                result.background = std::string (view->view["background"].getString());
        }

        return result;
    }
}

//==============================================================================
PatchManifest::View PluginCore::Editor::derivePatchViewSize (const PluginCore& owner)
{
    const auto view = readDefaultView (*owner.patch);
    const auto size = deriveEditorViewSize (view.width, view.height, Preferences::getPreference ("uiScale", "1"));

    PatchManifest::View derived;
    derived.view = value::createObject ("");
    derived.view.addMember ("width", size.width);
    derived.view.addMember ("height", size.height);
    return derived;
}

PluginCore::Editor::Editor (PluginCore& o)
    : juce::AudioProcessorEditor (o), owner (o)
{
    const auto derived = derivePatchViewSize (owner);

    std::string failure;
    auto backend = startBackend (*owner.patch, helper, failure);

    // The holder exists before the browser can report anything: its reports arrive later, on
    // the message thread, but the callbacks may not find it missing.
    webViewHolder = std::make_unique<ui::WebViewHolder>();

    PatchWebView::WindowCallbacks callbacks;
    callbacks.onWindowCreated = [this] (uint64_t windowID) { webViewHolder->setWindowID (windowID); };
    callbacks.onFailure = [this] (const std::string& reason) { webViewHolder->showFailure (reason); };

    patchWebView = std::make_unique<PatchWebView> (*owner.patch, derived, std::move (backend), std::move (callbacks));
    patchWebView->setDeliveryInterval (std::chrono::milliseconds (timerInterval));
    patchWebView->setListenerDataInterval (std::chrono::milliseconds (listenerDataInterval));
    webViewHolder->setSize (static_cast<int> (patchWebView->width), static_cast<int> (patchWebView->height));

    if (! failure.empty())
        webViewHolder->showFailure (failure);

    setResizeLimits (250, 160, 32768, 32768);
    displayScaleSubscription = DisplayScaleBroadcaster::getInstance().subscribe ([this] (const std::string& uiScale) { followDisplayScale (uiScale); });
    startTimer (timerInterval);

    lookAndFeel.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    lookAndFeel.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);

    if (auto colour = parseBackgroundColour (readDefaultView (*owner.patch).background))
        lookAndFeel.setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (*colour));

    setLookAndFeel (&lookAndFeel);
    onPatchChanged (false);
    showStatusMessage (owner.getStatus().first);

    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);
}

PluginCore::Editor::~Editor()
{
    // The processor must not reach this window while it is being taken apart.
    owner.editorBeingDeleted (this);
    displayScaleSubscription = {};

    setLookAndFeel (nullptr);
    webViewHolder.reset();
    patchWebView.reset();
    stopTimer();
}

//==============================================================================
void PluginCore::Editor::onPatchChanged (bool reloadPage)
{
    {
        // The patch's views and stored values change under its life-cycle lock, which a restore
        // on a host thread holds while it replaces them. These copies of the preferences are the
        // editor's, not the user's edits: they do not mark the host's project as changed.
        std::scoped_lock lock (owner.patch->getLifeCycleLock());
        const QuietChanges quiet (owner);
        auto& views = owner.patch->views;

        if (std::find (views.begin(), views.end(), patchWebView.get()) == views.end())
            views.push_back (patchWebView.get());

        owner.patch->setStoredStateValue ("purpleKnobsEnabled", value::createString (Preferences::getPreference ("purpleKnobsEnabled", "false")));
        owner.patch->setStoredStateValue ("uiScale", value::createString (Preferences::getPreference ("uiScale", "1")));
    }

    applyDerivedSize();

    // The host may resize a resizable window; the page has no corner resizer of its own.
    setResizable (patchWebView->resizable, false);

    webViewHolder->setVisible (true);
    addAndMakeVisible (*webViewHolder);
    childBoundsChanged (webViewHolder.get());

    if (reloadPage)
    {
        patchWebView->reloadPage();
        applyDerivedSize();
        childBoundsChanged (webViewHolder.get());
    }
}

void PluginCore::Editor::applyDerivedSize()
{
    // The same rule as a view made from the manifest: sizes outside 50..10,000 fall back.
    auto sizeOrDefault = [] (uint32_t size, uint32_t fallback) { return size >= 50 && size <= 10000 ? size : fallback; };

    const auto derived = derivePatchViewSize (owner);
    patchWebView->width = sizeOrDefault (derived.getWidth(), PatchView::defaultWidth);
    patchWebView->height = sizeOrDefault (derived.getHeight(), PatchView::defaultHeight);
    patchWebView->resizable = derived.isResizable();

    webViewHolder->setSize (static_cast<int> (patchWebView->width), static_cast<int> (patchWebView->height));
}

void PluginCore::Editor::showStatusMessage (const std::string& text)
{
    patchWebView->setStatusMessage (text);
}

void PluginCore::Editor::timerCallback()
{
    // A tick runs in the host's event loop like every other call the plug-in has the message
    // thread make; one that throws is reported, and the timer goes on ticking.
    runInsideHostsLoop ([this]
    {
        patchWebView->deliverDueMessages();
        DisplayScaleBroadcaster::getInstance().check();
    });
}

void PluginCore::Editor::followDisplayScale (const std::string& uiScaleText)
{
    // The window takes the size for the stored scale, and the page, which may be the one that
    // chose it or any other, is told the scale as if it had asked for it.
    onPatchChanged (false);
    owner.patch->sendMessageToView (*patchWebView, "preference_value", value::createObject ({}, "key", "uiScale", "value", uiScaleText));
}

//==============================================================================
void PluginCore::Editor::paint (juce::Graphics& g)
{
    const auto id = juce::ResizableWindow::backgroundColourId;
    g.fillAll (getLookAndFeel().isColourSpecified (id) ? getLookAndFeel().findColour (id) : juce::Colours::black);
}

void PluginCore::Editor::resized()
{
    isResizing = true;

    if (webViewHolder != nullptr && webViewHolder->isVisible())
    {
        webViewHolder->setBounds (0, 0, getWidth(), getHeight());

        if (getWidth() > 0 && getHeight() > 0)
            owner.setSavedViewSize (webViewHolder->getWidth(), webViewHolder->getHeight());
    }

    isResizing = false;
}

void PluginCore::Editor::childBoundsChanged (juce::Component*)
{
    if (isResizing || webViewHolder == nullptr || ! webViewHolder->isVisible())
        return;

    setSize (std::max (50, webViewHolder->getWidth()), std::max (50, webViewHolder->getHeight()));
}

} // namespace vesper::plugin
