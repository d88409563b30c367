#include "Desktop.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace vesper
{

namespace
{
    // The desktop's own opener: it picks the default application for an address or file.
    constexpr const char* openerProgram = "xdg-open";

    struct LinuxDesktopPlatform final  : public DesktopPlatform
    {
        bool launchDefaultApplication (const std::string& target) override
        {
            std::vector<char*> arguments { const_cast<char*> (openerProgram), const_cast<char*> (target.c_str()), nullptr };

            posix_spawnattr_t attributes;
            posix_spawn_file_actions_t fileActions;
            posix_spawnattr_init (&attributes);
            posix_spawn_file_actions_init (&fileActions);

            // The opener gets a session of its own, no blocked signals, and nothing to read
            // from the host's standard input.
            sigset_t noSignals;
            sigemptyset (&noSignals);
            posix_spawnattr_setsigmask (&attributes, &noSignals);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
            posix_spawn_file_actions_addopen (&fileActions, 0, "/dev/null", O_RDONLY, 0);

            pid_t child = 0;
            auto result = posix_spawnp (&child, openerProgram, &fileActions, &attributes, arguments.data(), environ);

            posix_spawn_file_actions_destroy (&fileActions);
            posix_spawnattr_destroy (&attributes);

            if (result != 0)
                return false;

            // Reaped on a thread of its own, so that the caller never waits and no zombie is left.
            std::thread ([child]
            {
                while (waitpid (child, nullptr, 0) < 0 && errno == EINTR)
                {}
            }).detach();

            return true;
        }

        std::filesystem::path getOwnBinaryFile() override
        {
            Dl_info info {};

            if (dladdr (reinterpret_cast<const void*> (&createSystemDesktopPlatform), &info) == 0 || info.dli_fname == nullptr)
                return {};

            std::error_code error;
            auto file = std::filesystem::absolute (info.dli_fname, error);
            return error ? std::filesystem::path() : file;
        }
    };
}

std::shared_ptr<DesktopPlatform> createSystemDesktopPlatform()
{
    return std::make_shared<LinuxDesktopPlatform>();
}

} // namespace vesper
