#include "HostRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The plug-in driven from the host's thread in random orders, as hosts and validators drive it
// (restores, preparing at other rates and block sizes, processing, parameter changes, saves,
// the editor and its page), with an audio thread playing in the second half. What a host
// reads right after each call, and every processed block, is checked by the test host itself
// (see ChurnCommand.h); these tests run it over several seeds. Its editor windows and pointer
// share the screen with the other editor tests, so it runs in their program.

namespace
{
    using vesper::test::pluginBundle;
    using vesper::test::runTestHost;

    bool hasDisplay()
    {
        auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    TEST (Churn, EveryRestoreHoldsAtOnceAndEveryBlockIsTheUnits)
    {
        for (auto seed : { "1", "2", "3", "4" })
        {
            auto result = runTestHost ({ "churn", pluginBundle, "--seed", seed, "--rounds", "300" });
            EXPECT_EQ (result.exitCode, 0) << "seed " << seed << "\n" << result.output;
            EXPECT_NE (result.output.find (", 0 failures"), std::string::npos) << result.output;
        }
    }

    // Each opening starts the page's helper program, which adds its level listeners, and each
    // closing takes them away again: the audio playing meanwhile must not lose a sample.
    TEST (Churn, FiftyEditorOpeningsWhileATonePlaysLeaveTheAudioAsTheUnitsOwn)
    {
        if (! hasDisplay())
            GTEST_SKIP() << "needs an X display";

        auto result = runTestHost ({ "churn", pluginBundle, "--editor-cycles", "50" });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_NE (result.output.find (" 0 differing from the unit"), std::string::npos) << result.output;
    }
}
