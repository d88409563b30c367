#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

/*
    Per-user settings shared by every instance of the plug-in in every process: string keys
    with string values in one JSON file,

        <config folder>/OstravelDSP/twl-ii/preferences.json

    where the config folder is $XDG_CONFIG_HOME, or ~/.config when that is unset or not an
    absolute path. Nothing is cached: every read parses the file again, every change rewrites
    it whole (one member per line, members in the order their keys were first written, CR LF
    line ends, UTF-8 without a byte-order mark).

    A change is a read-change-write under an exclusive advisory lock on "preferences.json.lock"
    beside the file, so writers in different processes never lose each other's keys; the new
    text goes to a temporary file in the same folder that is then renamed over the old one, so
    a crash mid-write leaves the previous file whole. A missing or empty file, and one that
    cannot be read as preferences (bytes that are not UTF-8, text that is not a JSON object,
    more than maxFileSize bytes, a read error), reads as empty. Such an unreadable file is
    never written over with its keys lost: the next change first renames it, in the same
    folder, to "preferences.json.unreadable-YYYYMMDD-HHMMSS" (local time, "-2" and so on added
    when that name is taken) and says so on stderr; when it cannot be moved, the change is not
    written. Keys and values that are too long or not UTF-8 are refused: the file is left as it
    was. Other write failures are silent.

    Called on the message thread.
*/
namespace Farhaven::Preferences
{

/// Keys longer than this many bytes are refused.
static constexpr size_t maxKeyLength = 1024;
/// Values longer than this many bytes are refused.
static constexpr size_t maxValueLength = 64 * 1024;
/// A file larger than this reads as empty, and no change may make it larger.
static constexpr size_t maxFileSize = 1024 * 1024;

/// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config; empty when there is no home.
std::filesystem::path getUserConfigFolder();

/// The preferences file inside a configuration folder.
std::filesystem::path getPreferencesFile (const std::filesystem::path& configFolder);

/// Returns the value stored under key in the user's preferences, or defaultValue when there is none.
std::string getPreference (const std::string& key, const std::string& defaultValue);

/// Stores a value under key in the user's preferences, keeping the other keys.
void setPreference (const std::string& key, const std::string& value);

/// Returns the value stored under key in the preferences of a given configuration folder, or defaultValue.
std::string getPreference (const std::filesystem::path& configFolder, const std::string& key, const std::string& defaultValue);

/// Stores a value under key in the preferences of a given configuration folder.
void setPreference (const std::filesystem::path& configFolder, const std::string& key, const std::string& value);

} // namespace Farhaven::Preferences
