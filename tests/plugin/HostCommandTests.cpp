// The test host's commands for parameters, layouts, automated playback, state sequences,
// many instances and the editor, run against the built bundle.

#include "HostRunner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <regex>
#include <sstream>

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

    // The patch's six parameters in endpoint order, each with the string hash of its endpoint
    // ID (top bit cleared) as its host ID, normalised defaults and values, at the top of the
    // tree; then the wrapper's own bypass with the ID 'byps'.
    const char* expectedLines[] =
    {
        "parameters: 7",
        "parameter 0: id=1838096004 name=\"Program\" label=\"\" group=\"/\" default=0.020202 value=0.020202 text=\"2.0\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 1: id=108124 name=\"Mix\" label=\"\" group=\"/\" default=0.250000 value=0.250000 text=\"0.25\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 2: id=1368695258 name=\"Input Level\" label=\"\" group=\"/\" default=0.500000 value=0.500000 text=\"0.5\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 3: id=1305086723 name=\"Output Level\" label=\"\" group=\"/\" default=0.500000 value=0.500000 text=\"1.0\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 4: id=773352680 name=\"Bypass\" label=\"\" group=\"/\" default=0.000000 value=0.000000 text=\"0.0\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 5: id=1538089321 name=\"Vintage\" label=\"\" group=\"/\" default=1.000000 value=1.000000 text=\"1.0\" steps=2147483647 discrete=no boolean=no automatable=yes meta=no bypass=no",
        "parameter 6: id=1652125811 name=\"Bypass\" label=\"\" group=\"/\" default=0.000000 value=0.000000"
            " text=\"Off\" steps=2 discrete=yes boolean=no automatable=yes meta=no bypass=yes values=\"Off|On\"",
    };

    for (auto* line : expectedLines)
        EXPECT_TRUE (hasLine (result.output, line)) << "expected:\n" << line << "\nin:\n" << result.output;
}

TEST_F (HostCommands, InfoSaysThePluginProcessesThirtyTwoBitFloatsOnly)
{
    auto result = runTestHost ({ "info", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "double precision: no")) << result.output;
}

TEST_F (HostCommands, ConvertsParameterValuesToTextsAndBack)
{
    // Normalised values become texts of values in each parameter's own range, snapped to
    // its grid; texts become normalised values, and a text that is no number gives the default.
    struct TextCase { std::string parameter; std::vector<std::string> inputs, expectedLines; };

    const TextCase textCases[] =
    {
        { "Program",      { "0", "0.5", "1" },   { "text 0 = \"0.0\"", "text 0.5 = \"50.0\"", "text 1 = \"99.0\"" } },
        { "Mix",          { "0.25", "0.5" },     { "text 0.25 = \"0.25\"", "text 0.5 = \"0.5\"" } },
        { "Output Level", { "0.5", "0.75" },     { "text 0.5 = \"1.0\"", "text 0.75 = \"1.5\"" } },
        { "Bypass",       { "0.3", "0.7" },      { "text 0.3 = \"0.0\"", "text 0.7 = \"1.0\"" } },
        { "1652125811",   { "0", "0.3", "0.7", "1" }, { "text 0 = \"Off\"", "text 0.3 = \"Off\"", "text 0.7 = \"On\"", "text 1 = \"On\"" } },
    };

    for (auto& c : textCases)
    {
        std::vector<std::string> args { "text", vesper::test::pluginBundle, c.parameter };
        args.insert (args.end(), c.inputs.begin(), c.inputs.end());
        auto texts = runTestHost (args);
        ASSERT_EQ (texts.exitCode, 0) << describe (args) << "\n" << texts.output;

        for (auto& line : c.expectedLines)
            EXPECT_TRUE (hasLine (texts.output, line)) << describe (args) << ": " << line << "\n" << texts.output;
    }

    const TextCase parseCases[] =
    {
        { "Mix",          { "0.25", "nonsense" },  { "value \"0.25\" = 0.250000", "value \"nonsense\" = 0.250000" } },
        { "Output Level", { "1.5", "3" },          { "value \"1.5\" = 0.750000", "value \"3\" = 1.000000" } },
        { "Program",      { "99", "x" },           { "value \"99\" = 1.000000", "value \"x\" = 0.020202" } },
        { "1652125811",   { "On", "Off" },         { "value \"On\" = 1.000000", "value \"Off\" = 0.000000" } },
    };

    for (auto& c : parseCases)
    {
        std::vector<std::string> args { "parse", vesper::test::pluginBundle, c.parameter };
        args.insert (args.end(), c.inputs.begin(), c.inputs.end());
        auto values = runTestHost (args);
        ASSERT_EQ (values.exitCode, 0) << describe (args) << "\n" << values.output;

        for (auto& line : c.expectedLines)
            EXPECT_TRUE (hasLine (values.output, line)) << describe (args) << ": " << line << "\n" << values.output;
    }
}

TEST_F (HostCommands, ReportsWhichLayoutsThePluginAccepts)
{
    auto result = runTestHost ({ "layouts", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The processor takes stereo or mono in to stereo or mono out, but not stereo to mono and
    // never a disabled bus. A VST3 host may deactivate a bus all the same (the wrapper then
    // feeds it silence or drops its output) and sends its last layout in its place, so the
    // host sees a disabled bus accepted wherever the bus's last layout would be.
    for (auto* line : { "layout stereo-stereo: host accepted, processor accepted",
                        "layout mono-stereo: host accepted, processor accepted",
                        "layout mono-mono: host accepted, processor accepted",
                        "layout stereo-mono: host refused, processor refused",
                        "layout off-stereo: host accepted, processor refused",
                        "layout off-mono: host refused, processor refused",
                        "layout stereo-off: host accepted, processor refused",
                        "layout mono-off: host accepted, processor refused",
                        "layout off-off: host accepted, processor refused" })
        EXPECT_TRUE (hasLine (result.output, line)) << line << "\n" << result.output;
}

TEST_F (HostCommands, PlaysEachAcceptedLayoutAsTheEngineDoes)
{
    // A mono input takes the file's left channel. Stereo to stereo is the engine's own output;
    // mono to mono feeds the mono channel to both of the unit's inputs and gives the mean of
    // its two outputs. Mono to stereo feeds the mono channel left and whatever the host's
    // buffer holds right, so only its left input is known: it must play, finite and audible.
    enum class Expect { stereo, monoMean, playsOnly };
    struct LayoutCase { const char* layout; int blockSize; Expect expect; };

    const LayoutCase cases[] =
    {
        { "stereo-stereo", 512, Expect::stereo },
        { "stereo-stereo", 1,   Expect::stereo },
        { "mono-stereo",   64,  Expect::playsOnly },
        { "mono-mono",     100, Expect::monoMean },
        { "mono-mono",     700, Expect::monoMean },
    };

    auto in = path ("in.wav"), out = path ("out.wav"), reference = path ("reference.wav"), monoIn = path ("mono.wav");
    auto input = vesper::test::makeSignal (48000, 2, 1500);
    ASSERT_TRUE (vesper::test::writeAudioFile (in, input));

    auto monoInput = input;

    for (size_t i = 0; i < monoInput.getNumFrames(); ++i)
        monoInput.interleaved[i * 2 + 1] = monoInput.interleaved[i * 2];

    ASSERT_TRUE (vesper::test::writeAudioFile (monoIn, monoInput));

    for (auto& c : cases)
    {
        std::vector<std::string> args { "play", vesper::test::pluginBundle, out, in, "--layout", c.layout, "--block", std::to_string (c.blockSize) };
        auto result = runTestHost (args);
        ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

        auto output = vesper::test::readAudioFile (out);
        ASSERT_EQ (output.getNumFrames(), input.getNumFrames()) << describe (args);
        ASSERT_EQ (output.sampleRate, 48000);

        float peak = 0;

        for (auto sample : output.interleaved)
        {
            ASSERT_TRUE (std::isfinite (sample)) << describe (args);
            peak = std::max (peak, std::abs (sample));
        }

        EXPECT_GT (peak, 0.01f) << describe (args) << ": silent";

        if (c.expect == Expect::playsOnly)
            continue;

        auto rendered = vesper::test::renderReference (reference, c.expect == Expect::stereo ? in : monoIn);
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
        auto expected = vesper::test::readAudioFile (reference);
        ASSERT_EQ (expected.getNumFrames(), input.getNumFrames());

        for (size_t i = 0; i < input.getNumFrames(); ++i)
        {
            if (c.expect == Expect::stereo)
            {
                ASSERT_EQ (output.sample (i, 0), expected.sample (i, 0)) << describe (args) << ": left, frame " << i;
                ASSERT_EQ (output.sample (i, 1), expected.sample (i, 1)) << describe (args) << ": right, frame " << i;
            }
            else
            {
                const float mean = (expected.sample (i, 0) + expected.sample (i, 1) * 1.0f) * 0.5f;
                ASSERT_EQ (output.sample (i, 0), mean) << describe (args) << ": frame " << i;
            }
        }
    }

    auto refused = runTestHost ({ "play", vesper::test::pluginBundle, out, in, "--layout", "stereo-mono" });
    EXPECT_EQ (refused.exitCode, 1) << refused.output;
    EXPECT_NE (refused.output.find ("The plug-in refuses the layout stereo-mono"), std::string::npos) << refused.output;
}

TEST_F (HostCommands, DeliversAutomationAtItsOffsetInsideBlocksAcrossARateAndBlockSizeSwitch)
{
    auto in = path ("in.wav"), out = path ("out.wav"), plain = path ("plain.wav");
    auto input = vesper::test::makeSignal (44100, 2, 1000);
    ASSERT_TRUE (vesper::test::writeAudioFile (in, input));

    // Blocks of 256 up to frame 512, then blocks of 100 at 48000 Hz: 0-255, 256-511 | 512-611,
    // 612-711, 712-811, 812-911, 912-999.
    std::vector<std::string> args { "play", vesper::test::pluginBundle, out, in, "--block", "256",
                                    "--set", "Mix=0.5",
                                    "--at", "300:Output Level=0.75", "--at", "650:Input Level=0.25", "--at", "999:1652125811=1",
                                    "--switch", "512:48000:100" };
    auto result = runTestHost (args);
    ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

    const char* expectedLines[] =
    {
        "at: frame 0 (block 0, offset 0) Mix = 0.500000",
        "at: frame 300 (block 1, offset 44) Output Level = 0.750000",
        "switch: at frame 512 to 48000 Hz, block size 100",
        "at: frame 650 (block 3, offset 38) Input Level = 0.250000",
        "at: frame 999 (block 6, offset 87) 1652125811 = 1.000000",
        "audio: 1000 frames in 7 blocks, 4 parameter change(s)",
    };

    for (auto* line : expectedLines)
        EXPECT_TRUE (hasLine (result.output, line)) << line << "\n" << result.output;

    // The same run without the automation after frame 0 must match it up to the first block
    // that carries a change, and differ from there on: the changes reach the audio.
    std::vector<std::string> plainArgs { "play", vesper::test::pluginBundle, plain, in, "--block", "256",
                                         "--set", "Mix=0.5", "--switch", "512:48000:100" };
    auto plainResult = runTestHost (plainArgs);
    ASSERT_EQ (plainResult.exitCode, 0) << plainResult.output;

    auto automated = vesper::test::readAudioFile (out), unchanged = vesper::test::readAudioFile (plain);
    ASSERT_EQ (automated.getNumFrames(), input.getNumFrames());
    ASSERT_EQ (unchanged.getNumFrames(), input.getNumFrames());

    for (size_t i = 0; i < 256 * 2; ++i)
        ASSERT_EQ (automated.interleaved[i], unchanged.interleaved[i]) << "sample " << i;

    EXPECT_NE (automated.interleaved, unchanged.interleaved);

    for (auto sample : automated.interleaved)
        ASSERT_TRUE (std::isfinite (sample));
}

TEST_F (HostCommands, EachAutomationPointTakesEffectAtItsOwnFrameInsideABlock)
{
    // Two points for the same parameter inside one block: the first one's value holds up to
    // the second one's frame, which alone changes what follows. So a run whose blocks hold the
    // points inside them equals one whose blocks start at the points, and up to the second
    // point it equals a run without it. The framework's processor on its own would apply the
    // block's last point from the block's start and lose the earlier one.
    struct PointCase { int blockSize; std::string first, second; int64_t secondFrame; int splitBlockSize; };

    const PointCase cases[] =
    {
        { 4096, "0:Mix=0.5",             "300:Mix=0.9",             300, 100 },
        { 256,  "0:Mix=0.5",             "255:Mix=0.9",             255, 255 },
        { 512,  "10:Output Level=0.75",  "400:Output Level=0.25",   400, 10 },
        { 1000, "0:Program=0.35353535",  "500:Program=0.6060606",   500, 250 },
    };

    auto in = path ("in.wav"), both = path ("both.wav"), split = path ("split.wav"), firstOnly = path ("first.wav");
    auto input = vesper::test::makeSignal (44100, 2, 1200);
    ASSERT_TRUE (vesper::test::writeAudioFile (in, input));

    for (auto& c : cases)
    {
        auto play = [&] (const std::string& out, int blockSize, bool withSecond)
        {
            std::vector<std::string> args { "play", vesper::test::pluginBundle, out, in, "--block", std::to_string (blockSize), "--at", c.first };

            if (withSecond)
                args.insert (args.end(), { "--at", c.second });

            auto result = runTestHost (args);
            EXPECT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;
            return vesper::test::readAudioFile (out);
        };

        auto inBlocks = play (both, c.blockSize, true);
        auto atBlockStarts = play (split, c.splitBlockSize, true);
        auto withoutSecond = play (firstOnly, c.blockSize, false);
        ASSERT_EQ (inBlocks.getNumFrames(), input.getNumFrames()) << c.second;
        ASSERT_EQ (atBlockStarts.getNumFrames(), input.getNumFrames()) << c.second;
        ASSERT_EQ (withoutSecond.getNumFrames(), input.getNumFrames()) << c.second;

        EXPECT_EQ (inBlocks.interleaved, atBlockStarts.interleaved) << c.first << " then " << c.second << ", block " << c.blockSize;

        const auto secondAt = static_cast<size_t> (c.secondFrame) * 2;
        EXPECT_TRUE (std::equal (inBlocks.interleaved.begin(), inBlocks.interleaved.begin() + static_cast<std::ptrdiff_t> (secondAt),
                                 withoutSecond.interleaved.begin()))
            << c.second << " reached frames before its own, block " << c.blockSize;
        EXPECT_NE (inBlocks.interleaved, withoutSecond.interleaved) << c.second << " changed nothing";
    }
}

TEST_F (HostCommands, RunsStateSequencesAndKeepsTheInstanceWorking)
{
    auto a = path ("a.bin"), b = path ("b.bin");

    std::vector<std::string> args { "state", vesper::test::pluginBundle,
                                    "save:" + a, "set:Mix=0.9", "save:" + b,
                                    "restore:" + a, "show",                       // back to A
                                    "set:Mix=0.9", "restore:" + a, "show",        // the undo case: A again after a change
                                    "restore:" + b, "restore:" + b, "show",       // the same chunk twice
                                    "random:3000:7", "play:2048", "show",         // random bytes change nothing
                                    "truncate:" + a + ":9", "play:1000", "show" };// nor does a chunk cut short

    auto result = runTestHost (args);
    ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

    auto mixLines = [&]
    {
        std::vector<std::string> found;
        size_t at = 0;

        while ((at = result.output.find ("name=\"Mix\"", at)) != std::string::npos)
        {
            auto lineEnd = result.output.find ('\n', at);
            found.push_back (result.output.substr (at, lineEnd - at));
            at = lineEnd;
        }

        return found;
    }();

    const char* expectedTexts[] = { "text=\"0.25\"", "text=\"0.25\"", "text=\"0.9\"", "text=\"0.9\"", "text=\"0.9\"" };

    ASSERT_EQ (mixLines.size(), std::size (expectedTexts)) << result.output;

    for (size_t i = 0; i < mixLines.size(); ++i)
        EXPECT_NE (mixLines[i].find (expectedTexts[i]), std::string::npos) << "show " << i << ": " << mixLines[i] << "\n" << result.output;

    EXPECT_TRUE (hasLine (result.output, "random: 3000 bytes (seed 7)")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "truncate " + a + ": first 9 bytes")) << result.output;
    EXPECT_GT (fs::file_size (a), 0u);

    // The two chunks that could not be read said so on the standard error stream, for the
    // host's log; the others said nothing. The second report is the same as the first: it is
    // counted, unless the count's period had ended in between, and the count is written when
    // the process ends at the latest.
    const std::regex unreadable ("Ostravel DSP TWL-II: (repeated ([0-9]+) more times?: )?"
                                 "The saved settings could not be read; the plug-in kept its current settings\\.");
    size_t reports = 0;

    for (std::sregex_iterator i (result.output.begin(), result.output.end(), unreadable), end; i != end; ++i)
        reports += (*i)[2].matched ? std::stoul ((*i)[2].str()) : 1;

    EXPECT_EQ (reports, 2u) << result.output;
}

TEST_F (HostCommands, GivesTheHostTheTailOfTheCurrentProgram)
{
    // Program n is the normalised value n / 99. The tails are the unit's list (in the program
    // endpoint's annotation, dsp/Tarnwell2.cpp), in whole samples at 44.1 kHz as the host reads them.
    auto program = [] (int n) { return "set:Program=" + std::to_string (static_cast<double> (n) / 99.0); };

    std::vector<std::string> args { "state", vesper::test::pluginBundle,
                                    "tail",                  // the first program, a small room
                                    program (25), "tail",    // a large hall
                                    program (35), "tail",    // a gated reverb
                                    program (88), "tail",    // a delay
                                    program (97), "tail",    // a delay whose repeats regenerate
                                    program (0), "tail" };   // no effect at all

    auto result = runTestHost (args);
    ASSERT_EQ (result.exitCode, 0) << describe (args) << "\n" << result.output;

    std::vector<std::string> tails;
    std::istringstream lines (result.output);

    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("tail: ", 0) == 0)
            tails.push_back (line);

    const std::vector<std::string> expected { "tail: 1 s", "tail: 4.3 s", "tail: 1 s", "tail: 1.6 s", "tail: infinite", "tail: 0 s" };
    EXPECT_EQ (tails, expected) << result.output;
}

TEST_F (HostCommands, CreatesInstancesInARowAndManyAtOnce)
{
    auto result = runTestHost ({ "instances", vesper::test::pluginBundle, "20", "8", "--blocks", "4" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (hasLine (result.output, "in a row: 20 instances created, played and destroyed")) << result.output;
    EXPECT_TRUE (hasLine (result.output, "at once: 8 instances played 4 blocks each, all finite")) << result.output;
}

TEST_F (HostCommands, EditorCommandNeedsADisplay)
{
    // The window itself is tested under the display's lock, with the editor tests.
    auto result = vesper::test::runProgram ("env", { "-u", "DISPLAY", vesper::test::testHost, "editor", vesper::test::pluginBundle, "--seconds", "0.2" });

    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_NE (result.output.find ("DISPLAY is not set"), std::string::npos) << result.output;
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
        { { "editor", bundle, "--editors", "5" },                       2, "The number of editors must be between 1 and 4" },
        { { "editor", bundle, "--do", "editor:0" },                     2, "Unknown or malformed editor step editor:0" },
        { { "editor", bundle, "--do", "cpu:0" },                        2, "Unknown or malformed editor step cpu:0" },
        { { "editor", bundle, "--do", "until:mix<" },                   2, "Unknown or malformed editor step until:mix<" },
    };

    for (auto& c : cases)
    {
        auto result = runTestHost (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << describe (c.args) << "\n" << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << describe (c.args) << "\nexpected \"" << c.message << "\" in:\n" << result.output;
    }
}
