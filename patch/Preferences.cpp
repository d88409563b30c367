#include "Preferences.h"

#include <vesper/json.h>
#include <vesper/text.h>
#include <vesper/value.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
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

    /// What reading the file found.
    enum class FileContent
    {
        missing,        // no file: nothing to keep
        notAFile,       // a folder or some other thing: it cannot be replaced either
        unreadable,     // a file whose bytes cannot be read, or too many of them
        read            // the bytes are in the content
    };

    /// Reads the whole file when it is a plain file of a sane size.
    FileContent readFile (const fs::path& file, std::string& content)
    {
        FileDescriptor input (::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));

        if (input.fd < 0)
        {
            if (errno == ENOENT || errno == ENOTDIR)
                return FileContent::missing;

            std::error_code error;
            return fs::is_regular_file (file, error) ? FileContent::unreadable : FileContent::notAFile;
        }

        struct stat status {};

        if (::fstat (input.fd, &status) != 0)
            return FileContent::unreadable;

        if (! S_ISREG (status.st_mode))
            return FileContent::notAFile;

        if (status.st_size < 0 || static_cast<size_t> (status.st_size) > maxFileSize)
            return FileContent::unreadable;

        content.resize (static_cast<size_t> (status.st_size));
        size_t numRead = 0;

        while (numRead < content.size())
        {
            auto result = ::read (input.fd, content.data() + numRead, content.size() - numRead);

            if (result < 0 && errno == EINTR)
                continue;

            if (result < 0)
                return FileContent::unreadable;

            if (result == 0)
                break;

            numRead += static_cast<size_t> (result);
        }

        content.resize (numRead);
        return FileContent::read;
    }

    bool isBlank (std::string_view text)
    {
        return text.find_first_not_of (" \t\r\n") == std::string_view::npos;
    }

    struct LoadedPreferences
    {
        /// The stored object; empty when there is no file or it cannot be read.
        value::Value object { value::Type::createObject ({}) };
        /// A file is there whose keys cannot be read: it must not be written over.
        bool hasUnreadableFile = false;
        /// Something that is not a file is where the file should be: nothing can be written.
        bool isBlocked = false;
    };

    LoadedPreferences loadPreferences (const fs::path& file)
    {
        LoadedPreferences result;
        std::string content;

        switch (readFile (file, content))
        {
            case FileContent::missing:      return result;
            case FileContent::notAFile:     result.isBlocked = true; return result;
            case FileContent::unreadable:   result.hasUnreadableFile = true; return result;
            case FileContent::read:         break;
        }

        // An empty file holds no keys, so there is nothing to keep.
        if (isBlank (content))
            return result;

        try
        {
            auto parsed = json::parse (content);

            if (parsed.isObject())
            {
                result.object = std::move (parsed);
                return result;
            }
        }
        catch (...) {}

        result.hasUnreadableFile = true;
        return result;
    }

    /// "YYYYMMDD-HHMMSS" in local time.
    std::string getTimeStamp()
    {
        auto now = std::time (nullptr);
        std::tm local {};
        char text[32] = {};

        if (::localtime_r (&now, &local) == nullptr || std::strftime (text, sizeof (text), "%Y%m%d-%H%M%S", &local) == 0)
            return "00000000-000000";

        return text;
    }

    /// Renames a file that cannot be read to a dated name beside it, so that a change never
    /// writes over the keys it holds; says on stderr what became of it. False when it could
    /// not be moved.
    bool moveAside (const fs::path& file)
    {
        const auto stem = file.string() + ".unreadable-" + getTimeStamp();
        std::error_code error;

        for (int attempt = 1; attempt <= 100; ++attempt)
        {
            auto aside = attempt == 1 ? stem : stem + "-" + std::to_string (attempt);

            if (fs::exists (fs::symlink_status (aside, error)))
                continue;

            if (::rename (file.c_str(), aside.c_str()) != 0)
                break;

            std::fprintf (stderr, "Preferences: %s could not be read; it was moved to %s and a new file started\n",
                          file.c_str(), aside.c_str());
            return true;
        }

        std::fprintf (stderr, "Preferences: %s could not be read or moved aside; the change was not saved\n", file.c_str());
        return false;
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

    auto preferences = loadPreferences (getPreferencesFile (configFolder)).object;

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

    auto loaded = loadPreferences (file);

    if (loaded.isBlocked || (loaded.hasUnreadableFile && ! moveAside (file)))
        return;

    auto& preferences = loaded.object;
    preferences.setMember (key, value::Value (newValue));
    auto text = toFileText (preferences);

    if (text.size() <= maxFileSize)
        replaceFile (file, text);
}

} // namespace Farhaven::Preferences
