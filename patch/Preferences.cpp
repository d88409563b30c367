#include "Preferences.h"

#include <vesper/json.h>
#include <vesper/text.h>
#include <vesper/value.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Farhaven::Preferences
{

namespace
{
    namespace fs = std::filesystem;
    namespace value = vesper::value;
    namespace json = vesper::json;

    /// Closes a file descriptor when it goes out of scope.
    struct FileDescriptor
    {
        explicit FileDescriptor (int newFd) noexcept : fd (newFd) {}
        ~FileDescriptor()                               { if (fd >= 0) ::close (fd); }
        FileDescriptor (const FileDescriptor&) = delete;
        FileDescriptor& operator= (const FileDescriptor&) = delete;

        int fd;
    };

    fs::path getHomeFolder()
    {
        if (auto home = std::getenv ("HOME"); home != nullptr && fs::path (home).is_absolute())
            return home;

        std::vector<char> buffer (16384);
        passwd entry {};
        passwd* result = nullptr;

        if (::getpwuid_r (::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0
             && result != nullptr && result->pw_dir != nullptr && fs::path (result->pw_dir).is_absolute())
            return result->pw_dir;

        return {};
    }

    /// Reads the whole file when it is a plain file of a sane size.
    bool readFile (const fs::path& file, std::string& content)
    {
        FileDescriptor input (::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));

        if (input.fd < 0)
            return false;

        struct stat status {};

        if (::fstat (input.fd, &status) != 0 || ! S_ISREG (status.st_mode)
             || status.st_size < 0 || static_cast<size_t> (status.st_size) > maxFileSize)
            return false;

        content.resize (static_cast<size_t> (status.st_size));
        size_t numRead = 0;

        while (numRead < content.size())
        {
            auto result = ::read (input.fd, content.data() + numRead, content.size() - numRead);

            if (result < 0 && errno == EINTR)
                continue;

            if (result <= 0)
                break;

            numRead += static_cast<size_t> (result);
        }

        content.resize (numRead);
        return true;
    }

    /// The stored object; an empty object for a missing, unreadable or malformed file.
    value::Value loadPreferences (const fs::path& file)
    {
        std::string content;

        if (readFile (file, content))
        {
            try
            {
                auto parsed = json::parse (content);

                if (parsed.isObject())
                    return parsed;
            }
            catch (...) {}
        }

        return value::Value (value::Type::createObject ({}));
    }

    std::string toFileText (const value::ValueView& object)
    {
        return vesper::text::replace (json::toString (object, true), "\n", "\r\n");
    }

    bool writeAll (int fd, std::string_view data)
    {
        while (! data.empty())
        {
            auto result = ::write (fd, data.data(), data.size());

            if (result < 0 && errno == EINTR)
                continue;

            if (result <= 0)
                return false;

            data.remove_prefix (static_cast<size_t> (result));
        }

        return true;
    }

    /// Writes the text to a new file beside the target and renames it into place, so that
    /// readers and a crash see either the old file or the new one, never a part of it.
    void replaceFile (const fs::path& file, std::string_view text)
    {
        auto tempName = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
        FileDescriptor output (::mkostemp (tempName.data(), O_CLOEXEC));

        if (output.fd < 0)
            return;

        bool written = ::fchmod (output.fd, 0644) == 0
                        && writeAll (output.fd, text)
                        && ::fsync (output.fd) == 0;

        if (! written || ::rename (tempName.c_str(), file.c_str()) != 0)
            ::unlink (tempName.c_str());
    }

    bool isStorable (const std::string& key, const std::string& newValue)
    {
        // Text that is not UTF-8 would make the whole file unreadable for the next reader.
        return key.size() <= maxKeyLength
                && newValue.size() <= maxValueLength
                && vesper::text::isValidUTF8 (key)
                && vesper::text::isValidUTF8 (newValue);
    }
}

fs::path getUserConfigFolder()
{
    if (auto configHome = std::getenv ("XDG_CONFIG_HOME"); configHome != nullptr && fs::path (configHome).is_absolute())
        return configHome;

    if (auto home = getHomeFolder(); ! home.empty())
        return home / ".config";

    return {};
}

fs::path getPreferencesFile (const fs::path& configFolder)
{
    return configFolder / "OstravelDSP" / "twl-ii" / "preferences.json";
}

std::string getPreference (const std::string& key, const std::string& defaultValue)
{
    return getPreference (getUserConfigFolder(), key, defaultValue);
}

void setPreference (const std::string& key, const std::string& newValue)
{
    setPreference (getUserConfigFolder(), key, newValue);
}

std::string getPreference (const fs::path& configFolder, const std::string& key, const std::string& defaultValue)
{
    if (configFolder.empty())
        return defaultValue;

    auto preferences = loadPreferences (getPreferencesFile (configFolder));

    if (! preferences.hasObjectMember (key))
        return defaultValue;

    auto member = preferences[key];

    if (member.isString())
        return std::string (member.getString());

    return json::toString (member);
}

void setPreference (const fs::path& configFolder, const std::string& key, const std::string& newValue)
{
    if (configFolder.empty() || ! isStorable (key, newValue))
        return;

    auto file = getPreferencesFile (configFolder);
    std::error_code error;
    fs::create_directories (file.parent_path(), error);

    if (error)
        return;

    // Held from the read to the rename, so that no other process's change falls in between.
    // Where the file system has no locks, the change is still written, unguarded.
    auto lockFile = file;
    lockFile += ".lock";
    FileDescriptor lock (::open (lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));

    if (lock.fd >= 0)
        while (::flock (lock.fd, LOCK_EX) != 0 && errno == EINTR) {}

    auto preferences = loadPreferences (file);
    preferences.setMember (key, value::Value (newValue));
    auto text = toFileText (preferences);

    if (text.size() <= maxFileSize)
        replaceFile (file, text);
}

} // namespace Farhaven::Preferences
