// The web-view helper program must not start just because the plug-in is loaded, played or
// its parameters listed: only a patch script (or an editor) asks for it. (The test host's
// `info` is not used here: JUCE's hosting answers "has editor" by creating the editor.) A copy of the bundle gets a
// stand-in helper beside its binary that leaves a mark when it runs.

#include "HostRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
    struct BundleCopy
    {
        BundleCopy()
        {
            auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            folder = fs::temp_directory_path() / ("vesper-helper-start-" + std::to_string (getpid()) + "-" + test->name());
            fs::remove_all (folder);
            fs::create_directories (folder);

            bundle = folder / fs::path (vesper::test::pluginBundle).filename();
            fs::copy (vesper::test::pluginBundle, bundle, fs::copy_options::recursive);

            auto binaryFolder = bundle / fs::relative (fs::path (vesper::test::pluginBinary).parent_path(), vesper::test::pluginBundle);
            auto helper = binaryFolder / "vesper-webview-helper";
            fs::remove (helper);
            std::ofstream (helper) << "#!/bin/sh\ntouch " << vesper::test::shellQuoted ((folder / "helper-started").string()) << "\n";
            fs::permissions (helper, fs::perms::owner_all);
        }

        ~BundleCopy()
        {
            std::error_code error;
            fs::remove_all (folder, error);
        }

        bool helperStarted() const   { return fs::exists (folder / "helper-started"); }

        fs::path folder, bundle;
    };
}

TEST (HelperStart, LoadingDescribingAndPlayingThePluginStartsNoHelper)
{
    BundleCopy copy;

    auto params = vesper::test::runTestHost ({ "params", copy.bundle.string() });
    ASSERT_EQ (params.exitCode, 0) << params.output;

    auto input = copy.folder / "in.wav";
    ASSERT_TRUE (vesper::test::writeAudioFile (input, vesper::test::makeSignal (44100, 2, 44100)));
    auto processed = vesper::test::runTestHost ({ "process", copy.bundle.string(), (copy.folder / "out.wav").string(), input.string() });
    ASSERT_EQ (processed.exitCode, 0) << processed.output;

    EXPECT_FALSE (copy.helperStarted());
}
