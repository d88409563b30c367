// The real editor of the built bundle, opened by the test host under the test run's X display:
// the page from the embedded files, messages both ways, the panel following the host and the
// audio, the display scale, the helper's end, and a helper that is missing or crashes.

#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vesper::test::HostResult;
using vesper::test::hasLine;
using vesper::test::shellQuoted;

namespace
{
    // Where the panel's controls are, in pixels from the editor's top left corner at scale 1.
    constexpr const char* inputKnob = "285,70,63,63";
    constexpr const char* leds      = "548,72,17,50";
    constexpr const char* mixKnobDragDown = "drag:392,101,0,40";
    constexpr const char* keyFour   = "click:901,92";
    constexpr const char* keySeven  = "click:833,126";

    // What the keys and the knob send reaches the host parameter in its own time: the steps wait
    // for the value, never for a fixed time. Mix starts at 0.25, and the drag turns it down 0.2.
    constexpr const char* program47Reached = "until:program=0.474747";
    constexpr const char* program74Reached = "until:program=0.747475";
    constexpr const char* mixTurnedDown    = "until:mix<0.2";

    // How long the window stays open before the steps; the steps wait for the page themselves.
    constexpr const char* pageLoadSeconds = "1";

    struct EditorTest  : public ::testing::Test
    {
        void SetUp() override
        {
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (the test run starts Xvfb)";

            folder = fs::temp_directory_path() / ("vesper-editor-test-" + std::to_string (::getpid()) + "-"
                                                  + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            fs::remove_all (folder);
            fs::create_directories (folder / "config");
        }

        void TearDown() override
        {
            if (! folder.empty() && ! HasFailure())
                fs::remove_all (folder);
        }

        /// Runs the test host's editor command with the steps, its preferences in the test's own
        /// folder, and a time limit so that a hung window cannot hang the run.
        HostResult runEditor (const std::vector<std::string>& steps, const std::string& bundle = vesper::test::pluginBundle,
                              const std::vector<std::string>& extra = {})
        {
            std::vector<std::string> args { "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                            "timeout", "-k", "10", "240", vesper::test::testHost,
                                            "editor", bundle, "--seconds", pageLoadSeconds };

            args.insert (args.end(), extra.begin(), extra.end());

            for (auto& s : steps)
            {
                args.push_back ("--do");
                args.push_back (s);
            }

            return vesper::test::runProgram ("env", args);
        }

        void writePreferences (const std::string& json)
        {
            auto file = folder / "config" / "OstravelDSP" / "twl-ii" / "preferences.json";
            fs::create_directories (file.parent_path());
            std::ofstream (file) << json;
        }

        std::string readPreferences()
        {
            std::ifstream file (folder / "config" / "OstravelDSP" / "twl-ii" / "preferences.json");
            std::ostringstream text;
            text << file.rdbuf();
            return text.str();
        }

        fs::path folder;
    };

    /// The numbers of every "probe NAME: lit=L mean=M pixels=P [changed=C]" line for one name, in order.
    struct Probe { int lit = -1, mean = -1, pixels = -1, changed = -1; };

    std::vector<Probe> probes (const std::string& output, const std::string& name)
    {
        std::vector<Probe> found;
        std::regex pattern ("probe " + name + ": lit=([0-9]+) mean=([0-9]+) pixels=([0-9]+)(?: changed=([0-9]+))?");

        for (std::sregex_iterator i (output.begin(), output.end(), pattern), end; i != end; ++i)
            found.push_back ({ std::stoi ((*i)[1]), std::stoi ((*i)[2]), std::stoi ((*i)[3]), (*i)[4].matched ? std::stoi ((*i)[4]) : -1 });

        return found;
    }

    /// The normalised value of a "value PARAM: V TEXT" line, or -1.
    double shownValue (const std::string& output, const std::string& name, int occurrence = 0)
    {
        std::regex pattern ("value " + name + ": ([0-9.]+)");
        int n = 0;

        for (std::sregex_iterator i (output.begin(), output.end(), pattern), end; i != end; ++i)
            if (n++ == occurrence)
                return std::stod ((*i)[1]);

        return -1;
    }

    bool isPNG (const fs::path& file, int width, int height)
    {
        std::ifstream stream (file, std::ios::binary);
        unsigned char header[24] {};
        stream.read (reinterpret_cast<char*> (header), sizeof (header));

        auto readBigEndian = [&] (int offset)
        {
            return (header[offset] << 24) | (header[offset + 1] << 16) | (header[offset + 2] << 8) | header[offset + 3];
        };

        return stream && header[1] == 'P' && header[2] == 'N' && header[3] == 'G'
            && readBigEndian (16) == width && readBigEndian (20) == height;
    }

    constexpr const char* cleanClose = "editor: closed, helper processes 0, zombies 0, helper windows 0, all windows ";

    /// The lines that report a closing with no process and no helper window left.
    size_t countCleanClosings (const std::string& output)
    {
        size_t count = 0;

        for (size_t at = 0; (at = output.find (cleanClose, at)) != std::string::npos; at += 1)
            ++count;

        return count;
    }

    /// The numbers of all windows on the screen after each closing.
    std::vector<int> windowsAfterClosing (const std::string& output)
    {
        std::vector<int> counts;
        std::regex pattern ("editor: closed, .*all windows ([0-9]+)");

        for (std::sregex_iterator i (output.begin(), output.end(), pattern), end; i != end; ++i)
            counts.push_back (std::stoi ((*i)[1]));

        return counts;
    }

    // Waits for the panel to be painted, however slow the machine.
    constexpr const char* pageShown = "page:90";

    // Waits until the page itself says that it takes input: its panel has drawn with the
    // plug-in's values, and no reload or status text has come since. Every step that clicks,
    // drags or types on the page comes after it.
    constexpr const char* pageReady = "ready:90";
}

//==============================================================================
TEST_F (EditorTest, ShowsThePageFromTheEmbeddedFilesAndItsStatusTextsAndLeavesNothingBehind)
{
    auto shot = folder / "editor.png";
    auto statusShot = folder / "status.png";
    auto result = runEditor ({ pageShown, "probe:page", "shot:" + shot.string(), "reload:" + statusShot.string(), pageShown, "probe:page" });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "editor: opened 956 x 161")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "editor: helper processes 1, zombies 0")) << result.output;

    // The panel fills the window; a page that did not load leaves it black.
    auto page = probes (result.output, "page");
    ASSERT_EQ (page.size(), 2u) << result.output;
    EXPECT_GT (page[0].lit, 50) << result.output;
    EXPECT_TRUE (isPNG (shot, 956, 161));

    // Prepared at another rate, the plug-in loads its patch anew and reports the load as status
    // texts; held before the page reloads, the window shows one (a line of white text on black)
    // in place of the panel ...
    EXPECT_TRUE (hasLine (result.output, "editor: prepared at 48000 Hz")) << result.output;
    auto status = probes (result.output, "status");
    ASSERT_EQ (status.size(), 1u) << result.output;
    EXPECT_GT (status[0].pixels, 200) << result.output;
    EXPECT_LT (status[0].lit, 10) << result.output;
    EXPECT_TRUE (isPNG (statusShot, 956, 161));

    // ... and the reloaded page shows the panel again.
    EXPECT_GT (page[1].lit, 50) << result.output;
    EXPECT_LT (page[1].changed, 956 * 161 / 50) << result.output;

    EXPECT_EQ (countCleanClosings (result.output), 1u) << result.output;
}

TEST_F (EditorTest, TheWindowGoesFromDarkStraightToThePanel)
{
    // The screen looked at every 20 ms from the moment the window opens until the panel shows:
    // never a light frame (the helper's own window or an empty page) in between.
    std::vector<std::string> steps;

    for (int i = 0; i < 120; ++i)
    {
        steps.push_back ("probe:opening");
        steps.push_back ("wait:20");
    }

    steps.push_back (pageShown);
    auto result = runEditor (steps, vesper::test::pluginBundle, { "--seconds", "0" });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    ASSERT_TRUE (hasLine (result.output, "editor: page shown")) << result.output;

    auto opening = probes (result.output, "opening");
    ASSERT_EQ (opening.size(), 120u) << result.output;

    for (auto& frame : opening)
        EXPECT_LT (frame.mean, 100) << result.output;
}

TEST_F (EditorTest, KeysAndKnobsOnThePageChangeTheParametersTheHostSees)
{
    auto result = runEditor ({ pageReady, "show:program", "show:mix", keyFour, keySeven, program47Reached, "show:program",
                               mixKnobDragDown, mixTurnedDown, "show:mix" });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    ASSERT_TRUE (hasLine (result.output, "editor: page ready")) << result.output;
    EXPECT_NE (shownValue (result.output, "program"), -1) << result.output;
    EXPECT_NEAR (shownValue (result.output, "program", 1), 47.0 / 99.0, 1.0e-4) << result.output;

    // The knob turns down by 40 pixels' worth from wherever it started.
    const auto mixBefore = shownValue (result.output, "mix"), mixAfter = shownValue (result.output, "mix", 1);
    EXPECT_GT (mixBefore, 0.1) << result.output;
    EXPECT_LT (mixAfter, mixBefore - 0.05) << result.output;
    EXPECT_GE (mixAfter, 0.0) << result.output;
}

TEST_F (EditorTest, ARestoreLeavesThePageTakingInputButAReloadMakesItSayReadyAgainFirst)
{
    // The restore hands back a chunk whose Mix differs from the instance's; the plug-in keeps
    // its patch, so the page only receives the values: the keys pressed right after it land
    // on the same page. Preparing at another rate builds the patch anew and reloads the page,
    // which must say that it is ready again before the keys are pressed, or they would land
    // on a page still loading.
    auto result = runEditor ({ pageReady, "show:program", "show:mix", "restore", keyFour, keySeven, program47Reached, "show:program", "show:mix",
                               "reload", pageReady, keySeven, keyFour, program74Reached, "show:program" });

    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Held right after each, the window shows the panel after the restore, still ready, and a
    // status text after the reload, no longer ready.
    const std::regex held ("editor: held, page (ready|not ready)\n");
    std::vector<std::string> heldPages;

    for (std::sregex_iterator i (result.output.begin(), result.output.end(), held), end; i != end; ++i)
        heldPages.push_back ((*i)[1]);

    EXPECT_EQ (heldPages, (std::vector<std::string> { "ready", "not ready" })) << result.output;

    auto status = probes (result.output, "status");
    ASSERT_EQ (status.size(), 2u) << result.output;
    EXPECT_GT (status[0].lit, 50) << result.output;
    EXPECT_LT (status[1].lit, 10) << result.output;
    EXPECT_GT (status[1].pixels, 200) << result.output;

    // The host sees the restored Mix, and the keys change the program on both pages.
    EXPECT_NEAR (shownValue (result.output, "mix", 1), shownValue (result.output, "mix"), 1.0e-4) << result.output;
    EXPECT_NE (shownValue (result.output, "program"), 47.0 / 99.0) << result.output;
    EXPECT_NEAR (shownValue (result.output, "program", 1), 47.0 / 99.0, 1.0e-4) << result.output;
    EXPECT_NEAR (shownValue (result.output, "program", 2), 74.0 / 99.0, 1.0e-4) << result.output;

    const std::regex ready ("editor: page ready\n");
    EXPECT_EQ (std::distance (std::sregex_iterator (result.output.begin(), result.output.end(), ready), std::sregex_iterator()), 2)
        << result.output;
}

TEST_F (EditorTest, AfterSettingsThatCannotBeReadAGoodRestoreBringsBackAPanelTakingInput)
{
    // A damaged chunk leaves the plug-in's settings alone and puts a status text in place of
    // the panel. The good chunk handed back after it (the host's undo of that restore) keeps
    // the patch too, so nothing reloads the page: the plug-in itself must bring the panel back,
    // and the page must say that it is ready before the keys are pressed.
    auto result = runEditor ({ pageReady, "show:program", "damaged", "restore", pageReady, "probe:page",
                               keyFour, keySeven, program47Reached, "show:program" });

    ASSERT_EQ (result.exitCode, 0) << result.output;

    // Held right after the damaged chunk, the window shows a line of white text on black and
    // the page no longer says that it is ready.
    const std::regex held ("editor: held, page (ready|not ready)\n");
    std::vector<std::string> heldPages;

    for (std::sregex_iterator i (result.output.begin(), result.output.end(), held), end; i != end; ++i)
        heldPages.push_back ((*i)[1]);

    ASSERT_EQ (heldPages.size(), 2u) << result.output;
    EXPECT_EQ (heldPages[0], "not ready") << result.output;

    auto status = probes (result.output, "status");
    ASSERT_EQ (status.size(), 2u) << result.output;
    EXPECT_LT (status[0].lit, 10) << result.output;
    EXPECT_GT (status[0].pixels, 200) << result.output;

    // After the restore the page is ready again, shows the panel, and its keys change the program.
    const std::regex ready ("editor: page ready\n");
    EXPECT_EQ (std::distance (std::sregex_iterator (result.output.begin(), result.output.end(), ready), std::sregex_iterator()), 2)
        << result.output;

    auto page = probes (result.output, "page");
    ASSERT_EQ (page.size(), 1u) << result.output;
    EXPECT_GT (page[0].lit, 50) << result.output;

    EXPECT_NE (shownValue (result.output, "program"), 47.0 / 99.0) << result.output;
    EXPECT_NEAR (shownValue (result.output, "program", 1), 47.0 / 99.0, 1.0e-4) << result.output;
}

TEST_F (EditorTest, AHostChangeMovesTheKnobAndTheLevelLampsFollowTheAudio)
{
    auto result = runEditor ({ pageShown, std::string ("probe:input:") + inputKnob, "set:Input Level=1", "wait:500",
                               std::string ("probe:input:") + inputKnob,
                               std::string ("probe:leds:") + leds, "audio:tone", "wait:1500",
                               std::string ("probe:leds:") + leds, "audio:silence", "wait:1500",
                               std::string ("probe:leds:") + leds });

    ASSERT_EQ (result.exitCode, 0) << result.output;

    auto input = probes (result.output, "input");
    ASSERT_EQ (input.size(), 2u) << result.output;
    EXPECT_GT (input[1].changed, 20) << result.output;

    // Dark without audio, lit while the tone plays, dark again while silence plays.
    auto lamps = probes (result.output, "leds");
    ASSERT_EQ (lamps.size(), 3u) << result.output;
    EXPECT_GT (lamps[1].changed, 10) << result.output;
    EXPECT_GT (lamps[2].changed, 10) << result.output;
    EXPECT_GT (lamps[1].mean, lamps[0].mean) << result.output;
    EXPECT_LT (lamps[2].mean, lamps[1].mean) << result.output;
}

TEST_F (EditorTest, TheWindowTakesTheStoredDisplayScaleAndAPendingReloadIsCleared)
{
    struct Case { const char* scale; const char* size; };

    // Scales outside 1 to 3 give 1, as does a text that is no decimal number (read as the page reads it).
    for (auto [scale, size] : { Case { "1.5x", "1434 x 242" }, Case { "+1.5", "1434 x 242" }, Case { "3", "2868 x 483" },
                                  Case { "3.5", "956 x 161" }, Case { "nan", "956 x 161" } })
    {
        writePreferences (std::string ("{\"uiScale\": \"") + scale + "\", \"_pendingEditorReload\": \"true\"}");
        auto result = runEditor ({ "size" });

        ASSERT_EQ (result.exitCode, 0) << scale << "\n" << result.output;
        EXPECT_TRUE (hasLine (result.output, std::string ("editor: opened ") + size)) << scale << "\n" << result.output;
        EXPECT_TRUE (hasLine (result.output, std::string ("editor: size ") + size)) << scale << "\n" << result.output;
        EXPECT_NE (readPreferences().find ("\"_pendingEditorReload\": \"false\""), std::string::npos) << readPreferences();
    }
}

TEST_F (EditorTest, ADisplayScaleChosenOnThePageResizesTheWindow)
{
    // The About overlay's "150%": the page stores the scale and asks for a reload, which the
    // window's preference timer answers by taking the new size.
    auto result = runEditor ({ pageReady, "click:933,15", "wait:500", "click:623,90", "wait:1000", "size", "shot:" + (folder / "scaled.png").string() });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "editor: opened 956 x 161")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "editor: size 1434 x 242")) << result.output;

    auto preferences = readPreferences();
    EXPECT_NE (preferences.find ("\"uiScale\": \"1.5\""), std::string::npos) << preferences;
    EXPECT_NE (preferences.find ("\"_pendingEditorReload\": \"false\""), std::string::npos) << preferences;
}

// Right of the panel's 956 pixels at 100 %, inside a window at 150 %: the page's black while the
// page is drawn at 100 %, the panel once it is drawn at 150 %.
constexpr const char* beyondThePanel = "probe:beyond:1000,40,400,150";

TEST_F (EditorTest, AScaleChosenInOneInstancesWindowResizesEveryOpenWindowAndItsPage)
{
    // Two instances' editors; the second one's About overlay picks 150 %. The first follows at
    // its own timer's tick, and its page then draws again: on a busy machine that takes a while.
    auto result = runEditor ({ pageShown, "editor:2", pageReady, "click:933,15", "wait:500", "click:623,90", "wait:1500",
                               "size", beyondThePanel, "editor:1", "wait:2000", "size", beyondThePanel },
                             vesper::test::pluginBundle, { "--editors", "2" });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    auto beyond = probes (result.output, "beyond");
    ASSERT_EQ (beyond.size(), 2u) << result.output;

    // The window whose page asked, and the other one, each take the size and draw the page at 150 %.
    const std::regex sizes ("editor: size 1434 x 242\n");
    EXPECT_EQ (std::distance (std::sregex_iterator (result.output.begin(), result.output.end(), sizes), std::sregex_iterator()), 2)
        << result.output;
    EXPECT_GT (beyond[0].lit, 50) << result.output;
    EXPECT_GT (beyond[1].lit, 50) << result.output;
    EXPECT_NE (readPreferences().find ("\"_pendingEditorReload\": \"false\""), std::string::npos) << readPreferences();
}

TEST_F (EditorTest, AScaleChosenInAnotherProcessResizesTheWindowAndItsPage)
{
    // The test plays the other process: once the page is shown, it stores 150 % and the reload
    // request, as another host's TWL-II page would.
    std::string command;

    for (auto& arg : std::vector<std::string> { "XDG_CONFIG_HOME=" + (folder / "config").string(), "timeout", "-k", "10", "240",
                                               vesper::test::testHost, "editor", vesper::test::pluginBundle, "--seconds", pageLoadSeconds,
                                               "--do", pageShown, "--do", "wait:3000", "--do", "size", "--do", beyondThePanel })
        command += (command.empty() ? "env " : " ") + shellQuoted (arg);

    auto* pipe = popen ((command + " 2>&1").c_str(), "r");
    ASSERT_NE (pipe, nullptr);
    std::string output;
    char line[4096];

    while (fgets (line, sizeof (line), pipe) != nullptr)
    {
        output += line;

        if (std::string (line) == "editor: page shown\n")
            writePreferences (R"({"uiScale": "1.5", "_pendingEditorReload": "true"})");
    }

    ASSERT_EQ (pclose (pipe), 0) << output;
    EXPECT_TRUE (hasLine (output, "editor: opened 956 x 161")) << output;
    EXPECT_TRUE (hasLine (output, "editor: size 1434 x 242")) << output;

    auto beyond = probes (output, "beyond");
    ASSERT_EQ (beyond.size(), 1u) << output;
    EXPECT_GT (beyond[0].lit, 50) << output;
    EXPECT_NE (readPreferences().find ("\"_pendingEditorReload\": \"false\""), std::string::npos) << readPreferences();
}

TEST_F (EditorTest, TheHostMayResizeTheWindowAndThePageFollows)
{
    auto result = runEditor ({ pageShown, "resize:2000,500", "size", "wait:500", "probe:panel:0,0,956,161", "probe:below:0,200,1800,300" });

    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "editor: size 2000 x 500")) << result.output;

    // The panel keeps its size at the top left; the page's black fills the rest of the window
    // (as far as the test run's 1920 x 1080 screen shows it).
    auto panel = probes (result.output, "panel"), below = probes (result.output, "below");
    ASSERT_EQ (panel.size(), 1u) << result.output;
    ASSERT_EQ (below.size(), 1u) << result.output;
    EXPECT_GT (panel[0].lit, 50) << result.output;
    EXPECT_EQ (below[0].pixels, 0) << result.output;
    EXPECT_EQ (below[0].lit, 0) << result.output;
}

TEST_F (EditorTest, OpeningAndClosingFiftyTimesLeaksNoProcessAndNoWindow)
{
    auto result = runEditor ({}, vesper::test::pluginBundle, { "--repeat", "50", "--seconds", "0.4" });

    ASSERT_EQ (result.exitCode, 0) << result.output;

    EXPECT_EQ (countCleanClosings (result.output), 50u) << result.output;

    // No window is left per opening either. The count covers the whole screen, where other
    // tests of the run may have a few windows of their own; a leak would add fifty.
    auto windows = windowsAfterClosing (result.output);
    ASSERT_EQ (windows.size(), 50u) << result.output;
    EXPECT_LT (windows.back(), windows.front() + 10) << result.output;
}

TEST_F (EditorTest, AHelperThatIsMissingOrCrashesLeavesAWorkingPlugInWithAPlainMessage)
{
    struct Case { const char* name; const char* helperScript; };

    for (auto [name, script] : { Case { "missing", nullptr }, Case { "crashing", "#!/bin/sh\nkill -SEGV $$\n" } })
    {
        auto bundle = folder / name / fs::path (vesper::test::pluginBundle).filename();
        fs::create_directories (bundle.parent_path());
        fs::copy (vesper::test::pluginBundle, bundle, fs::copy_options::recursive);

        auto helper = bundle / "Contents" / "x86_64-linux" / "vesper-webview-helper";
        ASSERT_TRUE (fs::exists (helper));
        fs::remove (helper);

        if (script != nullptr)
        {
            std::ofstream (helper) << script;
            fs::permissions (helper, fs::perms::owner_all);
        }

        auto shot = folder / (std::string (name) + ".png");
        auto result = runEditor ({ "wait:1000", "probe:page", "shot:" + shot.string(), "show:program", keyFour, keySeven, "show:program" },
                                 bundle.string());

        ASSERT_EQ (result.exitCode, 0) << name << "\n" << result.output;
        EXPECT_TRUE (hasLine (result.output, "editor: opened 956 x 161")) << name << "\n" << result.output;
        EXPECT_TRUE (hasLine (result.output, "editor: helper processes 0, zombies 0")) << name << "\n" << result.output;

        // A line of white text on black where the panel would be; the instance carries on.
        auto page = probes (result.output, "page");
        ASSERT_EQ (page.size(), 1u) << result.output;
        EXPECT_GT (page[0].pixels, 200) << name << "\n" << result.output;
        EXPECT_LT (page[0].lit, 10) << name << "\n" << result.output;
        EXPECT_NE (shownValue (result.output, "program"), -1) << name << "\n" << result.output;
        EXPECT_EQ (shownValue (result.output, "program", 1), shownValue (result.output, "program")) << name << "\n" << result.output;
        EXPECT_EQ (countCleanClosings (result.output), 1u) << name << "\n" << result.output;
    }
}
