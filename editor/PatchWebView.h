#pragma once

#include <patch/PatchView.h>
#include <vesper/WebView.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper
{

/*
    The view of a patch that the editor shows: a web view whose page comes from the patch.

    The root address serves the host page with the patch's manifest and default view put in;
    every other path under the web view's home URL is a file of the patch, or one of the
    built-in client scripts under "vesper_api/". The page sends client messages through its
    one bound function, vesper_sendMessageToServer, and gets server messages through
    window.vesper_deliverMessageFromServer and status texts through window.setStatusMessage.

    The browser itself is the backend given to the constructor (the helper program in the
    plug-in, a fake in tests). Everything runs on the message thread.
*/
class PatchWebView  : public PatchView
{
public:
    /// What the owner hears from the browser behind the view.
    struct WindowCallbacks
    {
        /// Called with the X11 window id of the page once it exists.
        std::function<void (uint64_t windowID)> onWindowCreated;
        /// Called when the browser fails or dies; the page shows nothing after that.
        std::function<void (const std::string& reason)> onFailure;
    };

    /// The name of the function through which the page sends client messages.
    static constexpr const char* sendMessageFunctionName = "vesper_sendMessageToServer";
    /// The title of the page's document while its panel has drawn with the patch's values and
    /// takes input; the browser's window carries the page's title, where a test host can look
    /// for it. A reload or a status text in place of the view takes it away at once.
    static constexpr const char* pageReadyTitle = "ready";
    /// The line that starts the report of a client message that the patch could not handle;
    /// the page gets the same text as a server message {"type": "error", "message": text}.
    static constexpr const char* messageErrorPrefix = "Error processing message from client: ";

    /// Registers a view of the patch, sized from the given view, and loads the host page in a
    /// browser made by the backend.
    PatchWebView (Patch& patch, const PatchManifest::View& view,
                  std::unique_ptr<ui::WebView::Backend> backend, WindowCallbacks callbacks = {});

    /// Destroys the browser first, then leaves the patch's view list.
    ~PatchWebView() override;

    /// Hands a server message to the page; a page without a receiver ignores it. With a
    /// delivery interval, a message that comes within the interval after the last delivery
    /// waits for the next one.
    void sendMessage (const value::ValueView& message) override;

    /// Gathers the server messages that come within this long after a delivery to the page, to
    /// go together in one script at the next delivery (deliverDueMessages, or a message that
    /// comes after the interval): level reports arrive some thirty times a second while audio
    /// plays, and each script costs the browser's processes a round of inter-process work,
    /// however little the page does with it. 0, the default, delivers every message at once.
    void setDeliveryInterval (std::chrono::milliseconds interval);

    /// Lets the data that the page asked to follow (the messages of its endpoint listeners:
    /// level reports, events, audio) wait this long after a delivery, where any other message
    /// waits only for the delivery interval and takes the waiting data along, in order. A page
    /// that only lights lamps from its levels needs a few deliveries a second, not ten. 0, the
    /// default, treats them as any other message.
    void setListenerDataInterval (std::chrono::milliseconds interval);

    /// Delivers the messages that are waiting, in the order they came, once their interval has
    /// passed since the last delivery; the owner's timer calls it.
    void deliverDueMessages();

    /// Shows a status text in place of the page's view (after any messages that are waiting).
    void setStatusMessage (const std::string& text);

    /// Reloads the page, which builds its connection and view anew (after any messages that are
    /// waiting); the page is no longer ready from then on.
    void reloadPage();

    /// Script text that the page runs before it creates its view.
    std::string extraSetupCode;
    /// When set and it gives a non-empty text, the MIME type for a file extension (without its dot).
    std::function<std::string (std::string_view extension)> getMIMETypeOverride;
    /// The browser showing the page.
    std::unique_ptr<ui::WebView> webView;

private:
    std::chrono::milliseconds deliveryInterval { 0 }, listenerDataInterval { 0 };
    std::optional<std::chrono::steady_clock::time_point> lastDelivery;
    std::vector<std::string> waitingMessages;
    /// True while a message other than listener data waits.
    bool otherMessageWaiting = false;
    /// The reply types of the page's endpoint listeners, as it asked for them.
    std::vector<std::string> listenerReplyTypes;

    void deliverWaitingMessages();
    void noteEndpointListener (const value::ValueView& message);
    std::optional<ui::WebView::Resource> fetchResource (std::string_view path);
    value::Value handlePageCall (const value::ValueView& arguments);
};

/// True when the manifest names pages for its views but the patch carries none of them, as a
/// plug-in built without its panel does: the editor then has nothing to show.
bool isPageMissing (const PatchManifest& manifest);

/// The colour (0xAARRGGBB, always opaque) that the editor's web view shows until the page draws:
/// the manifest's default view's "background" when it has one, else black.
uint32_t getPageBackgroundColour (const PatchManifest& manifest);

} // namespace vesper
