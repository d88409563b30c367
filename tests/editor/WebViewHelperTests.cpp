/*
 * Runs the real helper program under an X display and drives WebViews through it. Each test starts
 * a WebViewHelper whose callbacks are posted to a TestMessageThread, makes views with
 * createBackend, navigates them and then pumps posted calls with runUntil until an expected result
 * or failure arrives. Pages are served from in-memory maps through fetchResource. Other tests kill
 * or drop the helper and inspect /proc and waitpid, to check that the helper and its WebKit
 * children are gone and reaped and that every view hears of a failure.
 */
#include "TestMessageThread.h"

#include <gtest/gtest.h>
#include <vesper/json.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <thread>

namespace value = vesper::value;
using vesper::ui::WebView;
using vesper::ui::WebViewHelper;
using vesper::test::TestMessageThread;

namespace
{
    bool processExists (int pid)
    {
        // Signal 0 only checks whether the process exists; EPERM still means it exists, so only
        // ESRCH counts as gone. A zombie still passes this check.
        return ::kill (pid, 0) == 0 || errno != ESRCH;
    }

    // The processes whose parent is pid (WebKit's web and network processes, for the helper).
    std::set<int> findChildren (int pid)
    {
        std::set<int> children;

        // Entries of /proc that are not processes have no stat file, so getline fails and they are
        // skipped.
        if (auto* dir = ::opendir ("/proc"))
        {
            while (auto* entry = ::readdir (dir))
            {
                std::ifstream stat (std::string ("/proc/") + entry->d_name + "/stat");
                std::string line;

                if (! std::getline (stat, line))
                    continue;

                // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
                auto close = line.rfind (')');

                if (close == std::string::npos)
                    continue;

                char state = 0;
                int parent = 0;

                // After the ')' come the state character and then the parent id; the directory
                // name is the child's pid.
                if (std::sscanf (line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
                    children.insert (std::atoi (entry->d_name));
            }

            ::closedir (dir);
        }

        return children;
    }

    struct HelperTest  : public ::testing::Test
    {
        void SetUp() override
        {
            // WebKit needs a display, so without one each test is skipped rather than failed.
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (the test run starts Xvfb)";

            // A fresh helper per test; its callbacks run only when the test pumps messageThread.
            helper = WebViewHelper::start (VESPER_TEST_HELPER_PROGRAM, messageThread.getPoster());
        }

        std::pair<std::string, std::string> evaluate (WebView& view, const std::string& script)
        {
            // done and result are set by the callback; runUntil runs posted calls until the
            // callback has set done.
            bool done = false;
            std::pair<std::string, std::string> result;

            view.evaluateJavascript (script, [&] (const std::string& error, const value::ValueView& v)
            {
                // The first string is the error text, empty on success; the second is the result
                // as JSON.
                result = { error, vesper::json::toString (v) };
                done = true;
            });

            EXPECT_TRUE (messageThread.runUntil ([&] { return done; })) << script;
            return result;
        }

        // Evaluates the script until it gives the expected JSON (pages load asynchronously).
        bool waitForResult (WebView& view, const std::string& script, const std::string& expectedJSON)
        {
            // Retried for up to 20 s, since each evaluation may run before the page has finished
            // loading.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

            while (std::chrono::steady_clock::now() < deadline)
            {
                if (evaluate (view, script).second == expectedJSON)
                    return true;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            // One more evaluation, so that the failure message shows the last value seen.
            ADD_FAILURE() << script << " never gave " << expectedJSON << ", last: " << evaluate (view, script).second;
            return false;
        }

        static WebView::FetchResource serveFiles (std::map<std::string, WebView::Resource> files)
        {
            // A path not in the map gives an empty optional, which the page's fetch sees as a
            // failure (app.js below expects "missing").
            return [files] (std::string_view path) -> std::optional<WebView::Resource>
            {
                if (auto f = files.find (std::string (path)); f != files.end())
                    return f->second;

                return {};
            };
        }

        TestMessageThread messageThread;
        std::shared_ptr<WebViewHelper> helper;
    };

    TEST_F (HelperTest, AVisibleViewServesItsPageAndTalksBothWays)
    {
        std::vector<std::string> requested;
        // app.js calls the bound nativeHello and stores its promise's result, and fetches a path
        // that is not served.
        auto files = serveFiles ({ { "/", { R"(<!DOCTYPE html><html><head><script src="app.js"></script></head><body>page</body></html>)", "text/html" } },
                                   { "/app.js", { R"(
                                        window.nativeHello ("page says hi", 2).then (r => { window.reply = r; });
                                        fetch ("/missing.txt").then (r => { window.missing = "found"; }, e => { window.missing = "missing"; });
                                     )", "application/javascript" } } });

        WebView::Options options;
        // Records each requested path in order, then serves from the map.
        options.fetchResource = [&] (std::string_view path) { requested.emplace_back (path); return files (path); };
        std::vector<std::string> failures;
        options.onFailure = [&] (const std::string& reason) { failures.push_back (reason); };

        WebView view (options, helper->createBackend());
        std::string fromPage;

        view.bind ("nativeHello", [&] (const value::ValueView& args)
        {
            fromPage = vesper::json::toString (args);
            // The reply holds "</script>" to check that it reaches the page unchanged.
            return value::createObject ("", "answer", 42, "text", "</script>");
        });

        view.navigate ("");

        // The view is visible by default, so a window ID must appear as well as the page's call.
        ASSERT_TRUE (messageThread.runUntil ([&] { return ! fromPage.empty() && view.getWindowID() != 0; }));
        EXPECT_EQ (fromPage, R"(["page says hi", 2])");

        // Native to page, and the bound function's result back in the page.
        EXPECT_TRUE (waitForResult (view, "window.reply", R"({"answer": 42, "text": "</script>"})"));
        EXPECT_TRUE (waitForResult (view, "window.missing", R"("missing")"));
        EXPECT_EQ (evaluate (view, "document.body.textContent + ':' + (6 * 7)").second, R"("page:42")");
        // A script that throws gives a non-empty error text.
        EXPECT_FALSE (evaluate (view, "throw new Error ('boom')").first.empty());

        // A script whose result nobody waits for is not answered, but runs all the same.
        view.evaluateJavascript ("window.unanswered = 'ran'");
        EXPECT_TRUE (waitForResult (view, "window.unanswered", R"("ran")"));

        // The page itself is the first resource requested.
        EXPECT_EQ (requested[0], "/");
        EXPECT_NE (std::find (requested.begin(), requested.end(), "/missing.txt"), requested.end());
        EXPECT_TRUE (failures.empty());
    }

    TEST_F (HelperTest, AHiddenViewHasNoWindowAndStillRunsItsPage)
    {
        WebView::Options options;
        options.visible = false;
        // A module script with a relative import checks that module files are requested and run in
        // a hidden view.
        options.fetchResource = serveFiles ({ { "/", { "<script type='module'>import v from './m.js'; window.loaded = v;</script>", "text/html" } },
                                              { "/m.js", { "export default 'module ran';", "application/javascript" } } });

        WebView first (options, helper->createBackend());
        WebView second (options, helper->createBackend());
        first.navigate ("");
        second.navigate ("");

        EXPECT_TRUE (waitForResult (first, "window.loaded", R"("module ran")"));
        EXPECT_TRUE (waitForResult (second, "window.loaded", R"("module ran")"));
        EXPECT_EQ (first.getWindowID(), 0u);
    }

    TEST_F (HelperTest, ClosingThePipeEndsTheHelperAndLeavesNoProcessBehind)
    {
        // The WebKit processes are collected while the page is loaded, so there are some to watch
        // once the helper is gone.
        auto pid = helper->getProcessID();
        std::set<int> webKitProcesses;

        {
            WebView::Options options;
            options.fetchResource = serveFiles ({ { "/", { "<body>x</body>", "text/html" } } });
            WebView view (options, helper->createBackend());
            view.navigate ("");
            EXPECT_TRUE (waitForResult (view, "document.body.textContent", R"("x")"));
            webKitProcesses = findChildren (pid);
        }

        EXPECT_FALSE (webKitProcesses.empty());
        // Dropping the helper is checked at once below, so the helper process must already be
        // ended and reaped when the reset returns.
        helper.reset();

        // Reaped, not a zombie: the id is gone from the process table.
        EXPECT_FALSE (processExists (pid));
        // -1 because the pid is no longer a child of this process to wait for.
        EXPECT_EQ (::waitpid (pid, nullptr, WNOHANG), -1);

        // WebKit's children may outlive the helper briefly, so they are polled for up to 10 s.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        auto anyAlive = [&]
        {
            for (auto p : webKitProcesses)
                if (processExists (p))
                    return true;

            return false;
        };

        while (anyAlive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));

        EXPECT_FALSE (anyAlive());
    }

    TEST_F (HelperTest, AHelperThatDiesIsReportedToEveryView)
    {
        std::vector<std::string> failures;
        WebView::Options options;
        options.visible = false;
        options.onFailure = [&] (const std::string& reason) { failures.push_back (reason); };

        WebView first (options, helper->createBackend());
        WebView second (options, helper->createBackend());
        ASSERT_TRUE (waitForResult (first, "1 + 1", "2"));

        // SIGKILL leaves the helper no chance to report anything; the failure must be noticed on
        // this side and reported to both views.
        auto pid = helper->getProcessID();
        ::kill (pid, SIGKILL);

        ASSERT_TRUE (messageThread.runUntil ([&] { return failures.size() == 2; }));
        EXPECT_EQ (failures[0], "The web view helper stopped");
        EXPECT_TRUE (first.hasFailed() && second.hasFailed());
        EXPECT_FALSE (helper->isRunning());
        EXPECT_FALSE (processExists (pid));

        // A view made on a dead helper fails too, and later calls do nothing.
        WebView third (options, helper->createBackend());
        third.navigate ("");
        ASSERT_TRUE (messageThread.runUntil ([&] { return failures.size() == 3; }));
    }

    TEST_F (HelperTest, ViewsAndHelpersClosedWhileStartingLeaveNothingBehind)
    {
        // The fixture's helper is dropped first, so that the final check for children counts only
        // this test's helpers.
        helper.reset();

        // Each round closes the helper while WebKit may still be starting up in it.
        for (int round = 0; round < 20; ++round)
        {
            auto h = WebViewHelper::start (VESPER_TEST_HELPER_PROGRAM, messageThread.getPoster());
            WebView::Options options;
            options.visible = (round % 2) == 0;
            auto view = std::make_unique<WebView> (options, h->createBackend());
            view->navigate ("");

            // Every third round pumps posted calls for round × 20 ms with a condition that never
            // holds, giving the helper varying time to start; round 0 pumps for no time at all.
            if (round % 3 == 0)
                messageThread.runUntil ([&] { return false; }, std::chrono::milliseconds (round * 20));

            view.reset();
            auto pid = h->getProcessID();
            h.reset();
            // The helper's process must be gone as soon as the reset returns.
            ASSERT_FALSE (processExists (pid)) << "round " << round;
        }

        // Every helper was reaped: this process has no children left, zombie or alive.
        EXPECT_TRUE (findChildren (::getpid()).empty());
        // -1 means this process has no child left to wait for, not even a zombie.
        EXPECT_EQ (::waitpid (-1, nullptr, WNOHANG), -1);
    }

    TEST (WebViewHelper, AMissingHelperProgramIsReported)
    {
        TestMessageThread messageThread;

        // A missing program throws instead of giving a helper that never runs.
        EXPECT_THROW (WebViewHelper::start ("/nonexistent/vesper-webview-helper", messageThread.getPoster()), std::runtime_error);
        // The helper's program name replaces the last component of the given path.
        EXPECT_EQ (WebViewHelper::getProgramPathBeside ("/x/Bundle.vst3/Contents/x86_64-linux/Bundle.so"),
                   "/x/Bundle.vst3/Contents/x86_64-linux/vesper-webview-helper");

        // Linked into this test program, the code looks beside the program.
        EXPECT_TRUE (WebViewHelper::getProgramPathBesideThisBinary().ends_with ("/tests/editor/vesper-webview-helper"));
    }
}
