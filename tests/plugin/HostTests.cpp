// The bundle driven through the console test host, in its own process, as a VST3 host
// would drive it: description, audio, state, and the host's own refusals.

#include "HostRunner.h"
#include "PluginTestPaths.h"

#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
    using vesper::test::HostResult;

    /// Runs the test host with the given arguments, capturing its standard output and error.
    HostResult runHost (const std::vector<std::string>& args)
    {
        // Forwards to runTestHost, which quotes each argument for the shell and merges standard
        // error into the captured output. Exit code -1 means popen failed or the host did not exit
        // normally, for example when a signal killed it.
        return vesper::test::runTestHost (args);
    }

    // Interleaved float audio: the sample of channel c in frame f sits at f * numChannels + c.
    struct Audio
    {
        int sampleRate = 0, numChannels = 0;
        std::vector<float> interleaved;

        // Zero channels gives 0 frames instead of dividing by zero. Integer division drops a
        // partial trailing frame, so 5 floats over 2 channels count as 2 frames.
        size_t getNumFrames() const    { return numChannels > 0 ? interleaved.size() / static_cast<size_t> (numChannels) : 0; }
    };

    void writeAudio (const fs::path& file, const Audio& audio)
    {
        SF_INFO info {};
        info.samplerate = audio.sampleRate;
        info.channels = audio.numChannels;
        // 32-bit float WAV stores each sample exactly, so the bit-exact comparisons later see what
        // the test generated.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

        auto* handle = sf_open (file.c_str(), SFM_WRITE, &info);
        // A failed ASSERT here returns from writeAudio only, not from the calling test.
        // sf_strerror with a null handle reports why the last sf_open failed.
        ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);
        sf_writef_float (handle, audio.interleaved.data(), static_cast<sf_count_t> (audio.getNumFrames()));
        sf_close (handle);
    }

    Audio readAudio (const fs::path& file)
    {
        SF_INFO info {};
        Audio audio;
        auto* handle = sf_open (file.c_str(), SFM_READ, &info);

        // An unreadable file yields rate 0, 0 channels and no samples, so the callers' checks fail
        // on the mismatch instead of touching a null handle.
        if (handle == nullptr)
            return audio;

        audio.sampleRate = info.samplerate;
        audio.numChannels = info.channels;
        // frames * channels is computed in sf_count_t before the cast, so large files don't
        // overflow int.
        audio.interleaved.resize (static_cast<size_t> (info.frames * info.channels));
        sf_readf_float (handle, audio.interleaved.data(), info.frames);
        sf_close (handle);
        return audio;
    }

    /// Distinct, deterministic material per channel, so swapped or mixed channels show.
    Audio makeTestSignal (int sampleRate, int numChannels, size_t numFrames)
    {
        Audio audio { sampleRate, numChannels, {} };

        for (size_t i = 0; i < numFrames; ++i)
        {
            auto t = static_cast<double> (i);
            // Channel 0 is a 0.5-amplitude sine with a period of about 203 samples (2π / 0.031).
            audio.interleaved.push_back (static_cast<float> (0.5 * std::sin (t * 0.031)));

            // Channel 1 differs from the first frame on: at i = 0, channel 0 is 0 while channel 1
            // is 0.1 * cos 0 = 0.1. A mono signal gets channel 0 only.
            if (numChannels > 1)
                audio.interleaved.push_back (static_cast<float> (0.25 * std::sin (t * 0.173) + 0.1 * std::cos (t * 0.007)));
        }

        return audio;
    }

    class TestHost : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            // The process id and test name keep concurrent runs and tests apart, e.g.
            // "vesper-plugin-tests-1234-RestoresTheStateItSaved".
            folder = fs::temp_directory_path() / ("vesper-plugin-tests-" + std::to_string (getpid()) + "-" + test->name());
            // Clears anything left under the same name by an earlier run before the folder is
            // recreated.
            fs::remove_all (folder);
            fs::create_directories (folder);
        }

        void TearDown() override
        {
            // Google Test calls TearDown after failed assertions too, so the folder is removed
            // either way.
            fs::remove_all (folder);
        }

        fs::path folder;
    };
}

TEST_F (TestHost, DescribesThePluginAsTheHostContractSays)
{
    auto result = runHost ({ "info", vesper::test::pluginBundle });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const char* expectedLines[] =
    {
        "name: Ostravel DSP TWL-II",
        "vendor: Ostravel DSP",
        "version: 0.1.1",
        "format: VST3",
        "category: Fx",
        "instrument: no",
        "inputs: 2",
        "outputs: 2",
        "input bus 0: \"in\" Stereo (2 channels)",
        "output bus 0: \"out\" Stereo (2 channels)",
        "accepts midi: no",
        "produces midi: no",
        "latency: 0",
        "tail seconds: 1",      // the first program's, from the unit's tail list
    };

    // The leading newline lets the first output line match "\n" + line + "\n". Each expected line,
    // the last one included, must still end with a newline.
    const auto lines = "\n" + result.output;

    for (auto* line : expectedLines)
        EXPECT_NE (lines.find (std::string ("\n") + line + "\n"), std::string::npos)
            << "expected the line \"" << line << "\" in:\n" << result.output;

    // The wrapper's own bypass parameter has the ID 'byps'.
    EXPECT_NE (result.output.find ("id=1652125811 name=\"Bypass\""), std::string::npos) << result.output;
}

// hostSettings go to the test host as normalised values and engineSettings to the render tool, and
// each pair must describe the same settings. For example, Program=1 pairs with --program 99, and
// 0.4040404 (about 40/99) pairs with 40.
struct ProcessCase
{
    int sampleRate, numChannels;
    size_t numFrames;
    int blockSize;
    std::vector<std::string> hostSettings, engineSettings;
};

TEST_F (TestHost, AudioThroughTheBundleEqualsTheEnginesOwnOutput)
{
    // The same file rendered by the engine alone and through the bundle, block by block as a
    // host runs it, must be bit-identical: the shell adds nothing, drops nothing and applies
    // the parameters exactly as the engine's own settings do.
    const ProcessCase cases[] =
    {
        {  44100, 2, 3000, 512,  {}, {} },
        {  48000, 2, 2500, 1,    {}, {} },
        {  96000, 2, 5000, 4096, {}, {} },
        { 192000, 2, 9001, 333,  {}, {} },
        {  48000, 1, 1000, 128,  {}, {} },
        {  44100, 2, 4000, 100,  { "--set", "Program=1", "--set", "Mix=0.5", "--set", "Input Level=0.25", "--set", "Vintage=0" },
                                 { "--program", "99", "--mix", "0.5", "--input-level", "0.5", "--modern" } },
        {  48000, 2, 3000, 64,   { "--set", "Program=0.4040404", "--set", "Output Level=0.75", "--set", "Bypass=1" },
                                 { "--program", "40", "--output-level", "1.5", "--bypass" } },
    };

    for (auto& c : cases)
    {
        auto description = "rate " + std::to_string (c.sampleRate) + ", " + std::to_string (c.numChannels) + " channel(s), "
                           + std::to_string (c.numFrames) + " frames, block " + std::to_string (c.blockSize);

        for (auto& setting : c.hostSettings)
            description += " " + setting;

        auto in = folder / "in.wav", out = folder / "out.wav", reference = folder / "reference.wav";
        // The same three file names are overwritten by every case.
        writeAudio (in, makeTestSignal (c.sampleRate, c.numChannels, c.numFrames));

        // The block sizes cover partial last blocks: 9001 frames at 333 leave 10 frames after 27
        // full blocks, and 3000 at 512 leave 440. A block of 1 processes sample by sample.
        std::vector<std::string> args { "process", vesper::test::pluginBundle, out.string(), in.string(),
                                        "--block", std::to_string (c.blockSize) };
        args.insert (args.end(), c.hostSettings.begin(), c.hostSettings.end());

        auto result = runHost (args);
        ASSERT_EQ (result.exitCode, 0) << description << "\n" << result.output;

        // The reference is rendered with no tail, so both files should hold exactly the input's
        // frame count.
        auto rendered = vesper::test::renderReference (reference.string(), in.string(), c.engineSettings);
        ASSERT_EQ (rendered.exitCode, 0) << description << "\n" << rendered.output;

        auto output = readAudio (out), expected = readAudio (reference);
        ASSERT_EQ (output.sampleRate, c.sampleRate) << description;
        // Two channels are required even for the mono case, so index i below maps to frame i / 2
        // and channel i % 2.
        ASSERT_EQ (output.numChannels, 2) << description;
        ASSERT_EQ (output.getNumFrames(), c.numFrames) << description;
        ASSERT_EQ (expected.getNumFrames(), c.numFrames) << description;

        float peak = 0;

        for (size_t i = 0; i < output.interleaved.size(); ++i)
        {
            // Exact float equality rather than a tolerance, since the claim is bit-identity;
            // ASSERT stops at the first differing sample.
            ASSERT_EQ (output.interleaved[i], expected.interleaved[i]) << description << ": frame " << i / 2 << ", channel " << i % 2;
            peak = std::max (peak, std::abs (output.interleaved[i]));
        }

        // Two silent outputs would compare equal, so a peak above 0.01 shows that real audio went
        // through both paths.
        EXPECT_GT (peak, 0.01f) << description << ": the output is silent";
    }
}

TEST_F (TestHost, TheWrappersBypassPassesTheInputThrough)
{
    auto in = folder / "in.wav", out = folder / "out.wav";
    auto input = makeTestSignal (44100, 2, 2049);
    writeAudio (in, input);

    // The bypass is set by its numeric ID rather than by name. 2049 frames at block 256 leave a
    // final single-frame block.
    auto result = runHost ({ "process", vesper::test::pluginBundle, out.string(), in.string(), "--block", "256", "--set", "1652125811=1" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Only the samples are compared; the output's rate and channel count are not checked here.
    EXPECT_EQ (readAudio (out).interleaved, input.interleaved);
}

// Saving and restoring run in separate host processes, so only the state file carries the values
// from one to the other.
TEST_F (TestHost, RestoresTheStateItSaved)
{
    // A patch parameter and the wrapper's own bypass, each saved away from its default.
    struct StateCase { std::vector<std::string> settings; const char* expectedText; };

    // The second and third cases share their settings, so that one saved state is checked for two
    // parameters.
    const StateCase cases[] =
    {
        { { "--set", "Mix=0.37" },                              "name=\"Mix\" value=0.370000 text=\"0.37\"" },
        { { "--set", "Program=1", "--set", "Vintage=0" },       "name=\"Program\" value=1.000000 text=\"99.0\"" },
        { { "--set", "Program=1", "--set", "Vintage=0" },       "name=\"Vintage\" value=0.000000 text=\"0.0\"" },
        { { "--set", "1652125811=1" },                          "id=1652125811 name=\"Bypass\" value=1.000000 text=\"On\"" },
    };

    for (auto& c : cases)
    {
        auto stateFile = (folder / "state.bin").string();
        std::vector<std::string> args { "save-state", vesper::test::pluginBundle, stateFile };
        args.insert (args.end(), c.settings.begin(), c.settings.end());

        auto saved = runHost (args);
        ASSERT_EQ (saved.exitCode, 0) << saved.output;
        // fs::file_size throws if save-state wrote no file; Google Test reports the exception as a
        // failure of this test.
        ASSERT_GT (fs::file_size (stateFile), 0u) << saved.output;

        auto restored = runHost ({ "restore-state", vesper::test::pluginBundle, stateFile });
        ASSERT_EQ (restored.exitCode, 0) << restored.output;
        EXPECT_NE (restored.output.find (c.expectedText), std::string::npos)
            << "expected " << c.expectedText << ", restored:\n" << restored.output;
    }
}

TEST_F (TestHost, ReportsFailuresWithAnErrorExitCode)
{
    // "missing" is never created, and the test folder exists but holds no plug-in, covering the
    // two bundle errors.
    auto missing = (folder / "missing").string();
    auto notABundle = folder.string();
    auto nonFiniteInput = (folder / "nan.wav").string();
    auto out = (folder / "out.wav").string();

    auto nanSignal = makeTestSignal (44100, 2, 600);
    // Index 301 is frame 150, channel 1.
    nanSignal.interleaved[301] = std::numeric_limits<float>::quiet_NaN();
    writeAudio (nonFiniteInput, nanSignal);

    struct FailureCase
    {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };

    // In these cases, exit code 1 goes with a missing or unreadable input and 2 with a malformed
    // command line, such as the out-of-range value Bypass=2 or an unknown command.
    const FailureCase cases[] =
    {
        { { "info", missing },                                                      1, "The bundle does not exist" },
        { { "info", notABundle },                                                   1, "The bundle holds no VST3 plug-in" },
        { { "process", vesper::test::pluginBundle, out, missing },                  1, "Cannot read the audio file" },
        { { "restore-state", vesper::test::pluginBundle, missing },                 1, "The state file cannot be read" },
        { { "save-state", vesper::test::pluginBundle, out, "--set", "nothing=1" },  1, "Unknown parameter nothing" },
        { { "save-state", vesper::test::pluginBundle, out, "--set", "Bypass=2" },   2, "Parameter values are normalised" },
        { { "frobnicate" },                                                         2, "Unknown command" },
    };

    for (auto& c : cases)
    {
        std::string description;

        for (auto& arg : c.args)
            description += arg + " ";

        // EXPECT rather than ASSERT, so every failure case runs even after one mismatches.
        auto result = runHost (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << description << "\n" << result.output;
        EXPECT_NE (result.output.find (c.message), std::string::npos) << description << "\nexpected \"" << c.message << "\" in:\n" << result.output;
    }

    // A sample that is not a number in the input is no failure: the unit's input stage turns
    // it into a word like any other sample, and the output stays finite (the host would fail
    // with "samples that are not finite numbers" otherwise).
    auto result = runHost ({ "process", vesper::test::pluginBundle, out, nonFiniteInput });
    // Only the exit code is checked; the claim about a finite output rests on the host's own
    // check.
    EXPECT_EQ (result.exitCode, 0) << result.output;
}
