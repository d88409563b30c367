// A host that ends its process with exit() while an instance plays, its controls move and its
// editor may be open, without deleting the instance (as a session tool does at the end of its
// script): the test host's exit-while-playing command (tools/vst3host/ExitCommand.h), run as a
// child process many times over, must end cleanly and at once every time.

#include "PluginTestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <linux/capability.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int runsPerCase = 50;

    // A run with the editor spends most of its time until the page is ready, waiting on the
    // helper's processes as much as computing, so two at once save time even on two cores.
    // More would leave an exiting run too little of them: with four, pages loading beside it
    // kept one under AddressSanitizer from ending for most of a second now and then.
    constexpr int concurrentRuns = 2;

    // From the line the child prints just before exit() to its end.
    constexpr double longestExitSeconds = 1.0;

    // A child that has not ended by then has hung; it is killed so that the run goes on.
    constexpr auto hangLimit = std::chrono::seconds (60);

    constexpr const char* exitingLine = "exit-while-playing: exiting with the instance playing";

    bool hasDisplay()
    {
        auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    /// How one child process went.
    struct ChildRun
    {
        bool reachedExit = false;           // it printed the line it prints just before exit()
        int status = 0;                     // as waitpid gives it
        std::optional<double> secondsToEnd; // from that line to its end
        std::string output;                 // its standard output and error

        bool endedCleanly() const
        {
            return reachedExit && WIFEXITED (status) && WEXITSTATUS (status) == 0 && ! hasSanitizerReport()
                    && secondsToEnd && *secondsToEnd < longestExitSeconds;
        }

        /// A sanitizer's report may come from another thread while the main one finishes the
        /// exit: the process can then end with code 0 before the report's end.
        bool hasSanitizerReport() const
        {
            for (auto* start : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: " })
                if (output.find (start) != std::string::npos)
                    return true;

            return false;
        }

        std::string describe() const
        {
            std::string text = ! reachedExit              ? "never reached exit()"
                             : WIFSIGNALED (status)       ? "killed by signal " + std::to_string (WTERMSIG (status))
                             : WEXITSTATUS (status) != 0  ? "exit code " + std::to_string (WEXITSTATUS (status))
                             : hasSanitizerReport()       ? "a sanitizer's report"
                                                          : "took " + std::to_string (secondsToEnd.value_or (0)) + " s to end";
            return text + "\n" + output;
        }
    };

    /// Removes the System V shared memory segments that a process created. The framework
    /// paints windows through such segments and removes each one only when it destroys the
    /// image it belongs to, which a process that ends by exit() with a window open never does:
    /// they would stay in the system, taking memory and the system's few segment numbers, until
    /// it restarts.
    void removeSharedMemoryCreatedBy (pid_t pid)
    {
        std::ifstream table ("/proc/sysvipc/shm");
        std::string line;
        std::getline (table, line);     // the column names

        while (std::getline (table, line))
        {
            std::istringstream fields (line);
            long long key = 0, id = 0, permissions = 0, size = 0, creator = 0;

            if (fields >> key >> id >> permissions >> size >> creator && creator == pid)
                ::shmctl (static_cast<int> (id), IPC_RMID, nullptr);
        }
    }

    /// Runs the test host with these arguments and its output in a pipe, until the process
    /// itself has ended, then ends whatever it left behind.
    ChildRun runTestHostUntilItEnds (const std::vector<std::string>& args)
    {
        ChildRun run;
        int pipeEnds[2];

        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        {
            run.output = "no pipe for the test host's output";
            return run;
        }

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init (&files);
        posix_spawn_file_actions_addopen (&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2 (&files, pipeEnds[1], 1);
        posix_spawn_file_actions_adddup2 (&files, pipeEnds[1], 2);

        // In a process group of its own, with everything it starts.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setpgroup (&attributes, 0);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);

        std::vector<char*> argv { const_cast<char*> (vesper::test::testHost) };

        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);

        pid_t pid = 0;
        auto spawned = ::posix_spawn (&pid, vesper::test::testHost, &files, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy (&files);
        posix_spawnattr_destroy (&attributes);
        ::close (pipeEnds[1]);

        if (spawned != 0)
        {
            ::close (pipeEnds[0]);
            run.output = "the test host could not be started";
            return run;
        }

        ::fcntl (pipeEnds[0], F_SETFL, O_NONBLOCK);

        auto readAvailable = [&]
        {
            char chunk[4096];

            for (;;)
            {
                auto numRead = ::read (pipeEnds[0], chunk, sizeof (chunk));

                if (numRead <= 0)
                    return;

                run.output.append (chunk, static_cast<size_t> (numRead));
            }
        };

        const auto start = Clock::now();
        std::optional<Clock::time_point> exitStarted;

        for (;;)
        {
            pollfd p { pipeEnds[0], POLLIN, 0 };
            ::poll (&p, 1, 5);
            readAvailable();

            if (! exitStarted && run.output.find (exitingLine) != std::string::npos)
            {
                run.reachedExit = true;
                exitStarted = Clock::now();
            }

            if (::waitpid (pid, &run.status, WNOHANG) == pid)
                break;

            if (Clock::now() - start > hangLimit)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &run.status, 0);
                break;
            }
        }

        if (exitStarted)
            run.secondsToEnd = std::chrono::duration<double> (Clock::now() - *exitStarted).count();

        // The web-view helpers would end on their own a moment later. The framework inside the
        // plug-in also forks a probe of the desktop's theme, which under AddressSanitizer can
        // hang for good before it runs the probe, in an allocator that another thread held at
        // the fork; left alone, it would spin on after the test.
        ::kill (-pid, SIGKILL);
        removeSharedMemoryCreatedBy (pid);

        // What it wrote last (a sanitizer's report, say) is in the pipe already.
        readAvailable();
        ::close (pipeEnds[0]);
        return run;
    }

    struct ExitCase
    {
        const char* name;
        bool withEditor;
    };

    // Each run plays with no pause between blocks, so that the plug-in's output events keep its
    // threads posting to the message thread through the whole exit, and the host's own exit
    // handler, which runs after the plug-in's, takes back and writes over the blocks freed
    // before it: whatever of the plug-in is destroyed by then and still used shows at once.
    TEST (HostExit, ExitingWithAnInstancePlayingEndsTheProcessCleanlyAtOnce)
    {
        const ExitCase cases[] = {
            { "editor closed", false },
            { "editor open",   true },
        };

        const auto config = fs::temp_directory_path() / ("vesper-exit-test-" + std::to_string (::getpid()));
        fs::create_directories (config);
        ::setenv ("XDG_CONFIG_HOME", config.c_str(), 1);

        // The web view's own processes give some of their threads real-time priority where they
        // may, as root (which a test run may be), and pages loading beside an exiting test host
        // then took the cores from it for most of a second now and then. Hosts run as users,
        // without that privilege, and so do the runs here: it goes from the capabilities that
        // programs started from now on can have. Without root, this fails, and they never had it.
        ::prctl (PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);

        // Under AddressSanitizer, the leak check that it runs at exit scans the whole process,
        // which alone can take more than a second on a busy machine with two cores. It is no
        // part of what the plug-in does at exit, and a use of anything destroyed is reported
        // without it. A later option overrides an earlier one.
        if (auto* options = std::getenv ("ASAN_OPTIONS"))
            ::setenv ("ASAN_OPTIONS", (std::string (options) + ":detect_leaks=0").c_str(), 1);
        else
            ::setenv ("ASAN_OPTIONS", "detect_leaks=0", 1);

        for (auto& c : cases)
        {
            if (c.withEditor && ! hasDisplay())
            {
                std::cout << c.name << ": skipped, needs an X display (the test run starts Xvfb)\n";
                continue;
            }

            std::vector<std::string> args { "exit-while-playing", vesper::test::pluginBundle };

            if (c.withEditor)
                args.push_back ("--editor");

            std::vector<ChildRun> runs (runsPerCase);
            std::atomic<int> nextRun { 0 };
            std::vector<std::thread> runners;

            for (int r = 0; r < concurrentRuns; ++r)
                runners.emplace_back ([&]
                {
                    for (int i; (i = nextRun++) < runsPerCase;)
                        runs[static_cast<size_t> (i)] = runTestHostUntilItEnds (args);
                });

            for (auto& r : runners)
                r.join();

            int abnormal = 0;
            double longestExit = 0;
            std::string firstFailure;

            for (size_t i = 0; i < runs.size(); ++i)
            {
                longestExit = std::max (longestExit, runs[i].secondsToEnd.value_or (0));

                if (! runs[i].endedCleanly() && abnormal++ == 0)
                    firstFailure = "run " + std::to_string (i + 1) + ": " + runs[i].describe();
            }

            std::cout << c.name << ": " << runsPerCase << " runs, the longest exit " << longestExit << " s\n";

            EXPECT_EQ (abnormal, 0) << c.name << ": " << abnormal << " of " << runsPerCase << " runs ended abnormally; the first\n"
                                    << firstFailure;
        }

        fs::remove_all (config);
    }
}
