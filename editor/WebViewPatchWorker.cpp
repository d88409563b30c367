/*
 * Runs a patch's worker or source-transformer script in a hidden web view.
 * enableWebViewPatchWorker() installs a factory on the patch that builds a Worker for each
 * requested kind, and each Worker creates a WebView whose page and files come from
 * getWorkerContextResource(). That page is made from one of two templates by fillTemplate(): the
 * worker page hands the module a PatchConnection subclass, while the transformer page calls it
 * with no argument. Scripts reach back through functions bound on the view for console output,
 * server messages, errors and audio reads. The Worker's shared active flag gates the owner's
 * handlers, so nothing reaches an owner that has reinitialised or gone.
 */
#include "WebViewPatchWorker.h"
#include "ConsoleWriter.h"
#include "PatchWebView.h"
#include "PatchWebViewResources.h"
#include "SharedWebViewHelper.h"

#include <patch/AudioFileResources.h>
#include <vesper/json.h>
#include <vesper/messageloop.h>

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace vesper
{

namespace
{
    // Only this kind gets the transformer page; every other kind gets the worker page.
    constexpr std::string_view sourceTransformerKind = "sourceTransformer";

    // Both pages send a script's console output to _vesper_console_log, one call per argument,
    // with the levels log 0, info 1, warn 2, error 3 and debug 4.
    constexpr std::string_view consoleSetup = R"(
for (const [name, level] of [["log", 0], ["info", 1], ["warn", 2], ["error", 3], ["debug", 4]])
  window.console[name] = (...args) => { for (const arg of args) _vesper_console_log (arg, level); };
)";

    // Setting window.currentView lets sendMessage's script reach the connection with
    // deliverMessageFromServer. Any error while importing or running the module goes to
    // vesper_reportError.
    constexpr std::string_view workerPageTemplate = R"(
<!DOCTYPE html>
<html></html>
<script type="module">
import { PatchConnection } from "./vesper_api/vesper-patch-connection.js";

class WorkerPatchConnection extends PatchConnection
{
  constructor()
  {
    super();
    this.manifest = $MANIFEST$;
    window.currentView = this;
  }

  getResourceAddress (path)             { return path.startsWith ("/") ? path : "/" + path; }
  sendMessageToServer (message)         { vesper_sendMessageToServer (message); }
  async readResource (path)             { return fetch (path); }
  async readResourceAsAudioData (path)  { return _internalReadResourceAsAudioData (path); }
}
$CONSOLE_SETUP$
try
{
  const connection = new WorkerPatchConnection();
  const module = await import ($WORKER_MODULE$);
  await module.default (connection);
}
catch (e)
{
  window.vesper_reportError (e.toString());
}
</script>
)";

    // No connection or currentView is set up here, so delivered messages find nothing and are
    // skipped.
    constexpr std::string_view transformerPageTemplate = R"(
<!DOCTYPE html>
<html></html>
<script type="module">
$CONSOLE_SETUP$
try
{
  const module = await import ($WORKER_MODULE$);
  await module.default();
}
catch (e)
{
  window.vesper_reportError (e.toString());
}
</script>
)";

    // One pass over the template, so that text put in for one placeholder (the manifest comes
    // from a patch file) is never searched for another.
    std::string fillTemplate (std::string_view pageTemplate, std::string_view manifestJSON, std::string_view moduleJSON)
    {
        struct Placeholder { std::string_view name, replacement; };

        const std::array<Placeholder, 3> placeholders
        {{
            { "$MANIFEST$",       manifestJSON },
            { "$WORKER_MODULE$",  moduleJSON },
            { "$CONSOLE_SETUP$",  consoleSetup }
        }};

        std::string page;

        // At each position the placeholders are tried in turn. A match appends its replacement and
        // skips the name: "$MANIFEST$" advances i by 10, so a manifest that contains
        // "$WORKER_MODULE$" is copied as it stands.
        for (size_t i = 0; i < pageTemplate.size();)
        {
            bool replaced = false;

            for (auto& p : placeholders)
            {
                if (pageTemplate.substr (i, p.name.size()) == p.name)
                {
                    page += p.replacement;
                    i += p.name.size();
                    replaced = true;
                    break;
                }
            }

            if (! replaced)
                page += pageTemplate[i++];
        }

        return page;
    }

    //==============================================================================
    // The bound functions' view of the console: content as text (JSON for anything but a
    // string), debug output to the error stream, everything else to the output stream.
    void writeConsoleOutput (ConsoleWriter& console, const value::ValueView& arguments)
    {
        // A call with no arguments writes nothing.
        if (arguments.size() == 0)
            return;

        auto content = arguments[0];
        auto text = content.isString() ? std::string (content.getString()) : json::toString (content);

        // The level defaults to 1. Only an explicit 4 (debug) goes to the error stream, so ("x",
        // 4) goes there while ("x") and ("x", 3) go to the output stream.
        int64_t level = 1;

        if (arguments.size() > 1 && (arguments[1].isInt() || arguments[1].isFloat()))
            level = arguments[1].getWithDefault<int64_t> (1);

        console.writeLine (std::move (text), arguments.size() > 1 && level == 4);
    }

    //==============================================================================
    class Worker  : public Patch::WorkerContext
    {
    public:
        Worker (Patch& p, std::string type, WorkerBackendFactory factory)
            : patch (p), workerType (std::move (type)), createBackend (std::move (factory))
        {
        }

        ~Worker() override
        {
            *active = false;
            // Old callbacks are switched off before the view is handed over for deletion.
            deleteWebViewLater();
        }

        void initialise (std::function<void (const value::ValueView&)> handleMessageFromWorker,
                         std::function<void (const std::string&)> handleWorkerError) override
        {
            // initialise may run more than once. The old view is deferred, its flag is cleared and
            // a new flag is made, so callbacks captured for the old view stay silent while the new
            // view's work.
            deleteWebViewLater();
            *active = false;
            active = std::make_shared<std::atomic<bool>> (true);

            ui::WebView::Options options;
            options.visible = false;
            options.enableDebugMode = true;

            // The manifest is read under the patch's life-cycle lock; the kind is captured by
            // copy.
            options.fetchResource = [&owner = patch, type = workerType, isActive = active] (std::string_view path)
                                        -> std::optional<ui::WebView::Resource>
            {
                if (! *isActive)
                    return {};

                std::scoped_lock lock (owner.getLifeCycleLock());
                return getWorkerContextResource (type, owner.getCurrentManifest(), path);
            };

            options.onFailure = [handleWorkerError, isActive = active] (const std::string& reason)
            {
                if (*isActive)
                    handleWorkerError (reason);
            };

            std::unique_ptr<ui::WebView::Backend> backend;

            try
            {
                // A supplied factory wins. Otherwise the process-wide shared helper is used, and
                // is started if none is running.
                backend = createBackend ? createBackend() : ui::getSharedWebViewHelper()->createBackend();
            }
            catch (const std::exception& e)
            {
                // On failure webView stays null, so sendMessage does nothing until the next
                // initialise.
                handleWorkerError (e.what());
                return;
            }

            webView = std::make_shared<ui::WebView> (std::move (options), std::move (backend));
            // Bound before navigation, so the page's script can call them as soon as it runs.
            bindFunctions (std::move (handleMessageFromWorker), std::move (handleWorkerError));
            webView->navigate ({});
        }

        void sendMessage (const std::string& messageJSON, std::function<void (const std::string&)> handleError) override
        {
            if (webView == nullptr)
                return;

            // The message JSON is inserted into the script as it is. The ?. skips delivery when
            // the page has no currentView, as on the transformer page.
            webView->evaluateJavascript ("window.currentView?.deliverMessageFromServer (" + messageJSON + ");",
                                         [handleError = std::move (handleError), isActive = active]
                                         (const std::string& error, const value::ValueView&)
            {
                // Only a non-empty error is reported, and only while this context is active.
                if (*isActive && ! error.empty() && handleError)
                    handleError (error);
            });
        }

    private:
        Patch& patch;
        std::string workerType;
        WorkerBackendFactory createBackend;
        std::shared_ptr<ui::WebView> webView;

        // Cleared when this context goes: calls that the browser had already queued for the
        // message thread may still reach the view before its deferred deletion, and must not
        // reach the owner's handlers, which belong to an owner that is gone too.
        std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>> (true);

        void bindFunctions (std::function<void (const value::ValueView&)> handleMessageFromWorker,
                            std::function<void (const std::string&)> handleWorkerError)
        {
            // Console output is not gated by the active flag.
            webView->bind ("_vesper_console_log", [] (const value::ValueView& arguments)
            {
                writeConsoleOutput (ConsoleWriter::getShared(), arguments);
                return value::Value();
            });

            webView->bind (PatchWebView::sendMessageFunctionName,
                           [handleMessageFromWorker, isActive = active] (const value::ValueView& arguments)
            {
                if (arguments.size() == 0 || ! *isActive)
                    return value::Value();

                try
                {
                    handleMessageFromWorker (arguments[0]);
                }
                catch (const std::exception& e)
                {
                    // Reported as the editor page's are, and thrown on to reject the script's call.
                    ConsoleWriter::getShared().writeLine (PatchWebView::messageErrorPrefix + std::string (e.what()), false);
                    // The message handler's exception is rethrown after logging.
                    throw;
                }

                return value::Value();
            });

            webView->bind ("vesper_reportError", [handleWorkerError, isActive = active] (const value::ValueView& arguments)
            {
                if (arguments.size() != 0 && *isActive)
                    handleWorkerError (arguments[0].isString() ? std::string (arguments[0].getString()) : std::string());

                return value::Value();
            });

            webView->bind ("_internalReadResourceAsAudioData", [&owner = patch, isActive = active] (const value::ValueView& arguments)
            {
                // Needs a non-empty string path. An optional second argument is passed on as the
                // annotation.
                if (arguments.size() == 0 || ! *isActive || ! arguments[0].isString() || arguments[0].getString().empty())
                    return value::Value();

                try
                {
                    auto annotation = arguments.size() > 1 ? value::Value (arguments[1]) : value::Value();
                    std::scoped_lock lock (owner.getLifeCycleLock());
                    return readManifestResourceAsAudioData (owner.getCurrentManifest(), std::string (arguments[0].getString()),
                                                            annotation);
                }
                catch (...)
                {
                    // Any failure to read gives an empty value to the script.
                    return value::Value();
                }
            });
        }

        // The view may be running one of its own callbacks right now (a client message that
        // unloads the patch destroys this context), so it goes later, on the message thread.
        void deleteWebViewLater()
        {
            if (webView != nullptr)
                messageloop::postMessage ([view = std::move (webView)] {});

            webView.reset();
        }
    };
}

//==============================================================================
void enableWebViewPatchWorker (Patch& patch, WorkerBackendFactory createBackend)
{
    // The factory holds the patch by reference, and so does each Worker it makes.
    patch.createWorkerContext = [&patch, createBackend] (std::string kind) -> std::unique_ptr<Patch::WorkerContext>
    {
        return std::make_unique<Worker> (patch, std::move (kind), createBackend);
    };
}

std::string createWorkerContextPage (std::string_view workerType, const PatchManifest& manifest)
{
    const bool isTransformer = workerType == sourceTransformerKind;
    // The module path is made absolute: "worker.js" becomes "/worker.js". It is then quoted as a
    // JSON string and escaped for the script element.
    auto modulePath = isTransformer ? manifest.sourceTransformer : manifest.worker;

    if (! modulePath.starts_with ("/"))
        modulePath = "/" + modulePath;

    auto moduleJSON = escapeJSONForScriptElement (json::getEscapedQuotedString (modulePath));

    if (isTransformer)
        return fillTemplate (transformerPageTemplate, {}, moduleJSON);

    return fillTemplate (workerPageTemplate, escapeJSONForScriptElement (json::toString (manifest.manifest)), moduleJSON);
}

std::optional<ui::WebView::Resource> getWorkerContextResource (std::string_view workerType, const PatchManifest& manifest,
                                                               std::string_view path)
{
    if (path == "/")
        return ui::WebView::Resource { createWorkerContextPage (workerType, manifest), "text/html" };

    // Anything else goes through the editor page's own checks; the root (however written)
    // is only ever the page above.
    if (path.empty() || path.find_first_not_of ('/') == std::string_view::npos)
        return {};

    // Only readResource is filled in, because every path that would ask for the host page has been
    // answered or refused above.
    PatchPageSource source;
    source.readResource = [&manifest] (std::string_view relativePath) { return readJavascriptResource (relativePath, &manifest); };
    return getPatchPageResource (path, source);
}

} // namespace vesper
