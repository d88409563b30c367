/*
 * Installs the page-side bridge and turns the texts the page posts into calls of bound native
 * functions, sending each result back by evaluating a settle script in the page. The constructor
 * creates the backend view before adding the bridge as an init script, and bind stores the
 * function, then both adds and runs its binding script. BackendHost forwards backend callbacks
 * into the view's options and state. A reply goes out only while the view is alive, its browser
 * has not failed, and the call carried an integer id.
 */
#include "WebView.h"
#include "json.h"

#include <exception>

namespace vesper::ui
{

namespace
{
    // Set up before every page: a call of a bound function posts {fn, args, id} and returns a
    // promise that the native side settles with createCallResultScript.
    constexpr const char* bridgeScript = R"((function() {
  if (window.__vesperBridge)
    return;

  const pending = new Map();
  let nextCallID = 1;

  window.__vesperBridge = {
    call (fn, args) {
      const id = nextCallID++;
      return new Promise ((resolve, reject) => {
        pending.set (id, { resolve, reject });
        window.webkit.messageHandlers.vesper.postMessage (JSON.stringify ({ fn, args, id }));
      });
    },
    settle (id, succeeded, result) {
      const call = pending.get (id);
      if (! call)
        return;
      pending.delete (id);
      if (succeeded)
        call.resolve (result);
      else
        call.reject (new Error (result));
    }
  };
})();
)";

    // The JSON-quoted name serves both as the window property key and as the fn string that the
    // bridge posts back, so a name with quotes or backslashes cannot break the script.
    std::string createBindingScript (const std::string& functionName)
    {
        auto quotedName = json::getEscapedQuotedString (functionName);
        return "window[" + quotedName + "] = function (...args) { return window.__vesperBridge.call ("
                 + quotedName + ", args); };\n";
    }
}

//==============================================================================
struct WebView::BackendHost  : public Backend::Host
{
    explicit BackendHost (WebView& v) : view (v) {}

    std::optional<Resource> fetchResource (std::string_view path) override
    {
        if (view.options.fetchResource)
            return view.options.fetchResource (path);

        return {};
    }

    void handlePageMessage (std::string_view message) override
    {
        view.handlePageMessage (message);
    }

    void handleWindowCreated (uint64_t newWindowID) override
    {
        view.windowID = newWindowID;

        if (view.options.onWindowCreated)
            view.options.onWindowCreated (newWindowID);
    }

    void handleFailure (std::string_view reason) override
    {
        // Only the first failure reaches onFailure; later reports are dropped.
        if (view.failed)
            return;

        view.failed = true;

        if (view.options.onFailure)
            view.options.onFailure (std::string (reason));
    }

    WebView& view;
};

//==============================================================================
WebView::WebView (Options o, std::unique_ptr<Backend> b)
    : options (std::move (o)), host (std::make_unique<BackendHost> (*this)), backend (std::move (b))
{
    backend->createView (*host, options);
    backend->addInitScript (bridgeScript);
}

WebView::~WebView()
{
    *alive = false;
    backend.reset();
}

void WebView::navigate (std::string_view url)
{
    // An empty URL loads homeURL, the root under which fetchResource serves "/".
    backend->navigate (url.empty() ? std::string (homeURL) : std::string (url));
}

void WebView::evaluateJavascript (const std::string& script, EvaluationCompletion completion)
{
    if (! completion)
    {
        backend->evaluate (script, {});
        return;
    }

    // A failed evaluation, or an undefined result (empty JSON), reaches the completion as a void
    // value.
    backend->evaluate (script, [completion = std::move (completion)] (const std::string& error, const std::string& resultJSON)
    {
        value::Value result;

        if (error.empty() && ! resultJSON.empty())
        {
            try
            {
                result = json::parse (resultJSON);
            }
            catch (const std::exception&)
            {
                // A result that is not JSON reads as no result.
            }
        }

        completion (error, result);
    });
}

void WebView::bind (const std::string& functionName, BoundFunction function)
{
    // Binding a name again replaces its function here, and each call adds one more init script for
    // later pages.
    boundFunctions[functionName] = std::move (function);

    // The init script covers pages loaded later; the current page gets the function at once.
    auto script = createBindingScript (functionName);
    backend->addInitScript (script);
    backend->evaluate (script, {});
}

std::string WebView::createCallResultScript (int64_t callID, bool succeeded, const value::ValueView& result)
{
    // The optional chaining makes the script do nothing on a page without the bridge; callID 7,
    // success and result 3 give "window.__vesperBridge?.settle (7, true, 3);".
    return "window.__vesperBridge?.settle (" + std::to_string (callID) + ", "
             + (succeeded ? "true" : "false") + ", " + json::toString (result) + ");";
}

void WebView::handlePageMessage (std::string_view message)
{
    // The page is outside input: anything that is not a well-formed call is dropped.
    value::Value call;

    try
    {
        call = json::parse (message);
    }
    catch (const std::exception&)
    {
        return;
    }

    if (! call.isObject())
        return;

    auto fn = call["fn"];
    auto args = call["args"];
    auto id = call["id"];

    if (! fn.isString() || ! args.isArray())
        return;

    // A call without an integer id still runs its function, but settle then sends nothing back.
    auto callID = id.isInt() ? std::optional<int64_t> (id.getWithDefault<int64_t> (0)) : std::nullopt;

    // A bound function may destroy this view (an editor closed by a page message): then no reply.
    auto settle = [this, callID, stillAlive = std::weak_ptr<bool> (alive)] (bool succeeded, const value::ValueView& result)
    {
        // The lock fails once the view is destroyed, and *a is false while its destructor runs.
        if (auto a = stillAlive.lock(); a != nullptr && *a && callID && ! failed)
            backend->evaluate (createCallResultScript (*callID, succeeded, result), {});
    };

    auto found = boundFunctions.find (fn.getString());

    if (found == boundFunctions.end())
    {
        // An unknown name rejects the page's promise with this text, provided the call has an id.
        settle (false, value::Value ("No such native function"));
        return;
    }

    // Copied, so that a function that rebinds itself while it runs stays alive.
    auto function = found->second;

    try
    {
        auto result = function (args);
        settle (true, result);
    }
    catch (const std::exception& e)
    {
        settle (false, value::Value (std::string (e.what())));
    }
}

} // namespace vesper::ui
