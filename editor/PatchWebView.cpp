#include "PatchWebView.h"
#include "PatchWebViewResources.h"
#include "ConsoleWriter.h"
#include "EditorViewSize.h"

#include <patch/Patch.h>
#include <patch/PatchRenderer.h>
#include <vesper/json.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

namespace vesper
{

namespace
{
    // A member of a message that is a text, or an empty text.
    std::string_view getTextMember (const value::ValueView& message, std::string_view name)
    {
        if (message.isObject() && message.hasObjectMember (name) && message[name].isString())
            return message[name].getString();

        return {};
    }
}

bool isPageMissing (const PatchManifest& manifest)
{
    return ! manifest.views.empty() && manifest.findDefaultView() == nullptr;
}

uint32_t getPageBackgroundColour (const PatchManifest& manifest)
{
    if (const auto* view = manifest.findDefaultView())
        if (view->view.isObject() && view->view.hasObjectMember ("background") && view->view["background"].isString())
            if (auto colour = parseBackgroundColour (view->view["background"].getString()))
                return *colour | 0xff000000u;

    return 0xff000000u;
}

PatchWebView::PatchWebView (Patch& p, const PatchManifest::View& view,
                            std::unique_ptr<ui::WebView::Backend> backend, WindowCallbacks callbacks)
    : PatchView (p, view)
{
    ui::WebView::Options options;
    options.visible = true;
    options.enableDebugMode = false;
    // The helper's window cannot show the editor's own background through the page, as a view
    // inside the editor's window could: the view takes the editor's colour instead (the
    // default view's "background", else black), so the window goes from dark to the panel
    // without a light frame in between. Nothing lies beneath it, so the colour is opaque.
    options.transparentBackground = false;
    // A restore or a prepareToPlay on another host thread may be replacing the renderer and
    // the manifest meanwhile; the colour is read under their lock, and nothing waits for the
    // message thread while it is held.
    options.backgroundColour = [this]
    {
        std::scoped_lock lock (patch->getLifeCycleLock());
        return getPageBackgroundColour (patch->getCurrentManifest());
    }();
    options.fetchResource = [this] (std::string_view path) { return fetchResource (path); };
    options.onWindowCreated = std::move (callbacks.onWindowCreated);
    options.onFailure = std::move (callbacks.onFailure);

    webView = std::make_unique<ui::WebView> (std::move (options), std::move (backend));
    webView->bind (sendMessageFunctionName, [this] (const value::ValueView& arguments) { return handlePageCall (arguments); });
    webView->navigate ({});
}

PatchWebView::~PatchWebView()
{
    // No browser callback may reach this view once its own fields start to go.
    webView.reset();
}

void PatchWebView::sendMessage (const value::ValueView& message)
{
    const auto type = getTextMember (message, "type");

    if (std::find (listenerReplyTypes.begin(), listenerReplyTypes.end(), type) == listenerReplyTypes.end())
        otherMessageWaiting = true;

    waitingMessages.push_back (json::toString (message, true));

    deliverDueMessages();
}

void PatchWebView::setDeliveryInterval (std::chrono::milliseconds interval)
{
    deliveryInterval = interval;
    deliverWaitingMessages();
}

void PatchWebView::setListenerDataInterval (std::chrono::milliseconds interval)
{
    listenerDataInterval = interval;
    deliverWaitingMessages();
}

void PatchWebView::deliverDueMessages()
{
    if (waitingMessages.empty())
        return;

    const auto interval = otherMessageWaiting ? deliveryInterval : std::max (deliveryInterval, listenerDataInterval);

    if (! lastDelivery || std::chrono::steady_clock::now() - *lastDelivery >= interval)
        deliverWaitingMessages();
}

void PatchWebView::deliverWaitingMessages()
{
    if (waitingMessages.empty())
        return;

    lastDelivery = std::chrono::steady_clock::now();
    otherMessageWaiting = false;
    webView->evaluateJavascript (createDeliverMessagesScript (std::exchange (waitingMessages, {})));
}

void PatchWebView::noteEndpointListener (const value::ValueView& message)
{
    const auto type = getTextMember (message, "type");
    const auto replyType = std::string (getTextMember (message, "replyType"));

    if (replyType.empty())
        return;

    auto known = std::find (listenerReplyTypes.begin(), listenerReplyTypes.end(), replyType);

    if (type == "add_endpoint_listener" && known == listenerReplyTypes.end())
        listenerReplyTypes.push_back (replyType);
    else if (type == "remove_endpoint_listener" && known != listenerReplyTypes.end())
        listenerReplyTypes.erase (known);
}

void PatchWebView::setStatusMessage (const std::string& text)
{
    deliverWaitingMessages();
    webView->evaluateJavascript (createSetStatusMessageScript (text));
}

void PatchWebView::reloadPage()
{
    deliverWaitingMessages();

    // The old page keeps its title until the new one replaces it, which may take a while: the
    // title says "ready" no longer from the moment the reload is asked for.
    webView->evaluateJavascript ("document.title = \"\"; document.location.reload()");
}

std::optional<ui::WebView::Resource> PatchWebView::fetchResource (std::string_view path)
{
    // A load on another thread must not replace the manifest while the page reads it.
    std::scoped_lock lock (patch->getLifeCycleLock());
    const auto& manifest = patch->getCurrentManifest();

    PatchPageSource source;
    source.extraSetupCode = extraSetupCode;
    source.getMIMETypeOverride = getMIMETypeOverride;
    source.getManifestJSON = [&manifest] { return json::toString (manifest.manifest, true); };

    source.getViewJSON = [&manifest]
    {
        if (auto* view = manifest.findDefaultView())
            return json::toString (view->view, true);

        return std::string ("{}");
    };

    source.readResource = [&manifest] (std::string_view relativePath) { return readJavascriptResource (relativePath, &manifest); };

    return getPatchPageResource (path, source);
}

value::Value PatchWebView::handlePageCall (const value::ValueView& arguments)
{
    if (arguments.size() == 0)
        return {};

    try
    {
        noteEndpointListener (arguments[0]);
        patch->handleClientMessage (*this, arguments[0]);
    }
    catch (const std::exception& e)
    {
        // Written where hosts log it, through the shared writer's thread: a host may leave its
        // standard output unread, and the message thread must not stall on it. Told to the
        // page too, which may show it or log it (a connection hands it to its listeners of "error").
        ConsoleWriter::getShared().writeLine (messageErrorPrefix + std::string (e.what()), false);
        sendMessage (value::createObject ({}, "type", "error", "message", std::string (e.what())));
    }

    return {};
}

} // namespace vesper
