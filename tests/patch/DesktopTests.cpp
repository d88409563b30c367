/*
 * Tests how a patch answers the client's "open_url" and "open_manual" messages, using a sandboxed
 * desktop platform that records what it would launch. Also tests that the system platform finds
 * its own binary and derives the manual path from it. The last test puts a script named xdg-open
 * at the front of PATH and launches a URL through the real platform. It then checks that the
 * script gets exactly one argument, that the call returns without waiting for it, and that the
 * finished child is reaped. countZombieChildren reads /proc to prove that last point.
 */
#include "ViewTestFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    //==============================================================================
    TEST (Desktop, OnlyWebAddressesAreOpened)
    {
        // `opened` means both that isOpenableURL accepts the URL and that the message handler
        // passes it to the desktop platform.
        struct Case { std::string url; bool opened; };

        const Case cases[] = {
            { "https://example.com/",                       true },
            { "http://example.com/manual?page=2#top",       true },
            { "HTTPS://EXAMPLE.COM",                        true },
            { "https://example.com/$(touch${IFS}x);`id`|&", true },   // only ever one argument, never a shell
            { "https://",                                   false },
            { "http:example.com",                           false },
            { "file:///etc/passwd",                         false },
            { "javascript:alert(1)",                        false },
            { "mailto:someone@example.com",                 false },
            { "ftp://example.com/",                         false },
            { "/usr/bin/xterm",                             false },
            { "--help",                                     false },
            { " https://example.com/",                      false },
            { "https://example.com/ --version",             false },
            { "https://example.com/\n--version",            false },
            { "https://example.com/\t",                     false },
            { "",                                           false },
            { "https://example.com/" + std::string (maxOpenableURLLength, 'a'), false },
        };

        DesktopAndPreferencesSandbox sandbox;
        Patch patch;
        JSONRecordingView view (patch);

        for (auto& c : cases)
        {
            // The trace is cut to 60 characters so that the overlong case does not flood the
            // failure output.
            SCOPED_TRACE (c.url.substr (0, 60));
            // The record is cleared for each case, so the check below sees only what this one
            // message launched.
            sandbox.desktop->launched.clear();

            // The predicate and the message handler must agree: a URL is launched exactly when
            // isOpenableURL accepts it.
            EXPECT_EQ (isOpenableURL (c.url), c.opened);
            auto message = value::createObject ({}, "type", "open_url", "url", c.url);
            patch.handleClientMessage (view, message);

            EXPECT_EQ (sandbox.desktop->launched, c.opened ? std::vector<std::string> { c.url } : std::vector<std::string>());
        }

        // The explicit length 22 keeps the null byte and the "x" after the 20-character prefix; a
        // string built from the literal alone would stop at the null.
        EXPECT_FALSE (isOpenableURL (std::string ("https://example.com/\0x", 22)));

        // A URL that is not a string does nothing.
        sandbox.desktop->launched.clear();
        // A non-string url gives no reply text, launches nothing and sends the view no message.
        EXPECT_EQ (sendClientMessage (patch, view, R"({"type": "open_url", "url": ["https://example.com/"]})"), "");
        EXPECT_TRUE (sandbox.desktop->launched.empty());
        EXPECT_TRUE (view.messages.empty());
    }

    //==============================================================================
    TEST (Desktop, TheManualIsTheBundlesOwnFile)
    {
        DesktopAndPreferencesSandbox sandbox;
        TemporaryFolder bundle;
        // The bundle has the layout P.vst3/Contents, with the library in x86_64-linux and the
        // manual expected under Resources.
        auto contents = bundle.path / "TWL-II.vst3" / "Contents";
        std::filesystem::create_directories (contents / "x86_64-linux");
        std::filesystem::create_directories (contents / "Resources");
        auto library = contents / "x86_64-linux" / "TWL-II.so";
        std::ofstream (library) << "library";

        Patch patch;
        JSONRecordingView view (patch);
        // The sandbox reports this library as the plugin's own binary, and the manual path is
        // derived from it.
        sandbox.desktop->binaryFile = library;

        // No manual yet: nothing is opened.
        sendClientMessage (patch, view, R"({"type": "open_manual", "file": "/etc/passwd"})");
        // /etc/passwd exists, yet it is not opened, so the message's "file" member does not choose
        // what gets launched.
        EXPECT_TRUE (sandbox.desktop->launched.empty());

        // A folder where the manual should be is not opened either.
        std::filesystem::create_directories (contents / "Resources" / "manual.pdf");
        // A directory named manual.pdf does not count as the manual.
        sendClientMessage (patch, view, R"({"type": "open_manual"})");
        EXPECT_TRUE (sandbox.desktop->launched.empty());

        std::filesystem::remove (contents / "Resources" / "manual.pdf");
        std::ofstream (contents / "Resources" / "manual.pdf") << "%PDF-1.4";
        // The "file" and "url" members are ignored; only the manual beside the library is
        // launched, as its full path.
        sendClientMessage (patch, view, R"({"type": "open_manual", "file": "/etc/passwd", "url": "https://example.com/"})");
        EXPECT_EQ (sandbox.desktop->launched, std::vector<std::string> { (contents / "Resources" / "manual.pdf").string() });

        // Without a known library file there is no manual.
        sandbox.desktop->launched.clear();
        // An empty binary path leaves no manual to find.
        sandbox.desktop->binaryFile.clear();
        sendClientMessage (patch, view, R"({"type": "open_manual"})");
        EXPECT_TRUE (sandbox.desktop->launched.empty());
    }

    TEST (Desktop, TheSystemPlatformFindsTheLoadedBinary)
    {
        auto file = createSystemDesktopPlatform()->getOwnBinaryFile();
        EXPECT_TRUE (file.is_absolute());
        EXPECT_TRUE (std::filesystem::is_regular_file (file)) << file;
        // The manual is found two levels above the library file, past the architecture folder to
        // Contents, and then in Resources/manual.pdf.
        EXPECT_EQ (getManualFileForBinary ("/b/P.vst3/Contents/x86_64-linux/P.so"), "/b/P.vst3/Contents/Resources/manual.pdf");
    }

    //==============================================================================
    // The number of zombie children of this process, from /proc.
    int countZombieChildren()
    {
        int zombies = 0;
        // Each process's parent ID is compared with this process's own ID.
        const auto self = ::getpid();

        // Entries that are not processes, or processes that exit during the scan, have no readable
        // stat, so getline fails and they are skipped.
        for (auto& entry : std::filesystem::directory_iterator ("/proc"))
        {
            std::ifstream stat (entry.path() / "stat");
            std::string line;

            if (! std::getline (stat, line))
                continue;

            // pid (name) state ppid ...: the name may hold blanks, so read after the last ')'.
            auto close = line.rfind (')');

            if (close == std::string::npos)
                continue;

            // After the ')' the fields are state, then parent ID; `>>` skips the leading blank
            // before the state letter.
            std::istringstream rest (line.substr (close + 1));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;

            if (parent == self && state == 'Z')
                ++zombies;
        }

        return zombies;
    }

    TEST (Desktop, TheOpenerRunsWithOneArgumentWithoutBeingWaitedForAndIsReaped)
    {
        TemporaryFolder folder;
        auto record = folder.path / "arguments.txt";
        auto release = folder.path / "release";
        auto finished = folder.path / "finished";
        auto opener = folder.path / "xdg-open";

        // A stand-in for the desktop's opener: it writes down its arguments and its process ID,
        // then stays until the test lets it go (or half a minute has passed) and notes its end.
        std::ofstream (opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" \"$$\" > '" << record.string() << ".tmp'\n"
                               << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n"
                               << "i=0\nwhile [ ! -e '" << release.string() << "' ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done\n"
                               << ": > '" << finished.string() << "'\n";
        // owner_all sets the execute bit, which PATH lookup needs in order to run the script.
        std::filesystem::permissions (opener, std::filesystem::perms::owner_all);

        // getenv may return null, so an unset PATH is saved as empty and restored that way.
        const std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";
        ::setenv ("PATH", (folder.path.string() + ":" + oldPath).c_str(), 1);

        // The space, semicolon and command substitution all reach the script unchanged as $1. The
        // absence of a "pwned" file shows that no shell parsed them.
        const std::string url = "https://example.com/a b;$(touch pwned)";
        auto platform = createSystemDesktopPlatform();
        auto launched = platform->launchDefaultApplication (url);
        // Checked as soon as launch returns. The script waits up to 300 × 0.1 s = 30 s for
        // `release`, so `finished` exists here only if the caller blocked until the script ended.
        const auto openerHadFinished = std::filesystem::exists (finished);
        ::setenv ("PATH", oldPath.c_str(), 1);

        // The opener is let go only now: a caller that waited for it returned after its half
        // minute, and found it finished.
        ASSERT_TRUE (launched);
        EXPECT_FALSE (openerHadFinished) << "the caller waited for the opener";
        // Creating this file ends the script's wait loop.
        std::ofstream (release) << "go";

        auto deadline = std::chrono::steady_clock::now() + 10s;

        // The script writes to a .tmp file and then renames it, so once `record` exists it is
        // complete.
        while (! std::filesystem::exists (record) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (10ms);

        std::ifstream in (record);
        std::string count, argument, openerID;
        std::getline (in, count);
        std::getline (in, argument);
        std::getline (in, openerID);
        // The first line is $#: the script got one argument.
        EXPECT_EQ (count, "1");
        EXPECT_EQ (argument, url);
        EXPECT_FALSE (std::filesystem::exists ("pwned"));
        ASSERT_FALSE (openerID.empty());

        // Once the opener has finished, nothing is left of it: a zombie keeps its entry in /proc
        // until it is reaped.
        const auto openerEntry = std::filesystem::path ("/proc") / openerID;
        // A child's /proc entry stays until it is reaped, so its disappearance within 10 s means
        // the platform collected it.
        deadline = std::chrono::steady_clock::now() + 10s;

        while (std::filesystem::exists (openerEntry) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (10ms);

        EXPECT_FALSE (std::filesystem::exists (openerEntry)) << "the opener is still running or was never reaped";
        EXPECT_EQ (countZombieChildren(), 0);
    }
}
} // namespace vesper::test
