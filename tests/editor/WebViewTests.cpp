/*
 * These tests drive WebView through a fake backend whose record notes the options, navigations,
 * init scripts and evaluations, and holds the host through which the test plays the page. Binding
 * a function adds an init script and also evaluates that script on the current page. A page
 * message names the function, its arguments and an optional id. The view answers a message that
 * carries an id with a settle (id, ok, value) evaluation. The first failure is reported once and
 * stops all later replies.
 */
#include "FakeWebViewBackend.h"

#include <gtest/gtest.h>
#include <vesper/json.h>

#include <memory>

namespace value = vesper::value;
using vesper::ui::WebView;
using vesper::test::FakeWebViewBackend;

namespace
{
    // Owns a view whose backend writes into record, which keeps the page's side visible to the
    // test.
    struct ViewWithFake
    {
        explicit ViewWithFake (WebView::Options options = {})
            : view (std::move (options), std::make_unique<FakeWebViewBackend> (record)) {}

        void postFromPage (std::string_view text)     { record.host->handlePageMessage (text); }
        const std::string& lastScript() const         { return record.evaluations.back().script; }

        // record is declared before view, so it is destroyed after the view and is still alive
        // when the backend marks it destroyed.
        FakeWebViewBackend::Record record;
        WebView view;
    };

    TEST (WebView, BoundFunctionGetsTheArgumentsAndSettlesThePagePromise)
    {
        ViewWithFake v;
        value::Value received;

        // For the arguments [2, 40], this returns 42, which appears as the fulfilled value in the
        // settle call.
        v.view.bind ("addNumbers", [&] (const value::ValueView& args)
        {
            received = args;
            return value::Value (args[0].get<int64_t>() + args[1].get<int64_t>());
        });

        // The binding exists for later pages and, at once, for the current one.
        ASSERT_EQ (v.record.initScripts.size(), 2u);
        EXPECT_NE (v.record.initScripts[1].find ("window[\"addNumbers\"]"), std::string::npos);
        // The binding is also the last evaluated script, so the page that is already loaded gets
        // the function at once.
        EXPECT_EQ (v.lastScript(), v.record.initScripts[1]);

        v.postFromPage (R"({"fn": "addNumbers", "args": [2, 40], "id": 7})");

        EXPECT_EQ (vesper::json::toString (received), "[2, 40]");
        EXPECT_EQ (v.lastScript(), "window.__vesperBridge?.settle (7, true, 42);");
    }

    TEST (WebView, AnExceptionFromABoundFunctionRejectsThePromise)
    {
        ViewWithFake v;
        v.view.bind ("fails", [] (const value::ValueView&) -> value::Value { throw std::runtime_error ("it went \"wrong\""); });

        v.postFromPage (R"({"fn": "fails", "args": [], "id": 3})");
        // The exception text is escaped as a JSON string, and the call is settled as rejected.
        EXPECT_EQ (v.lastScript(), R"(window.__vesperBridge?.settle (3, false, "it went \"wrong\"");)");

        v.postFromPage (R"({"fn": "notBound", "args": [], "id": 4})");
        // A name that was never bound rejects the call with a fixed text rather than dropping the
        // message.
        EXPECT_EQ (v.lastScript(), R"(window.__vesperBridge?.settle (4, false, "No such native function");)");
    }

    TEST (WebView, MalformedPageMessagesAreDropped)
    {
        // Each message either is not a JSON object, lacks "fn" or "args", has one of them with the
        // wrong type, or is cut short.
        const char* messages[] =
        {
            "",
            "not json",
            "[1, 2]",
            R"({"args": [], "id": 1})",
            R"({"fn": 5, "args": [], "id": 1})",
            R"({"fn": "f", "args": "x", "id": 1})",
            R"({"fn": "f", "id": 1})",
            R"({"fn": "f", "args": [1, 2)",
        };

        for (auto* message : messages)
        {
            // Each message gets a fresh view, so one dropped message cannot affect the next.
            ViewWithFake v;
            int calls = 0;
            v.view.bind ("f", [&] (const value::ValueView&) { ++calls; return value::Value(); });
            auto numEvaluations = v.record.evaluations.size();

            v.postFromPage (message);

            EXPECT_EQ (calls, 0) << message;
            EXPECT_EQ (v.record.evaluations.size(), numEvaluations) << message;
        }
    }

    TEST (WebView, ACallWithoutAnIDRunsButGetsNoReply)
    {
        ViewWithFake v;
        int calls = 0;
        v.view.bind ("f", [&] (const value::ValueView&) { ++calls; return value::Value(); });
        auto numEvaluations = v.record.evaluations.size();

        // With no id there is nothing to settle, so no evaluation follows the call.
        v.postFromPage (R"({"fn": "f", "args": []})");

        EXPECT_EQ (calls, 1);
        EXPECT_EQ (v.record.evaluations.size(), numEvaluations);
    }

    TEST (WebView, EvaluationResultsArriveAsValues)
    {
        ViewWithFake v;
        std::vector<std::pair<std::string, std::string>> results;

        for (int i = 0; i < 3; ++i)
            v.view.evaluateJavascript ("x", [&] (const std::string& error, const value::ValueView& result)
            {
                results.push_back ({ error, vesper::json::toString (result) });
            });

        // The completions arrive out of order. Each reaches the callback of its own evaluation, so
        // results are in completion order. An error or empty result text gives a null value.
        v.record.evaluations[1].completion ("", R"({"a": [1, "b"]})");
        v.record.evaluations[0].completion ("ReferenceError: x", "");
        v.record.evaluations[2].completion ("", "");

        ASSERT_EQ (results.size(), 3u);
        EXPECT_EQ (results[0], (std::pair<std::string, std::string> { "", R"({"a": [1, "b"]})" }));
        EXPECT_EQ (results[1], (std::pair<std::string, std::string> { "ReferenceError: x", "null" }));
        EXPECT_EQ (results[2], (std::pair<std::string, std::string> { "", "null" }));
    }

    TEST (WebView, NavigatesHomeForAnEmptyAddressAndServesThroughTheOwner)
    {
        WebView::Options options;
        options.visible = false;
        options.fetchResource = [] (std::string_view path) -> std::optional<WebView::Resource>
        {
            if (path == "/")
                return WebView::Resource { "<html></html>", "text/html" };

            return {};
        };

        ViewWithFake v (options);
        v.view.navigate ("");
        v.view.navigate ("vesper://patch/other.html");

        EXPECT_FALSE (v.record.options.visible);
        EXPECT_EQ (v.record.navigations, (std::vector<std::string> { "vesper://patch/", "vesper://patch/other.html" }));
        // Resources are served through the fetchResource option. A path the option does not answer
        // gives no resource.
        EXPECT_EQ (v.record.host->fetchResource ("/")->data, "<html></html>");
        EXPECT_FALSE (v.record.host->fetchResource ("/missing.js"));
    }

    TEST (WebView, AFailureIsReportedOnceAndStopsReplies)
    {
        std::vector<std::string> failures;
        WebView::Options options;
        options.onFailure = [&] (const std::string& reason) { failures.push_back (reason); };

        ViewWithFake v (options);
        v.view.bind ("f", [] (const value::ValueView&) { return value::Value(); });
        auto numEvaluations = v.record.evaluations.size();

        // Only the first reason is passed to onFailure. After it, the view counts as failed and
        // the page call below gets no reply.
        v.record.host->handleFailure ("helper gone");
        v.record.host->handleFailure ("helper gone again");
        v.postFromPage (R"({"fn": "f", "args": [], "id": 1})");

        EXPECT_TRUE (v.view.hasFailed());
        EXPECT_EQ (failures, std::vector<std::string> { "helper gone" });
        EXPECT_EQ (v.record.evaluations.size(), numEvaluations);
    }

    TEST (WebView, ABoundFunctionMayDestroyItsOwnView)
    {
        FakeWebViewBackend::Record record;
        auto view = std::make_unique<WebView> (WebView::Options {}, std::make_unique<FakeWebViewBackend> (record));
        // The function destroys the view that is calling it. No settle is evaluated afterwards,
        // and the backend is destroyed along with the view.
        view->bind ("close", [&] (const value::ValueView&) { view.reset(); return value::Value (1); });
        auto numEvaluations = record.evaluations.size();

        record.host->handlePageMessage (R"({"fn": "close", "args": [], "id": 1})");

        EXPECT_EQ (view, nullptr);
        EXPECT_TRUE (record.destroyed);
        EXPECT_EQ (record.evaluations.size(), numEvaluations);
    }

    TEST (WebView, DestroyingTheViewDestroysTheBackend)
    {
        FakeWebViewBackend::Record record;
        {
            WebView view ({}, std::make_unique<FakeWebViewBackend> (record));
            EXPECT_FALSE (record.destroyed);
        }
        EXPECT_TRUE (record.destroyed);
    }
}
