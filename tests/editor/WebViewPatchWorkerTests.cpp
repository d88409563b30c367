// The worker contexts that run a patch's scripts in hidden web views, over a fake browser: the
// generated pages, what they are served, the four bound functions and the deliveries. The
// same contexts in the real helper program are tested in WorkerScriptTests.cpp.

#include "FakeWebViewBackend.h"
#include "patch/ManifestFiles.h"

#include <ConsoleWriter.h>
#include <SharedWebViewHelper.h>
#include <WebViewPatchWorker.h>
#include <patch/Patch.h>
#include <vesper/json.h>
#include <vesper/messageloop_queue.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesper::test
{
namespace
{
    // Builds the manifest from the in-memory files and reloads it, so its fields are parsed from
    // the manifest text before any caller reads them.
    PatchManifest loadManifest (const InMemoryPatch& files)
    {
        auto manifest = files.createManifest();
        manifest.reload();
        return manifest;
    }

    // Every patch made here has the given manifest, a worker script with a default export, and an
    // empty script that the resource test expects never to be served.
    InMemoryPatch createFiles (const std::string& manifestJSON)
    {
        InMemoryPatch files;
        files.files->emplace ("patch.vesperpatch", manifestJSON);
        files.files->emplace ("scripts/worker.js", "export default function run (connection) {}");
        files.files->emplace ("scripts/empty.js", "");
        return files;
    }

    // A patch whose worker contexts make fake browsers: the test plays the page.
    struct FakeWorkerTest  : public ::testing::Test
    {
        // The manifest is loaded into the patch first. After that, each context the patch creates
        // calls the factory below, so records gains one record per view in creation order, and
        // records[0] belongs to the first context started.
        FakeWorkerTest()
        {
            patch.loadParams.manifest = loadManifest (files);

            enableWebViewPatchWorker (patch, [this]
            {
                records.push_back (std::make_unique<FakeWebViewBackend::Record>());
                return std::make_unique<FakeWebViewBackend> (*records.back());
            });
        }

        std::unique_ptr<Patch::WorkerContext> startContext (const std::string& kind)
        {
            // The first handler stores each message from the worker as JSON text, or throws when
            // throwFromHandler is set. The second handler collects script errors in the order they
            // arrive.
            auto context = patch.createWorkerContext (kind);
            context->initialise ([this] (const value::ValueView& m)
                                 {
                                     // The thrown text is what the page's pending call should be
                                     // rejected with, as checked in
                                     // BoundFunctionsPassMessagesAndErrorsOn.
                                     if (throwFromHandler)
                                         throw std::runtime_error ("This type is not an object");

                                     fromWorker.push_back (json::toString (m));
                                 },
                                 [this] (const std::string& e) { errors.push_back (e); });
            return context;
        }

        // Calls a bound function from the page, with the arguments as JSON array text.
        void callFromPage (FakeWebViewBackend::Record& record, std::string_view function, std::string_view argumentsJSON)
        {
            // The id is always 7, so every reply is expected as settle (7, ...). The argument text
            // is inserted as it stands, so the call only reaches the function when it is a JSON
            // array.
            record.host->handlePageMessage (R"({"fn": ")" + std::string (function) + R"(", "id": 7, "args": )"
                                              + std::string (argumentsJSON) + "}");
        }

        // Outlive the loop, whose pending calls may still hold views that write to them.
        std::vector<std::unique_ptr<FakeWebViewBackend::Record>> records;
        // Work that a view posts, such as its own destruction, waits here until a test runs the
        // loop with runPending.
        messageloop::ScopedQueueMessageLoop loop;
        // The transformer path starts with a slash and names no file in the patch. The tests only
        // check that the transformer page imports that path, not that the file is loaded.
        InMemoryPatch files = createFiles (R"({ "VesperVersion": 1, "ID": "com.example.w", "version": "1", "name": "W",
                                                "worker": "scripts/worker.js", "sourceTransformer": "/scripts/upper.js" })");
        Patch patch;
        std::vector<std::string> fromWorker, errors;
        // Off by default, so messages are stored until a test turns this on.
        bool throwFromHandler = false;
    };
}

// Any kind other than "sourceTransformer" gets the worker page. A relative module path gains a
// leading slash, and an absolute one is kept, so both "scripts/worker.js" and "/scripts/worker.js"
// become import ("/scripts/worker.js"). Only the worker page carries window.currentView and the
// manifest's JSON.
TEST (WorkerContextPage, EachKindGetsItsPageWithTheModulePathFromTheManifest)
{
    struct Case
    {
        const char* kind;
        const char* worker;
        const char* transformer;
        const char* expectedImport;
        bool isWorkerPage;
    };

    const Case cases[] =
    {
        { "patchWorker",        "scripts/worker.js",  "",              R"(import ("/scripts/worker.js"))",  true },
        { "patchWorker",        "/scripts/worker.js", "",              R"(import ("/scripts/worker.js"))",  true },
        { "anything else",      "w.js",               "t.js",          R"(import ("/w.js"))",               true },
        { "sourceTransformer",  "w.js",               "tools/t.js",    R"(import ("/tools/t.js"))",         false },
        { "sourceTransformer",  "w.js",               "/tools/t.js",   R"(import ("/tools/t.js"))",         false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.kind) + " " + c.worker + " " + c.transformer);

        auto files = createFiles (R"({ "VesperVersion": 1, "ID": "com.example.w", "version": "1", "name": "W", "worker": ")"
                                    + std::string (c.worker) + R"(", "sourceTransformer": ")" + c.transformer + R"(" })");
        auto page = createWorkerContextPage (c.kind, loadManifest (files));

        // The page opens with a newline, the doctype and an empty html element, and then the
        // module script that holds everything else.
        EXPECT_TRUE (page.starts_with ("\n<!DOCTYPE html>\n<html></html>\n<script type=\"module\">\n")) << page;
        EXPECT_NE (page.find (c.expectedImport), std::string::npos) << page;
        EXPECT_NE (page.find ("_vesper_console_log (arg, level)"), std::string::npos);
        EXPECT_NE (page.find ("window.vesper_reportError (e.toString())"), std::string::npos);
        // Comparing presence with isWorkerPage also requires these texts to be absent from the
        // transformer page.
        EXPECT_EQ (page.find ("window.currentView = this") != std::string::npos, c.isWorkerPage) << page;
        EXPECT_EQ (page.find (R"("name": "W")") != std::string::npos, c.isWorkerPage) << page;
    }
}

TEST (WorkerContextPage, ManifestTextCannotCloseTheScriptOrFillAnotherPlaceholder)
{
    auto files = createFiles (R"({ "VesperVersion": 1, "ID": "com.example.w", "version": "1", "worker": "w.js",
                                   "name": "</script><script>alert(1)</script> $WORKER_MODULE$" })");
    auto page = createWorkerContextPage ("patchWorker", loadManifest (files));

    EXPECT_EQ (page.find ("</script><script>"), std::string::npos) << page;
    EXPECT_NE (page.find (R"(\u003c/script> $WORKER_MODULE$)"), std::string::npos) << page;
    EXPECT_NE (page.find (R"(import ("/w.js"))"), std::string::npos) << page;
}

// "/" gives the generated page as text/html, a patch file is served by its path as JavaScript, and
// the client API scripts are served under /vesper_api/.
TEST (WorkerContextPage, ServesThePagePatchFilesAndClientScriptsButNothingOutside)
{
    auto files = createFiles (R"({ "VesperVersion": 1, "ID": "com.example.w", "version": "1", "name": "W", "worker": "scripts/worker.js" })");
    auto manifest = loadManifest (files);

    auto page = getWorkerContextResource ("patchWorker", manifest, "/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_EQ (page->data, createWorkerContextPage ("patchWorker", manifest));

    auto script = getWorkerContextResource ("patchWorker", manifest, "/scripts/worker.js");
    ASSERT_TRUE (script.has_value());
    EXPECT_EQ (script->mimeType, "application/javascript");
    EXPECT_EQ (script->data, "export default function run (connection) {}");

    auto connection = getWorkerContextResource ("patchWorker", manifest, "/vesper_api/vesper-patch-connection.js");
    ASSERT_TRUE (connection.has_value());
    EXPECT_NE (connection->data.find ("class PatchConnection"), std::string::npos);

    // None of these is served: an empty path, a bare double slash, a missing file, an empty file,
    // paths that climb out with "..", or a backslash used as a separator.
    for (auto path : { "", "//", "/missing.js", "/scripts/empty.js", "/../patch.vesperpatch", "/scripts/../../x.js",
                       "/scripts\\worker.js" })
        EXPECT_FALSE (getWorkerContextResource ("patchWorker", manifest, path).has_value()) << path;
}

// A transformer context gets a hidden view with debug mode on. That view navigates exactly once,
// to the home address, and binds each of the four functions with a window["name"] assignment in
// some init script.
TEST_F (FakeWorkerTest, AContextMakesAHiddenViewThatBindsFourFunctionsAndLoadsItsPage)
{
    auto context = startContext ("sourceTransformer");
    ASSERT_EQ (records.size(), 1u);
    auto& record = *records[0];

    EXPECT_FALSE (record.options.visible);
    EXPECT_TRUE (record.options.enableDebugMode);
    EXPECT_EQ (record.navigations, std::vector<std::string> { ui::WebView::homeURL });

    for (auto name : { "_vesper_console_log", "vesper_sendMessageToServer", "vesper_reportError", "_internalReadResourceAsAudioData" })
    {
        bool bound = false;

        // Every init script is searched, so the test does not depend on how the bindings are
        // grouped or ordered.
        for (auto& s : record.initScripts)
            bound = bound || s.find (std::string ("window[\"") + name + "\"]") != std::string::npos;

        EXPECT_TRUE (bound) << name;
    }

    // The page reached through the view's host is the transformer page, importing the manifest's
    // transformer path.
    auto page = record.host->fetchResource ("/");
    ASSERT_TRUE (page.has_value());
    EXPECT_NE (page->data.find (R"(import ("/scripts/upper.js"))"), std::string::npos);
}

// A message argument passes on as JSON text, and a call with no arguments passes nothing on. A
// text error passes on as it stands, a non-text error such as 42 passes on as an empty string, and
// an empty call passes nothing on, which leaves exactly two errors.
TEST_F (FakeWorkerTest, BoundFunctionsPassMessagesAndErrorsOn)
{
    auto context = startContext ("patchWorker");
    auto& record = *records[0];

    callFromPage (record, "vesper_sendMessageToServer", R"([{"type": "req_status"}])");
    callFromPage (record, "vesper_sendMessageToServer", "[]");
    EXPECT_EQ (fromWorker, std::vector<std::string> { R"({"type": "req_status"})" });

    callFromPage (record, "vesper_reportError", R"(["TypeError: x is undefined"])");
    callFromPage (record, "vesper_reportError", R"([42])");
    callFromPage (record, "vesper_reportError", "[]");
    EXPECT_EQ (errors, (std::vector<std::string> { "TypeError: x is undefined", "" }));

    // A message that the patch rejects rejects the script's call with the error's text.
    throwFromHandler = true;
    // Clearing the evaluations leaves the reply to the next call as the only one.
    record.evaluations.clear();
    callFromPage (record, "vesper_sendMessageToServer", R"([{"type": "req_param_value"}])");
    ASSERT_EQ (record.evaluations.size(), 1u);
    EXPECT_EQ (record.evaluations[0].script, R"(window.__vesperBridge?.settle (7, false, "This type is not an object");)");

    // Reading audio with no usable path gives nothing.
    record.evaluations.clear();
    // An empty path, a number and a missing file each settle call 7 as fulfilled with null rather
    // than rejecting it.
    callFromPage (record, "_internalReadResourceAsAudioData", R"([""])");
    callFromPage (record, "_internalReadResourceAsAudioData", R"([3])");
    callFromPage (record, "_internalReadResourceAsAudioData", R"(["missing.wav"])");
    ASSERT_EQ (record.evaluations.size(), 3u);

    for (auto& e : record.evaluations)
        EXPECT_EQ (e.script, "window.__vesperBridge?.settle (7, true, null);");
}

// Levels 0 and 3, a missing level, and the level given as the text "4" all go to standard output.
// Only the number 4 sends a line to standard error, and an empty call writes nothing. An object
// argument is printed as JSON.
TEST_F (FakeWorkerTest, ConsoleOutputGoesToTheOutputStreamAndDebugOutputToTheErrorStream)
{
    auto context = startContext ("patchWorker");
    auto& record = *records[0];

    // The shared writer outlives every test: what an earlier one left with it goes out before
    // the capture, not into it.
    ASSERT_TRUE (ConsoleWriter::getShared().waitUntilWritten (10000));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    callFromPage (record, "_vesper_console_log", R"(["plain", 0])");
    callFromPage (record, "_vesper_console_log", R"([{"a": [1, 2]}, 3])");
    callFromPage (record, "_vesper_console_log", R"(["one argument"])");
    callFromPage (record, "_vesper_console_log", R"(["debug", 4])");
    callFromPage (record, "_vesper_console_log", R"(["debug as text", "4"])");
    callFromPage (record, "_vesper_console_log", "[]");
    // The shared writer writes in the background, so its queue must drain before the captures are
    // read.
    EXPECT_TRUE (ConsoleWriter::getShared().waitUntilWritten (10000));

    auto out = ::testing::internal::GetCapturedStdout();
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ (out, "plain\n{\"a\": [1, 2]}\none argument\ndebug as text\n");
    EXPECT_EQ (err, "debug\n");
}

// A delivery evaluates a call on window.currentView with the message's JSON inlined. The optional
// call means a page without a current view raises no script error.
TEST_F (FakeWorkerTest, DeliveriesCallTheCurrentViewAndReportScriptErrors)
{
    auto context = startContext ("patchWorker");
    auto& record = *records[0];
    std::vector<std::string> deliveryErrors;

    context->sendMessage (R"({"type": "status"})", [&] (const std::string& e) { deliveryErrors.push_back (e); });
    // The delivery is the fifth evaluation, after the four bindings.
    ASSERT_EQ (record.evaluations.size(), 4u + 1u);     // the four bindings come first
    auto& delivery = record.evaluations.back();
    EXPECT_EQ (delivery.script, R"(window.currentView?.deliverMessageFromServer ({"type": "status"});)");

    // An empty error text reports nothing, and a non-empty one goes to the delivery's own error
    // callback.
    delivery.completion ("", "");
    delivery.completion ("TypeError: listener is not a function", "");
    EXPECT_EQ (deliveryErrors, std::vector<std::string> { "TypeError: listener is not a function" });
}

// Resetting the context does not destroy the view at once; the destruction waits on the loop.
// Until then, page calls, failures and resource fetches reach neither the handlers nor the patch
// files.
TEST_F (FakeWorkerTest, TheViewGoesAfterItsContextAndCallsThatArriveMeanwhileReachNobody)
{
    auto context = startContext ("patchWorker");
    auto& record = *records[0];
    context.reset();

    EXPECT_FALSE (record.destroyed);
    callFromPage (record, "vesper_sendMessageToServer", R"([{"type": "req_status"}])");
    callFromPage (record, "vesper_reportError", R"(["late"])");
    record.host->handleFailure ("The web view helper stopped");
    EXPECT_FALSE (record.host->fetchResource ("/").has_value());
    EXPECT_TRUE (fromWorker.empty());
    EXPECT_TRUE (errors.empty());

    loop->runPending();
    EXPECT_TRUE (record.destroyed);
}

// The failure's reason reaches the context's error handler as a script error.
TEST_F (FakeWorkerTest, ABrowserThatFailsIsAScriptError)
{
    auto context = startContext ("patchWorker");
    records[0]->host->handleFailure ("The web view helper stopped");
    EXPECT_EQ (errors, std::vector<std::string> { "The web view helper stopped" });
}

// The factory's exception text is reported exactly once, so the sendMessage that follows on the
// context without a view adds no second error.
TEST (WebViewPatchWorker, AHelperThatCannotStartIsAScriptError)
{
    messageloop::ScopedQueueMessageLoop loop;
    Patch patch;
    enableWebViewPatchWorker (patch, []() -> std::unique_ptr<ui::WebView::Backend>
    {
        throw std::runtime_error ("The web view helper could not be started");
    });

    std::vector<std::string> errors;
    auto context = patch.createWorkerContext ("sourceTransformer");
    context->initialise ([] (const value::ValueView&) {}, [&] (const std::string& e) { errors.push_back (e); });
    context->sendMessage ("{}", [&] (const std::string& e) { errors.push_back (e); });

    EXPECT_EQ (errors, std::vector<std::string> { "The web view helper could not be started" });
}

// The shared helper is released first, so the check below sees only what this test started.
// Without a factory, enabling the worker relies on the shared helper.
TEST (WebViewPatchWorker, NoHelperStartsUntilAContextIsStarted)
{
    messageloop::ScopedQueueMessageLoop loop;
    ui::releaseSharedWebViewHelper();

    Patch patch;
    enableWebViewPatchWorker (patch);
    ASSERT_TRUE (patch.createWorkerContext);

    // Making a context is not yet asking for a script to run.
    auto context = patch.createWorkerContext ("patchWorker");
    ASSERT_NE (context, nullptr);
    EXPECT_EQ (ui::findSharedWebViewHelper(), nullptr);
}

} // namespace vesper::test
