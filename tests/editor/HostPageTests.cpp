/*
 * Runs the patch's host page and client scripts in a real web view driven by a helper program,
 * with the test standing in as the patch. SetUp serves the page's resources from a
 * PatchPageSource, binds the function the page sends client messages through, and navigates. The
 * tests then wait for the page's status request, deliver status messages as evaluated scripts, and
 * read back the page's text. Every wait runs the test's message thread until a condition holds.
 */
#include "TestMessageThread.h"

#include <PatchWebViewResources.h>

#include <gtest/gtest.h>
#include <vesper/json.h>

#include <fstream>
#include <sstream>

namespace value = vesper::value;
namespace json = vesper::json;
using vesper::ui::WebView;
using vesper::ui::WebViewHelper;
using vesper::test::TestMessageThread;

namespace
{
    // Reads a client script from the folder given at build time; a missing file yields an empty
    // optional, which the resource reader returns as not found.
    std::optional<std::string> readClientScript (std::string_view relativePath)
    {
        std::ifstream file (std::string (VESPER_TEST_CLIENT_SCRIPTS) + "/" + std::string (relativePath), std::ios::binary);

        if (! file)
            return {};

        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // The host page and the client scripts in the real web view, with this test as the patch:
    // it serves the page's files, records its client messages and sends it server messages.
    struct HostPageTest  : public ::testing::Test
    {
        void SetUp() override
        {
            // Skipping in SetUp skips the test body as well.
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (the test run starts Xvfb)";

            helper = WebViewHelper::start (VESPER_TEST_HELPER_PROGRAM, messageThread.getPoster());

            source.getManifestJSON = [] { return std::string (manifestJSON); };
            source.getViewJSON = [] { return std::string (R"({ "src": "gui/view.js", "width": 300, "height": 100 })"); };
            source.readResource = [] (std::string_view path) -> std::optional<std::string>
            {
                // 11 is the length of the vesper_api/ prefix, so the rest of the path is looked up
                // among the client scripts.
                if (path.starts_with ("vesper_api/"))
                    return readClientScript (path.substr (11));

                // The view module names its element, shows the manifest's name and sends one
                // value, which the first test waits for as a send_value message.
                if (path == "gui/view.js")
                    return std::string (R"(
                        export default function createView (connection)
                        {
                            const element = document.createElement ("div");
                            element.id = "test-view";
                            element.textContent = connection.manifest.name;
                            connection.sendEventOrValue ("mix", 0.5);
                            return element;
                        })");

                return {};
            };

            WebView::Options options;
            // Every resource the view asks for goes through getPatchPageResource with this source.
            options.fetchResource = [this] (std::string_view path) { return vesper::getPatchPageResource (path, source); };
            view = std::make_unique<WebView> (options, helper->createBackend());

            // As the editor's handler: no argument does nothing, else the first one is the message.
            view->bind ("vesper_sendMessageToServer", [this] (const value::ValueView& args)
            {
                // Each message is kept as its JSON text, so the waits compare exact strings,
                // spacing included.
                if (args.size() > 0)
                    clientMessages.push_back (json::toString (args[0]));

                return value::Value();
            });

            // The tests first wait for req_status, the page's request sent after this navigation.
            view->navigate ("");
        }

        void sendStatus (const std::string& statusJSON)
        {
            // Wraps the given JSON as the message field of a status message and delivers it to the
            // page as a script.
            view->evaluateJavascript (vesper::createDeliverMessageScript (R"({"type": "status", "message": )" + statusJSON + "}"));
        }

        bool waitForMessage (const std::string& message)
        {
            // Runs the message thread until the exact message text has been recorded, and returns
            // what runUntil reports.
            return messageThread.runUntil ([&]
            {
                return std::find (clientMessages.begin(), clientMessages.end(), message) != clientMessages.end();
            });
        }

        std::string evaluate (const std::string& script)
        {
            bool done = false;
            std::string result;
            view->evaluateJavascript (script, [&] (const std::string& error, const value::ValueView& v)
            {
                // A failed evaluation becomes a text starting with error:, so a comparison with an
                // expected JSON value shows the error.
                result = error.empty() ? json::toString (v) : "error: " + error;
                done = true;
            });
            // done is set only inside the completion, so the thread is run until the completion
            // has been called.
            EXPECT_TRUE (messageThread.runUntil ([&] { return done; }));
            return result;
        }

        std::string waitForContainerText (const std::string& expected)
        {
            std::string text;
            // Each attempt evaluates again, running the message thread inside this wait, until the
            // text equals the expected text as a quoted JSON string. The last text read is
            // returned either way, so a failed comparison shows it.
            messageThread.runUntil ([&]
            {
                text = evaluate ("document.getElementById ('vesper-view-container').textContent");
                return text == json::getEscapedQuotedString (expected);
            });
            return text;
        }

        // The name contains </script> so the tests show that it reaches the page as text and comes
        // back unchanged.
        static constexpr const char* manifestJSON = R"({ "name": "Test </script> Patch", "view": { "src": "gui/view.js", "width": 300, "height": 100 } })";

        TestMessageThread messageThread;
        std::shared_ptr<WebViewHelper> helper;
        vesper::PatchPageSource source;
        std::unique_ptr<WebView> view;
        std::vector<std::string> clientMessages;
    };

    TEST_F (HostPageTest, ThePageAsksForStatusShowsItsViewAndSendsMessages)
    {
        ASSERT_TRUE (waitForMessage (R"({"type": "req_status"})"));

        // The status carries the same manifest the view was given, and the view's module then
        // sends mix as 0.5.
        sendStatus (std::string (R"({"manifest": )") + manifestJSON + "}");
        ASSERT_TRUE (waitForMessage (R"({"type": "send_value", "id": "mix", "value": 0.5})"));

        EXPECT_EQ (waitForContainerText ("Test </script> Patch"), R"("Test </script> Patch")");
        // The view element takes the manifest's width of 300 as a pixel style.
        EXPECT_EQ (evaluate ("document.getElementById ('test-view').style.width"), R"("300px")");

        // A later status without error leaves the view as it is.
        sendStatus (std::string (R"({"manifest": )") + manifestJSON + "}");
        // This extra evaluation gives the page a round trip to handle the second status before the
        // elements are counted.
        evaluate ("0");
        EXPECT_EQ (evaluate ("document.querySelectorAll ('#test-view').length"), "1");

        // Calling the bound function with no argument reaches the handler, which does nothing.
        auto numMessages = clientMessages.size();
        // The trailing 0 gives the evaluation a plain value to return.
        evaluate ("window.vesper_sendMessageToServer(); 0");
        EXPECT_EQ (clientMessages.size(), numMessages);
    }

    TEST_F (HostPageTest, StatusTextsErrorsAndMissingViewsReplaceTheView)
    {
        ASSERT_TRUE (waitForMessage (R"({"type": "req_status"})"));

        // A status text with markup is shown as text.
        view->evaluateJavascript (vesper::createSetStatusMessageScript ("Loading: <b>patch</b> & \"more\""));
        EXPECT_EQ (waitForContainerText ("Loading: <b>patch</b> & \"more\""), R"("Loading: <b>patch</b> & \"more\"")");
        // No b element exists, so the markup was shown and not parsed.
        EXPECT_EQ (evaluate ("document.querySelectorAll ('b').length"), "0");
        EXPECT_EQ (evaluate ("document.getElementById ('vesper-error-text').tagName"), R"("PRE")");

        sendStatus (R"({"error": "line 1: bad", "manifest": { "name": "Broken" }})");
        // With an error, the heading names the manifest; without a manifest the heading is plain
        // Error, and an empty status says no view is available.
        EXPECT_EQ (waitForContainerText ("Error building 'Broken':\n\nline 1: bad"), R"("Error building 'Broken':\n\nline 1: bad")");

        sendStatus (R"({"error": "no manifest"})");
        EXPECT_EQ (waitForContainerText ("Error:\n\nno manifest"), R"("Error:\n\nno manifest")");

        sendStatus ("{}");
        EXPECT_EQ (waitForContainerText ("No view available"), R"("No view available")");

        // After an error, the next good status builds the view again.
        sendStatus (std::string (R"({"manifest": )") + manifestJSON + "}");
        // The same manifest as in the first status brings the view back after the error texts.
        EXPECT_EQ (waitForContainerText ("Test </script> Patch"), R"("Test </script> Patch")");
    }
}
