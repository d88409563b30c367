#include "FakeWebViewBackend.h"
#include "patch/ManifestFiles.h"

#include <ConsoleWriter.h>
#include <PatchWebView.h>
#include <patch/Patch.h>
#include <patch/PatchRenderer.h>

#include <gtest/gtest.h>
#include <vesper/json.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace vesper::test
{
namespace
{
    constexpr const char* frontPanelManifest = R"({
        "VesperVersion": 1,
        "ID": "com.example.panel",
        "version": "1.0",
        "name": "Front Panel",
        "view": { "src": "gui/dist/index.js", "width": 956, "height": 161 }
    })";

    // A patch whose manifest and files live in memory, shown by a PatchWebView over a fake
    // browser: the test acts as the page, asking for resources and calling the bound function.
    struct PatchWebViewTest  : public ::testing::Test
    {
        PatchWebViewTest()
        {
            files.files->emplace ("patch.vesperpatch", frontPanelManifest);
            files.files->emplace ("gui/dist/index.js", "export default function createView() {}");
            files.files->emplace ("gui/dist/empty.css", "");

            patch.loadParams.manifest = files.createManifest();
            patch.loadParams.manifest.reload();

            view = std::make_unique<PatchWebView> (patch, *patch.loadParams.manifest.findDefaultView(),
                                                   std::make_unique<FakeWebViewBackend> (record));
        }

        std::optional<ui::WebView::Resource> fetch (std::string_view path)
        {
            return record.host->fetchResource (path);
        }

        // Calls vesper_sendMessageToServer from the page with the given arguments (JSON array text).
        void callFromPage (std::string_view argumentsJSON)
        {
            record.host->handlePageMessage (R"({"fn": "vesper_sendMessageToServer", "id": 9, "args": )"
                                              + std::string (argumentsJSON) + "}");
        }

        // Stands in for a finished build: a renderer that keeps a copy of the current manifest.
        void installRenderer()
        {
            auto renderer = std::make_shared<Patch::PatchRenderer> (patch);
            renderer->manifest = patch.loadParams.manifest;
            patch.renderer = renderer;
        }

        std::vector<std::string> scriptsSince (size_t first) const
        {
            std::vector<std::string> scripts;

            for (auto i = first; i < record.evaluations.size(); ++i)
                scripts.push_back (record.evaluations[i].script);

            return scripts;
        }

        InMemoryPatch files;
        Patch patch;
        FakeWebViewBackend::Record record;
        std::unique_ptr<PatchWebView> view;
    };

    const std::string settledWithNothing = "window.__vesperBridge?.settle (9, true, null);";

    //==============================================================================
    TEST_F (PatchWebViewTest, RegistersWithThePatchAndLoadsTheHostPage)
    {
        ASSERT_EQ (patch.views.size(), 1u);
        EXPECT_EQ (patch.views[0], view.get());
        EXPECT_EQ (view->width, 956u);
        EXPECT_EQ (view->height, 161u);

        EXPECT_TRUE (record.options.visible);
        EXPECT_EQ (record.options.backgroundColour, 0xff000000u);    // the editor's black, not the browser's white
        EXPECT_FALSE (record.options.enableDebugMode);
        EXPECT_EQ (record.navigations, std::vector<std::string> { "vesper://patch/" });

        // The function is bound before the page loads, so the page's first script can call it.
        ASSERT_FALSE (record.initScripts.empty());
        EXPECT_NE (record.initScripts.back().find ("window[\"vesper_sendMessageToServer\"]"), std::string::npos);

        view.reset();
        EXPECT_TRUE (record.destroyed);
        EXPECT_TRUE (patch.views.empty());
    }

    TEST_F (PatchWebViewTest, TheViewTakesTheDefaultViewsBackgroundAsAnOpaqueColour)
    {
        struct Case { const char* view; uint32_t colour; };

        const Case cases[] =
        {
            { R"({ "src": "a.js", "background": "#ff203040" })",  0xff203040u },
            { R"({ "src": "a.js", "background": "#203040" })",    0xff203040u },     // no alpha given: opaque all the same
            { R"({ "src": "a.js", "background": " " })",          0xff000000u },
            { R"({ "src": "a.js", "background": 5 })",            0xff000000u },
            { R"({ "src": "a.js" })",                             0xff000000u },
        };

        for (auto& c : cases)
        {
            InMemoryPatch otherFiles;
            otherFiles.files->emplace ("patch.vesperpatch", R"({ "VesperVersion": 1, "ID": "com.example.a", "version": "1", "name": "A", "view": )"
                                                             + std::string (c.view) + " }");
            otherFiles.files->emplace ("a.js", "export default 1;");
            Patch otherPatch;
            otherPatch.loadParams.manifest = otherFiles.createManifest();
            otherPatch.loadParams.manifest.reload();

            FakeWebViewBackend::Record otherRecord;
            PatchWebView other (otherPatch, { json::parse ("{}") }, std::make_unique<FakeWebViewBackend> (otherRecord));
            EXPECT_EQ (otherRecord.options.backgroundColour, c.colour) << c.view;
        }
    }

    TEST (PatchWebViewPage, IsMissingWhenThePatchCarriesNoneOfItsViewsPages)
    {
        struct Case { const char* views; bool missing; };

        // The patch's files hold "gui/dist/index.js" only.
        const Case cases[] =
        {
            { R"({ "src": "gui/dist/index.js" })",                            false },
            { R"({ "src": "gui/dist/other.js" })",                            true },     // built without its panel
            { R"([{ "src": "gui/dist/other.js" }, { "src": "gui/dist/index.js" }])", false },
            { R"({ "width": 300 })",                                          false },    // the generic view
            { R"([])",                                                        false },
        };

        for (auto& c : cases)
        {
            InMemoryPatch patchFiles;
            patchFiles.files->emplace ("patch.vesperpatch", R"({ "VesperVersion": 1, "ID": "com.example.a", "version": "1", "name": "A", "view": )"
                                                             + std::string (c.views) + " }");
            patchFiles.files->emplace ("gui/dist/index.js", "export default 1;");
            auto manifest = patchFiles.createManifest();
            manifest.reload();
            EXPECT_EQ (isPageMissing (manifest), c.missing) << c.views;
        }
    }

    TEST_F (PatchWebViewTest, TheOwnerHearsOfTheWindowAndOfAFailure)
    {
        uint64_t windowID = 0;
        std::string failure;

        FakeWebViewBackend::Record otherRecord;
        PatchWebView other (patch, { json::parse ("{}") }, std::make_unique<FakeWebViewBackend> (otherRecord),
                            { [&] (uint64_t id) { windowID = id; }, [&] (const std::string& reason) { failure = reason; } });

        otherRecord.host->handleWindowCreated (0x2a00007);
        otherRecord.host->handleFailure ("helper ended");

        EXPECT_EQ (windowID, 0x2a00007u);
        EXPECT_EQ (failure, "helper ended");
        EXPECT_EQ (other.viewNumber, 2);
    }

    //==============================================================================
    TEST_F (PatchWebViewTest, ServesTheHostPagePatchFilesAndBuiltInScripts)
    {
        struct Case { const char* path; const char* mimeType; const char* contains; };

        const Case cases[] = {
            { "/",                                       "text/html",              "\"name\": \"Front Panel\"" },
            { "/gui/dist/index.js",                      "application/javascript", "export default function createView" },
            { "/vesper_api/vesper-patch-connection.js",  "application/javascript", "class PatchConnection" },
            { "/vesper_api/assets/vesper-logo.svg",      "image/svg+xml",          "<svg" },
            // Missing, empty and outside the patch: no resource.
            { "/vesper_api/vesper-version.js",           nullptr, nullptr },
            { "/gui/dist/empty.css",                     nullptr, nullptr },
            { "/gui/dist/missing.png",                   nullptr, nullptr },
            { "/../patch.vesperpatch",                   nullptr, nullptr },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.path);
            auto resource = fetch (c.path);

            if (c.mimeType == nullptr)
            {
                EXPECT_FALSE (resource.has_value());
                continue;
            }

            ASSERT_TRUE (resource.has_value());
            EXPECT_EQ (resource->mimeType, c.mimeType);
            EXPECT_NE (resource->data.find (c.contains), std::string::npos);
        }

        // The page's view is the manifest's default view.
        auto page = fetch ("/");
        EXPECT_NE (page->data.find ("const viewToUse = {\n"), std::string::npos);
        EXPECT_NE (page->data.find ("\"src\": \"gui/dist/index.js\""), std::string::npos);
    }

    TEST_F (PatchWebViewTest, TheOwnersSetupCodeAndMIMETypesApplyToLaterRequests)
    {
        view->extraSetupCode = "window.setupByOwner = 1;";
        view->getMIMETypeOverride = [] (std::string_view extension) { return extension == "js" ? std::string ("text/x-patch") : std::string(); };

        EXPECT_NE (fetch ("/")->data.find ("window.setupByOwner = 1;"), std::string::npos);
        EXPECT_EQ (fetch ("/gui/dist/index.js")->mimeType, "text/x-patch");
        EXPECT_EQ (fetch ("/vesper_api/assets/vesper-logo.svg")->mimeType, "image/svg+xml");
    }

    TEST_F (PatchWebViewTest, ABuiltPatchIsShownWithItsRenderersManifest)
    {
        // The renderer keeps the manifest it was built from, even when the load parameters
        // have moved on to another.
        installRenderer();

        files.files->insert_or_assign ("patch.vesperpatch", R"({ "VesperVersion": 1, "ID": "com.example.other",
                                                                  "version": "2", "name": "Next Patch" })");
        patch.loadParams.manifest.reload();

        auto page = fetch ("/")->data;
        EXPECT_NE (page.find ("\"name\": \"Front Panel\""), std::string::npos);
        EXPECT_EQ (page.find ("Next Patch"), std::string::npos);

        // Without a renderer, the manifest of the next load; without a view, an empty one.
        patch.renderer.reset();
        page = fetch ("/")->data;
        EXPECT_NE (page.find ("\"name\": \"Next Patch\""), std::string::npos);
        EXPECT_NE (page.find ("const viewToUse = {};"), std::string::npos);
    }

    //==============================================================================
    TEST_F (PatchWebViewTest, APageMessageReachesThePatchAndItsReplyReachesThePage)
    {
        installRenderer();
        auto first = record.evaluations.size();
        callFromPage (R"([{ "type": "req_status" }])");

        auto scripts = scriptsSince (first);
        ASSERT_EQ (scripts.size(), 2u);
        EXPECT_EQ (scripts[1], settledWithNothing);

        const std::string prefix = "window.vesper_deliverMessageFromServer?.(";
        ASSERT_TRUE (scripts[0].starts_with (prefix)) << scripts[0];
        ASSERT_TRUE (scripts[0].ends_with (");"));
        auto message = json::parse (scripts[0].substr (prefix.size(), scripts[0].size() - prefix.size() - 2));
        EXPECT_EQ (message["type"].getString(), "status");
        EXPECT_EQ (message["message"]["manifest"]["name"].getString(), "Front Panel");

        // A stored value set from the page comes back to it as a server message too.
        first = record.evaluations.size();
        callFromPage (R"([{ "type": "send_state_value", "key": "colour", "value": "</script>" }])");
        scripts = scriptsSince (first);
        ASSERT_EQ (scripts.size(), 2u);
        EXPECT_EQ (json::toString (json::parse (scripts[0].substr (prefix.size(), scripts[0].size() - prefix.size() - 2))),
                   R"({"type": "state_key_value", "message": {"key": "colour", "value": "</script>"}})");
    }

    TEST_F (PatchWebViewTest, ACallWithoutArgumentsDoesNothing)
    {
        auto first = record.evaluations.size();
        callFromPage ("[]");
        EXPECT_EQ (scriptsSince (first), std::vector<std::string> { settledWithNothing });
    }

    TEST_F (PatchWebViewTest, AMessageThePatchRejectsIsPrintedToldToThePageAndThePageCarriesOn)
    {
        struct Case { const char* arguments; const char* error; };

        const Case cases[] = {
            { R"([{ "type": "req_param_value", "id": 3 }])",                 "Value is not a string" },
            { R"([{ "type": "send_gesture_start" }])",                       "No string dictionary supplied" },
            { R"([{ "type": "send_state_value", "key": "", "value": 1 }])",  "A stored value needs a key that is a text and not empty" },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.arguments);
            auto first = record.evaluations.size();

            // The line goes through the shared console writer, whose thread writes it to the
            // standard output's descriptor (captured here) a little later, never through the
            // stream, which would block the message thread while a host leaves it unread.
            // The writer outlives every test: what came before goes out before the capture.
            auto& console = ConsoleWriter::getShared();
            ASSERT_TRUE (console.waitUntilWritten (30000));
            std::ostringstream throughTheStream;
            auto* streamBuffer = std::cout.rdbuf (throughTheStream.rdbuf());
            ::testing::internal::CaptureStdout();
            EXPECT_NO_THROW (callFromPage (c.arguments));
            EXPECT_TRUE (console.waitUntilWritten (30000));
            std::cout.rdbuf (streamBuffer);
            EXPECT_EQ (::testing::internal::GetCapturedStdout(), "Error processing message from client: " + std::string (c.error) + "\n");
            EXPECT_EQ (throughTheStream.str(), "");

            // The page hears of it as an "error" message, and its promise resolves: the
            // failure is not the page's to handle.
            EXPECT_EQ (scriptsSince (first), (std::vector<std::string> {
                "window.vesper_deliverMessageFromServer?.({\n  \"type\": \"error\",\n  \"message\": \"" + std::string (c.error) + "\"\n});",
                settledWithNothing }));
        }
    }

    TEST_F (PatchWebViewTest, MessagesWithinTheDeliveryIntervalGoTogetherInOrderBeforeAnyOtherScript)
    {
        // Nothing falls due while the test runs: only the first message goes at once.
        view->setDeliveryInterval (std::chrono::minutes (10));
        auto first = record.evaluations.size();

        for (auto level : { -60.0, -12.5, 0.0 })
            patch.broadcastMessageToViews ("event_levelOut_1", value::Value (level));

        EXPECT_EQ (scriptsSince (first), std::vector<std::string> {
            "window.vesper_deliverMessageFromServer?.({\n  \"type\": \"event_levelOut_1\",\n  \"message\": -60.0\n});" });

        // Not yet due: they wait. Without an interval they go at once, and so does what follows.
        view->deliverDueMessages();
        EXPECT_EQ (scriptsSince (first).size(), 1u);

        view->setDeliveryInterval (std::chrono::milliseconds (0));
        patch.broadcastMessageToViews ("cpu_info", value::Value (0.5));
        view->setStatusMessage ("Loaded");

        // The two that waited go together, in order, in one script that hands each to the page
        // on its own (one whose listener throws does not hold back the others).
        EXPECT_EQ (scriptsSince (first + 1), (std::vector<std::string> {
            "for (const message of [{\n  \"type\": \"event_levelOut_1\",\n  \"message\": -12.5\n},\n"
            "{\n  \"type\": \"event_levelOut_1\",\n  \"message\": 0.0\n}])\n"
            "    try { window.vesper_deliverMessageFromServer?.(message); } catch (error) { console.error (error); }",
            "window.vesper_deliverMessageFromServer?.({\n  \"type\": \"cpu_info\",\n  \"message\": 0.5\n});",
            R"(window.setStatusMessage ("Loaded"))",
        }));
    }

    TEST_F (PatchWebViewTest, DataOfThePagesEndpointListenersWaitsLongerAndGoesAlongWithAnyOtherMessage)
    {
        view->setDeliveryInterval (std::chrono::milliseconds (0));
        view->setListenerDataInterval (std::chrono::minutes (10));
        callFromPage (R"([{ "type": "add_endpoint_listener", "endpoint": "levelOut", "replyType": "event_levelOut_1" }])");

        auto level = [] (const char* decibels)
        {
            return std::string ("{\n  \"type\": \"event_levelOut_1\",\n  \"message\": ") + decibels + "\n}";
        };

        const std::string cpuInfo = "{\n  \"type\": \"cpu_info\",\n  \"message\": 0.5\n}";
        const std::string deliverEach = "])\n    try { window.vesper_deliverMessageFromServer?.(message); } catch (error) { console.error (error); }";

        // Any other message goes at once; the listener's data waits, even when the owner's timer
        // asks for the messages that are due.
        patch.broadcastMessageToViews ("cpu_info", value::Value (0.5));
        auto first = record.evaluations.size();

        for (auto decibels : { -12.5, 0.0 })
            patch.broadcastMessageToViews ("event_levelOut_1", value::Value (decibels));

        view->deliverDueMessages();
        EXPECT_EQ (scriptsSince (first).size(), 0u);

        // The next other message takes it along, in the order they came.
        patch.broadcastMessageToViews ("cpu_info", value::Value (0.5));
        EXPECT_EQ (scriptsSince (first), std::vector<std::string> {
            "for (const message of [" + level ("-12.5") + ",\n" + level ("0.0") + ",\n" + cpuInfo + deliverEach });

        // A listener that the page removed no longer makes its reply type wait.
        callFromPage (R"([{ "type": "remove_endpoint_listener", "endpoint": "levelOut", "replyType": "event_levelOut_1" }])");
        first = record.evaluations.size();
        patch.broadcastMessageToViews ("event_levelOut_1", value::Value (-60.0));
        EXPECT_EQ (scriptsSince (first), std::vector<std::string> {
            "window.vesper_deliverMessageFromServer?.(" + level ("-60.0") + ");" });
    }

    //==============================================================================
    TEST_F (PatchWebViewTest, StatusTextsAndReloadsGoToThePage)
    {
        auto first = record.evaluations.size();

        view->setStatusMessage ("Loading: <b>\"x\"</b>\n");
        view->reloadPage();
        patch.broadcastMessageToViews ("cpu_info", value::Value (0.5));

        EXPECT_EQ (scriptsSince (first), (std::vector<std::string> {
            R"(window.setStatusMessage ("Loading: <b>\"x\"</b>\n"))",
            "document.title = \"\"; document.location.reload()",
            "window.vesper_deliverMessageFromServer?.({\n  \"type\": \"cpu_info\",\n  \"message\": 0.5\n});",
        }));
    }
}
} // namespace vesper::test
