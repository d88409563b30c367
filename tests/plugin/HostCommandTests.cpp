// The test host's commands for parameters, layouts, automated playback, state sequences,
// many instances and the editor, run against the built bundle.

#include "HostRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;
using vesper::test::hasLine;
using vesper::test::runTestHost;

namespace
{
    class HostCommands : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            folder = fs::temp_directory_path() / ("vesper-host-commands-" + std::to_string (getpid()) + "-" + test->name());
            fs::remove_all (folder);
            fs::create_directories (folder);
        }

        void TearDown() override
        {
            fs::remove_all (folder);
        }

        std::string path (const char* name) const    { return (folder / name).string(); }

        fs::path folder;
    };

    std::string describe (const std::vector<std::string>& args)
    {
        std::string text = "vst3host";

        for (auto& arg : args)
            text += " " + arg;

        return text;
    }
}

TEST_F (HostCommands, ListsParametersWithTheirIDsStepsGroupsAndTheWrappersBypass)
{
    auto result = runTestHost ({ "params", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The wrapper's own bypass: ID 'byps', two steps, at the top of the tree.
    const auto bypassLine = "parameter 0: id=1652125811 name=\"Bypass\" label=\"\" group=\"/\" default=0.000000 value=0.000000"
                            " text=\"Off\" steps=2 discrete=yes boolean=no automatable=yes meta=no bypass=yes values=\"Off|On\"";
    EXPECT_TRUE (hasLine (result.output, bypassLine)) << "expected:\n" << bypassLine << "\nin:\n" << result.output;
}

TEST_F (HostCommands, InfoSaysThePluginProcessesThirtyTwoBitFloatsOnly)
{
    auto result = runTestHost ({ "info", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "double precision: no")) << result.output;
}

TEST_F (HostCommands, ConvertsParameterValuesToTextsAndBack)
{
    auto texts = runTestHost ({ "text", vesper::test::pluginBundle, "Bypass", "0", "0.3", "0.7", "1" });
    ASSERT_EQ (texts.exitCode, 0) << texts.output;

    for (auto* line : { "text 0 = \"Off\"", "text 0.3 = \"Off\"", "text 0.7 = \"On\"", "text 1 = \"On\"" })
        EXPECT_TRUE (hasLine (texts.output, line)) << line << "\n" << texts.output;

    auto values = runTestHost ({ "parse", vesper::test::pluginBundle, "1652125811", "On", "Off" });
    ASSERT_EQ (values.exitCode, 0) << values.output;

    for (auto* line : { "value \"On\" = 1.000000", "value \"Off\" = 0.000000" })
        EXPECT_TRUE (hasLine (values.output, line)) << line << "\n" << values.output;
}

TEST_F (HostCommands, ReportsWhichLayoutsThePluginAccepts)
{
    auto result = runTestHost ({ "layouts", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // A VST3 host may always deactivate a bus (the wrapper then feeds or drops silence), so
    // only the channel arrangements can be refused.
    for (auto* line : { "layout stereo-stereo: accepted", "layout mono-stereo: accepted", "layout mono-mono: accepted",
                        "layout stereo-mono: refused" })
        EXPECT_TRUE (hasLine (result.output, line)) << line << "\n" << result.output;
}

TEST_F (HostCommands, PlaysThroughEachAcceptedLayoutSampleExact)
{
    // The bundle still passes audio through: the left output is the file's left channel (a
    // mono input takes it), and the right output is its right channel, or the mono channel
    // again for mono to mono.
    struct LayoutCase { const char* layout; int blockSize; bool checkRight; bool rightIsLeft; };

    const LayoutCase cases[] =
    {
        { "stereo-stereo", 512, true,  false },
        { "stereo-stereo", 1,   true,  false },
        { "mono-stereo",   64,  false, false },
        { "mono-mono",     100, true,  true  },
    };

    auto in = path ("in.wav"), out = path ("out.wav");
    auto input = vesper::test::makeSignal (48000, 2, 1500);
    ASSERT_TRUE (vesper::test::writeAudioFile (in, input));

    for (auto& c : cases)
    {
        std::vector<std::string> args { "play", vesper::test::pluginBundle, out, in, "--layout", c.layout, "--block", std::to_string (c.blockSize) };
        auto result = runTestHost (args);
        ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

        auto output = vesper::test::readAudioFile (out);
        ASSERT_EQ (output.getNumFrames(), input.getNumFrames()) << describe (args);
        ASSERT_EQ (output.sampleRate, 48000);

        for (size_t i = 0; i < input.getNumFrames(); ++i)
        {
            ASSERT_EQ (output.sample (i, 0), input.sample (i, 0)) << describe (args) << ": left, frame " << i;

            if (c.checkRight)
            {
                ASSERT_EQ (output.sample (i, 1), input.sample (i, c.rightIsLeft ? 0 : 1)) << describe (args) << ": right, frame " << i;
            }
        }
    }

    auto refused = runTestHost ({ "play", vesper::test::pluginBundle, out, in, "--layout", "stereo-mono" });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_NE (refused.output.find ("The plug-in refuses the layout stereo-mono"), std::string::npos) << refused.output;
}

TEST_F (HostCommands, DeliversAutomationAtItsOffsetInsideBlocksAcrossARateAndBlockSizeSwitch)
{
    auto in = path ("in.wav"), out = path ("out.wav");
    auto input = vesper::test::makeSignal (44100, 2, 1000);
    ASSERT_TRUE (vesper::test::writeAudioFile (in, input));

    // Blocks of 256 up to frame 512, then blocks of 100 at 48000 Hz: 0-255, 256-511 | 512-611,
    // 612-711, 712-811, 812-911, 912-999.
    std::vector<std::string> args { "play", vesper::test::pluginBundle, out, in, "--block", "256",
                                    "--set", "Bypass=0",
                                    "--at", "300:Bypass=1", "--at", "650:Bypass=0", "--at", "999:1652125811=1",
                                    "--switch", "512:48000:100" };
    auto result = runTestHost (args);
    ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

    const char* expectedLines[] =
    {
        "at: frame 0 (block 0, offset 0) Bypass = 0.000000",
        "at: frame 300 (block 1, offset 44) Bypass = 1.000000",
        "switch: at frame 512 to 48000 Hz, block size 100",
        "at: frame 650 (block 3, offset 38) Bypass = 0.000000",
        "at: frame 999 (block 6, offset 87) 1652125811 = 1.000000",
        "audio: 1000 frames in 7 blocks, 4 parameter change(s)",
    };

    for (auto* line : expectedLines)
        EXPECT_TRUE (hasLine (result.output, line)) << line << "\n" << result.output;

    // Bypassed or not, the audio passes through unchanged, across the switch too.
    auto output = vesper::test::readAudioFile (out);
    ASSERT_EQ (output.getNumFrames(), input.getNumFrames());
    EXPECT_EQ (output.interleaved, input.interleaved);
}

TEST_F (HostCommands, RunsStateSequencesAndKeepsTheInstanceWorking)
{
    auto a = path ("a.bin"), b = path ("b.bin");

    std::vector<std::string> args { "state", vesper::test::pluginBundle,
                                    "save:" + a, "set:Bypass=1", "save:" + b,
                                    "restore:" + a, "show",                       // back to A
                                    "set:Bypass=1", "restore:" + a, "show",       // the undo case
                                    "restore:" + b, "restore:" + b, "show",       // the same chunk twice
                                    "random:3000:7", "play:2048",
                                    "truncate:" + b + ":9", "play:1000", "show" };

    auto result = runTestHost (args);
    ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

    auto bypassLines = [&]
    {
        std::vector<std::string> found;
        size_t at = 0;

        while ((at = result.output.find ("name=\"Bypass\"", at)) != std::string::npos)
        {
            auto lineEnd = result.output.find ('\n', at);
            found.push_back (result.output.substr (at, lineEnd - at));
            at = lineEnd;
        }

        return found;
    }();

    ASSERT_EQ (bypassLines.size(), 4u) << result.output;
    EXPECT_NE (bypassLines[0].find ("text=\"Off\""), std::string::npos) << bypassLines[0];
    EXPECT_NE (bypassLines[1].find ("text=\"Off\""), std::string::npos) << bypassLines[1];
    EXPECT_NE (bypassLines[2].find ("text=\"On\""), std::string::npos) << bypassLines[2];

    EXPECT_TRUE (hasLine (result.output, "random: 3000 bytes (seed 7)")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "truncate " + b + ": first 9 bytes")) << result.output;
    EXPECT_GT (fs::file_size (a), 0u);
}

TEST_F (HostCommands, CreatesInstancesInARowAndManyAtOnce)
{
    auto result = runTestHost ({ "instances", vesper::test::pluginBundle, "20", "8", "--blocks", "4" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "in a row: 20 instances created, played and destroyed")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "at once: 8 instances played 4 blocks each, all finite")) << result.output;
}

TEST_F (HostCommands, EditorCommandOpensOnlyWhatThePluginHas)
{
    // The bundle has no editor yet; the command says so rather than showing an empty window.
    auto result = runTestHost ({ "editor", vesper::test::pluginBundle, "--seconds", "0.2" });
    const bool hasDisplay = std::getenv ("DISPLAY") != nullptr && *std::getenv ("DISPLAY") != 0;

    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_NE (result.output.find (hasDisplay ? "The plug-in has no editor" : "DISPLAY is not set"), std::string::npos) << result.output;
}

TEST_F (HostCommands, AnswersEachBadArgumentWithOneClearLine)
{
    auto in = path ("in.wav"), out = path ("out.wav"), state = path ("state.bin");
    ASSERT_TRUE (vesper::test::writeAudioFile (in, vesper::test::makeSignal (44100, 2, 500)));

    const std::string bundle = vesper::test::pluginBundle;

    struct BadCase
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };

    const BadCase cases[] =
    {
        { { "play", bundle, out, in, "--at", "5:Bypass" },              2, "--at needs FRAME:PARAM=VALUE" },
        { { "play", bundle, out, in, "--at", "x:Bypass=1" },            2, "The frame of --at must be a whole number from 0" },
        { { "play", bundle, out, in, "--at", "5:Bypass=2" },            2, "Parameter values are normalised: 0 to 1" },
        { { "play", bundle, out, in, "--at", "500:Bypass=1" },          1, "An automation point lies past the end of the audio: frame 500" },
        { { "play", bundle, out, in, "--at", "5:nothing=1" },           1, "Unknown parameter nothing" },
        { { "play", bundle, out, in, "--switch", "0:48000:64" },        2, "The frame of --switch must be a whole number from 1" },
        { { "play", bundle, out, in, "--switch", "10:1000:64" },        2, "The sample rate of --switch must be between 8000 and 384000 Hz" },
        { { "play", bundle, out, in, "--switch", "10:48000:0" },        2, "The block size must be between 1 and 65536" },
        { { "play", bundle, out, in, "--switch", "10:48000" },          2, "--switch needs FRAME:RATE:BLOCK" },
        { { "play", bundle, out, in, "--layout", "quad" },              2, "Unknown layout quad" },
        { { "play", bundle, out },                                      2, "play needs a bundle, an output file and at least one input file" },
        { { "text", bundle, "Bypass", "1.5" },                          2, "Parameter values are normalised: 0 to 1" },
        { { "parse", bundle, "Bypass" },                                2, "parse needs a bundle, a parameter and at least one text" },
        { { "state", bundle, "bogus" },                                 2, "Unknown state step bogus" },
        { { "state", bundle, "random:x:1" },                            2, "random needs random:BYTES:SEED" },
        { { "state", bundle, "truncate:" + state },                     2, "truncate needs truncate:FILE:BYTES" },
        { { "state", bundle, "restore:" + state },                      1, "The state file cannot be read" },
        { { "instances", bundle, "x", "2" },                            2, "The instance counts must be whole numbers from 0" },
        { { "instances", bundle, "1", "1", "--blocks", "0" },           2, "The number of blocks must be between 1 and 100000" },
    };

    for (auto& c : cases)
    {
        auto result = runTestHost (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << describe (c.args) << "\n" << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << describe (c.args) << "\nexpected \"" << c.message << "\" in:\n" << result.output;
    }
}
