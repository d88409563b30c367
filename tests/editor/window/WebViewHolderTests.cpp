/*
 * Embeds a web view helper's window in a real JUCE window on an X display and checks, by reading
 * screen pixels, that the page and the view's background colour appear there. It also checks that
 * a helper that cannot start, or that dies, leaves a failure message in the holder instead. SetUp
 * builds the window and holder for each test. createView then starts the helper, routes its window
 * ID and failures to the holder, and serves two pages. runUntil pumps the JUCE message loop while
 * a test waits for results that arrive asynchronously.
 */
#include "ScreenProbe.h"

#include <juce/WebViewHolder.h>
#include <WebViewHelper.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

using vesper::ui::WebView;
using vesper::ui::WebViewHelper;
using vesper::ui::WebViewHolder;

namespace
{
    // Hands the helper's calls to the JUCE message thread, where they run only while that thread's
    // dispatch loop is pumped.
    WebViewHelper::PostToMainThread postToJUCE()
    {
        return [] (std::function<void()> call) { juce::MessageManager::callAsync (std::move (call)); };
    }

    // Checks the condition and, until it holds, runs the JUCE dispatch loop for 20 ms between
    // checks; it returns false once the deadline passes, so a test fails its assertion instead of
    // hanging.
    bool runUntil (const std::function<bool()>& condition, int timeoutMilliseconds = 20000)
    {
        auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }

        return true;
    }

    struct WindowTest  : public ::testing::Test
    {
        void SetUp() override
        {
            // Skips rather than fails without DISPLAY, since both the window and readScreenPixel
            // need an X server.
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (the test run starts Xvfb)";

            // A 400 × 200 window at screen position 100, 100, so the probed screen point 300, 200
            // is local point 200, 100: the centre, covered by the holder that fills the window.
            window.setBounds (100, 100, 400, 200);
            window.addAndMakeVisible (holder);
            holder.setBounds (window.getLocalBounds());
            window.addToDesktop (0);
            window.setVisible (true);
        }

        void TearDown() override
        {
            // The view, built on a backend made by the helper, is released before the helper.
            view.reset();
            helper.reset();
        }

        void createView (const char* program, std::optional<uint32_t> backgroundColour = {}, bool loadPage = true)
        {
            // A helper program that cannot be started throws here; its reason goes to the holder
            // at once, and no view is made.
            try
            {
                helper = WebViewHelper::start (program, postToJUCE());
            }
            catch (const std::exception& e)
            {
                holder.showFailure (e.what());
                return;
            }

            WebView::Options options;
            options.onWindowCreated = [this] (uint64_t id) { holder.setWindowID (id); };
            options.onFailure = [this] (const std::string& reason) { holder.showFailure (reason); };
            options.fetchResource = [] (std::string_view path) -> std::optional<WebView::Resource>
            {
                // The home page fills the window with rgb(48, 112, 192), which is 0x3070c0, the
                // colour the first test waits for on screen; "/empty" gives a page that paints
                // nothing of its own.
                if (path == "/")
                    return WebView::Resource { "<body style='margin:0; background: rgb(48, 112, 192)'></body>", "text/html" };

                if (path == "/empty")
                    return WebView::Resource { "<body></body>", "text/html" };

                return {};
            };

            options.backgroundColour = backgroundColour;
            view = std::make_unique<WebView> (options, helper->createBackend());

            // With loadPage false nothing is navigated to, so a test can watch the view before any
            // page is drawn.
            if (loadPage)
                view->navigate ("");
        }

        juce::Component window;
        WebViewHolder holder;
        std::shared_ptr<WebViewHelper> helper;
        std::unique_ptr<WebView> view;
    };

    TEST_F (WindowTest, TheHelpersWindowIsEmbeddedAndShowsThePage)
    {
        createView (VESPER_TEST_HELPER_PROGRAM);

        // The window ID comes through onWindowCreated on the message thread, so the loop is pumped
        // until the holder has embedded it.
        ASSERT_TRUE (runUntil ([&] { return holder.isEmbedded(); }));

        // The page's colour appears inside the JUCE window once the page has been drawn.
        EXPECT_TRUE (runUntil ([] { return vesper::test::readScreenPixel (300, 200) == 0x3070c0; }))
            << std::hex << vesper::test::readScreenPixel (300, 200);

        // With VESPER_TEST_SCREENSHOT set, the whole root window is saved to that file with
        // ImageMagick's import command.
        if (std::getenv ("VESPER_TEST_SCREENSHOT") != nullptr)
            std::system ((std::string ("import -window root ") + std::getenv ("VESPER_TEST_SCREENSHOT")).c_str());
    }

    TEST_F (WindowTest, UntilItsPageDrawsTheViewShowsItsBackgroundColourAndNothingLight)
    {
        constexpr uint32_t colour = 0x603010;
        // The colour is handed over with its top byte set to 0xff; readScreenPixel keeps only the
        // low 24 bits, so the screen is compared with 0x603010.
        createView (VESPER_TEST_HELPER_PROGRAM, 0xff000000u | colour, false);
        ASSERT_TRUE (runUntil ([&] { return holder.isEmbedded(); }));

        // Whatever the view shows from the moment it is embedded, with no page at all and then
        // with a page that draws nothing of its own, is the holder's black or the colour. It is
        // watched for a second and a half at least, and until it shows the colour, which a busy
        // machine may take longer to paint (a minute at most).
        struct Watched
        {
            std::vector<uint32_t> foreignPixels;
            uint32_t lastPixel = 0;
        };

        // Records each distinct pixel that is neither black (0) nor the colour. It returns once it
        // has watched for at least the given time and the pixel shows the colour, or after 60
        // seconds in any case; lastPixel then tells whether the colour was reached.
        auto watch = [] (int atLeastMilliseconds)
        {
            Watched watched;
            const auto start = juce::Time::getMillisecondCounter();

            for (;;)
            {
                const auto pixel = vesper::test::readScreenPixel (300, 200);
                const auto elapsed = juce::Time::getMillisecondCounter() - start;
                watched.lastPixel = pixel;

                auto& foreign = watched.foreignPixels;

                if (pixel != 0 && pixel != colour && std::find (foreign.begin(), foreign.end(), pixel) == foreign.end())
                    foreign.push_back (pixel);

                if ((elapsed >= static_cast<juce::uint32> (atLeastMilliseconds) && pixel == colour) || elapsed >= 60000)
                    return watched;

                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }
        };

        auto withNoPage = watch (1500);
        EXPECT_EQ (withNoPage.foreignPixels, std::vector<uint32_t>());
        EXPECT_EQ (withNoPage.lastPixel, colour);

        // Loads the page that draws nothing of its own, then watches again under the same rules.
        view->navigate (std::string (WebView::homeURL) + "empty");
        auto withAnEmptyPage = watch (1500);
        EXPECT_EQ (withAnEmptyPage.foreignPixels, std::vector<uint32_t>());
        EXPECT_EQ (withAnEmptyPage.lastPixel, colour);
    }

    TEST_F (WindowTest, AHelperThatCannotStartLeavesAPlainMessage)
    {
        createView ("/nonexistent/vesper-webview-helper");

        // Checked without pumping the loop: the failure from a helper that cannot start is shown
        // during createView itself.
        EXPECT_FALSE (holder.isEmbedded());
        EXPECT_EQ (holder.getFailureMessage(), "The editor page cannot be shown: The web view helper could not be started.");
    }

    TEST_F (WindowTest, AHelperThatDiesIsReplacedByAPlainMessage)
    {
        createView (VESPER_TEST_HELPER_PROGRAM);
        ASSERT_TRUE (runUntil ([&] { return holder.isEmbedded(); }));

        ::kill (helper->getProcessID(), SIGKILL);

        // The helper's death is noticed asynchronously, so the loop runs until a failure message
        // appears; after that the holder no longer counts as embedded.
        ASSERT_TRUE (runUntil ([&] { return holder.getFailureMessage().isNotEmpty(); }));
        EXPECT_FALSE (holder.isEmbedded());
        EXPECT_EQ (holder.getFailureMessage(), "The editor page cannot be shown: The web view helper stopped.");
    }
}

int main (int argc, char** argv)
{
    // Xlib requires XInitThreads before any other Xlib call, so this runs before JUCE is
    // initialised; it also has X errors ignored.
    vesper::test::prepareX11();
    // Sets up JUCE's message manager for the whole run; the tests dispatch its loop themselves.
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
