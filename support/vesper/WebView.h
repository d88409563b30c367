#pragma once

#include "value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/*
    A web view that shows a page served from memory and talks to it both ways.

    Every resource the page loads comes from the owner's fetchResource callback, under our own
    URL scheme (homeURL is the root). Native functions are bound into the page by name: a call
    from the page sends its arguments (as one array) to the native function, and the page gets a
    promise of the function's result. Scripts evaluated in the page report their result or error
    to a completion.

    The browser itself lives behind a Backend, so that the plug-in can run it in a helper
    process and tests can stand a fake in its place. A backend delivers the texts that the page
    posts through window.webkit.messageHandlers.vesper.postMessage to Host::handlePageMessage;
    everything else the page-side plumbing needs is set up here, by scripts added before the
    first page loads.

    Every function, and every callback, runs on the message thread.
*/
namespace vesper::ui
{

class WebView
{
public:
    /// A resource served to the page: its bytes and MIME type.
    struct Resource
    {
        std::string data;
        std::string mimeType;
    };

    /// Returns the resource for a path under the home URL ("/" for the home page), or nothing when missing.
    using FetchResource = std::function<std::optional<Resource> (std::string_view path)>;
    /// A native function bound into the page: gets the call's arguments as an array, returns its result.
    using BoundFunction = std::function<value::Value (const value::ValueView& arguments)>;
    /// Receives the error text of an evaluation (empty on success) and its result.
    using EvaluationCompletion = std::function<void (const std::string& error, const value::ValueView& result)>;

    /// The root of the URL scheme under which every resource is served.
    static constexpr const char* homeURL = "vesper://patch/";

    struct Options
    {
        /// False for a hidden view that has no window (it still loads pages and runs scripts).
        bool visible = true;
        /// Turns on the browser's developer tools.
        bool enableDebugMode = false;
        /// Lets the window's background show through where the page draws nothing.
        bool transparentBackground = false;
        /// The colour (0xAARRGGBB) that the view shows from the moment it appears until its page
        /// draws, and wherever the page draws nothing; it takes the place of transparentBackground.
        std::optional<uint32_t> backgroundColour;
        /// Serves every resource; a view without one serves nothing.
        FetchResource fetchResource;
        /// Called once the view's native window exists, with its X11 window id (visible views only).
        std::function<void (uint64_t windowID)> onWindowCreated;
        /// Called when the browser behind the view fails or dies; the view shows nothing after that.
        std::function<void (const std::string& reason)> onFailure;
    };

    //==============================================================================
    /// The browser behind a view; every call comes from the message thread.
    class Backend
    {
    public:
        /// What a backend calls back into, on the message thread.
        class Host
        {
        public:
            virtual ~Host() = default;
            /// Answers a resource request for a path under the home URL.
            virtual std::optional<Resource> fetchResource (std::string_view path) = 0;
            /// Receives a text posted by the page.
            virtual void handlePageMessage (std::string_view message) = 0;
            /// Reports the native window id of a visible view.
            virtual void handleWindowCreated (uint64_t windowID) = 0;
            /// Reports that the browser failed or died.
            virtual void handleFailure (std::string_view reason) = 0;
        };

        virtual ~Backend() = default;

        /// Creates the browser view; called once, before any other function.
        virtual void createView (Host& host, const Options& options) = 0;
        /// Adds a script that runs at the start of every page loaded from now on.
        virtual void addInitScript (const std::string& script) = 0;
        /// Loads a URL.
        virtual void navigate (const std::string& url) = 0;
        /// Runs a script in the current page; the completion gets an error text (empty on
        /// success) and the result as JSON text (empty when the result is undefined).
        virtual void evaluate (const std::string& script,
                               std::function<void (const std::string& error, const std::string& resultJSON)> completion) = 0;
    };

    //==============================================================================
    /// Creates the view over a backend.
    WebView (Options options, std::unique_ptr<Backend> backend);
    /// Destroys the browser view first; no callback is called after that.
    ~WebView();

    WebView (const WebView&) = delete;
    WebView& operator= (const WebView&) = delete;

    /// Loads a URL; an empty one loads the home page.
    void navigate (std::string_view url);
    /// Runs a script in the page; the optional completion gets the error text and the result.
    void evaluateJavascript (const std::string& script, EvaluationCompletion completion = {});
    /// Makes a global function of that name in the page (in this page and every later one).
    void bind (const std::string& functionName, BoundFunction function);
    /// Returns the X11 window id of a visible view, 0 until it exists.
    uint64_t getWindowID() const noexcept                       { return windowID; }
    /// True once the browser has failed or died.
    bool hasFailed() const noexcept                             { return failed; }

    /// Returns the script that hands a call's result back to the page (also used by tests).
    static std::string createCallResultScript (int64_t callID, bool succeeded, const value::ValueView& result);

private:
    struct BackendHost;

    Options options;
    std::unique_ptr<BackendHost> host;
    std::unique_ptr<Backend> backend;
    std::map<std::string, BoundFunction, std::less<>> boundFunctions;
    uint64_t windowID = 0;
    bool failed = false;

    // Lets code that calls out to the owner see whether the owner destroyed this view meanwhile.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    void handlePageMessage (std::string_view message);
};

} // namespace vesper::ui
