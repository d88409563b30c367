// The display-scale broadcaster over a preferences folder of the test's own: every subscribed
// editor hears a new scale and a page's reload request, whoever wrote it, and an unchanged file
// is not read again.

#include <DisplayScaleBroadcaster.h>
#include <patch/Preferences.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace Preferences = Farhaven::Preferences;
using vesper::DisplayScaleBroadcaster;

namespace
{
    struct DisplayScaleBroadcasterTest  : public ::testing::Test
    {
        DisplayScaleBroadcasterTest()
        {
            fs::remove_all (folder);
            fs::create_directories (folder);
        }

        ~DisplayScaleBroadcasterTest() override
        {
            fs::remove_all (folder);
        }

        void set (const std::string& key, const std::string& value)    { Preferences::setPreference (folder, key, value); }
        std::string get (const std::string& key)                        { return Preferences::getPreference (folder, key, "(none)"); }

        /// A subscriber that keeps what it hears, as an editor's window and page would follow it.
        DisplayScaleBroadcaster::Subscription subscribe (std::vector<std::string>& heard)
        {
            return broadcaster.subscribe ([&heard] (const std::string& scale) { heard.push_back (scale); });
        }

        fs::path folder = fs::temp_directory_path() / ("vesper-scale-broadcaster-" + std::to_string (::getpid()));
        DisplayScaleBroadcaster broadcaster { [this] { return folder; } };
    };

    using Heard = std::vector<std::string>;

    TEST_F (DisplayScaleBroadcasterTest, EveryEditorFollowsAScaleAndAReloadRequestWhoeverWroteThem)
    {
        set ("uiScale", "1");
        Heard first, second;
        auto a = subscribe (first), b = subscribe (second);

        broadcaster.check();
        EXPECT_EQ (first, Heard {});

        // A page that picks 150 % stores the scale, then asks for the reload: both windows
        // follow, whichever check sees the two writes, and the request is answered.
        set ("uiScale", "1.5");
        broadcaster.check();
        set (DisplayScaleBroadcaster::pendingReloadKey, "true");
        broadcaster.check();
        broadcaster.check();

        EXPECT_EQ (first, (Heard { "1.5", "1.5" }));
        EXPECT_EQ (second, first);
        EXPECT_EQ (get (DisplayScaleBroadcaster::pendingReloadKey), "false");

        // The same request without a new scale (150 % chosen again) is followed once more.
        set (DisplayScaleBroadcaster::pendingReloadKey, "true");
        broadcaster.check();
        EXPECT_EQ (second, (Heard { "1.5", "1.5", "1.5" }));

        // A scale written with no request, as another process's page or a hand edit leaves it,
        // is followed too; so is a deleted file, which reads as the default.
        set ("uiScale", "2");
        broadcaster.check();
        fs::remove (Preferences::getPreferencesFile (folder));
        broadcaster.check();
        EXPECT_EQ (first, (Heard { "1.5", "1.5", "1.5", "2", "1" }));
        EXPECT_EQ (second, first);
    }

    TEST_F (DisplayScaleBroadcasterTest, AnUnchangedFileIsNotReadAgain)
    {
        set ("uiScale", "2");
        Heard heard;
        auto subscription = subscribe (heard);

        // Ten seconds of an editor's timer: the first look reads the file, the others see the
        // same file and read nothing.
        for (int i = 0; i < 100; ++i)
            broadcaster.check();

        EXPECT_EQ (broadcaster.getNumReads(), 1u);

        // Another key's change is a read that tells nobody anything.
        set ("purpleKnobsEnabled", "true");

        for (int i = 0; i < 100; ++i)
            broadcaster.check();

        EXPECT_EQ (broadcaster.getNumReads(), 2u);
        EXPECT_EQ (heard, Heard {});
    }

    TEST_F (DisplayScaleBroadcasterTest, ARequestLeftPendingIsAnsweredByTheFirstEditorToOpen)
    {
        set ("uiScale", "1.5");
        set (DisplayScaleBroadcaster::pendingReloadKey, "true");

        Heard heard;
        auto subscription = subscribe (heard);
        broadcaster.check();

        EXPECT_EQ (heard, Heard { "1.5" });
        EXPECT_EQ (get (DisplayScaleBroadcaster::pendingReloadKey), "false");
    }

    TEST_F (DisplayScaleBroadcasterTest, AClosedEditorHearsNothingMoreNotEvenFromInsideANotification)
    {
        Heard first, second;
        DisplayScaleBroadcaster::Subscription b;
        auto a = broadcaster.subscribe ([&] (const std::string& scale) { first.push_back (scale); b = {}; });
        b = subscribe (second);

        broadcaster.check();
        set ("uiScale", "2");
        broadcaster.check();
        EXPECT_EQ (first, Heard { "2" });
        EXPECT_EQ (second, Heard {});

        a = {};
        set ("uiScale", "3");
        broadcaster.check();
        EXPECT_EQ (first, Heard { "2" });

        // With nobody listening the file is not even looked at, so a request waits for the
        // next editor to open.
        set (DisplayScaleBroadcaster::pendingReloadKey, "true");
        broadcaster.check();
        EXPECT_EQ (get (DisplayScaleBroadcaster::pendingReloadKey), "true");
    }
}
