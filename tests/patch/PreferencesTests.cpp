/*
 * Tests for the preferences store: a flat JSON object of string values, kept in one file under a
 * config folder. The fixture gives each test a fresh temporary folder and wraps the library's get
 * and set calls so that they are bound to that folder. The tests check several things: the exact
 * bytes written, which values read back, how a damaged file is moved aside before the next change,
 * which oversized or invalid input is refused, that several processes writing at once lose no key,
 * and that a reader never sees half a file. The last test checks how the user's own folder is
 * chosen from HOME and XDG_CONFIG_HOME.
 */
#include <patch/Preferences.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <cctype>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    namespace fs = std::filesystem;
    namespace Preferences = Farhaven::Preferences;

    namespace test
    {
        // Reads the whole file as raw bytes; a missing file gives an empty string, because the
        // stream fails and nothing is copied.
        std::string readBytesOf (const fs::path& path)
        {
            std::ifstream in (path, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            return content.str();
        }
    }

    struct PreferencesFile  : public ::testing::Test
    {
        fs::path configFolder, file;

        void SetUp() override
        {
            // mkdtemp replaces the trailing XXXXXX in the buffer itself, so after the call the
            // string holds the real folder name.
            std::string pattern = (fs::temp_directory_path() / "vesper-preferences-XXXXXX").string();
            // An ASSERT in SetUp stops the setup, and gtest then skips the test body.
            ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
            configFolder = pattern;
            // The path where the library is expected to put the file under configFolder; readFile
            // and writeFile both go through it.
            file = configFolder / "OstravelDSP" / "twl-ii" / "preferences.json";
        }

        void TearDown() override
        {
            std::error_code error;
            // The error_code overload keeps teardown from throwing when the folder is already gone
            // or only partly removable.
            fs::remove_all (configFolder, error);
        }

        std::string get (const std::string& key, const std::string& defaultValue = "default") const
        {
            return Preferences::getPreference (configFolder, key, defaultValue);
        }

        void set (const std::string& key, const std::string& value) const
        {
            Preferences::setPreference (configFolder, key, value);
        }

        std::string readFile() const
        {
            std::ifstream in (file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            return content.str();
        }

        void writeFile (const std::string& content) const
        {
            fs::create_directories (file.parent_path());
            // The unnamed stream is flushed and closed at the end of the statement, so the file is
            // complete before the library reads it.
            std::ofstream (file, std::ios::binary) << content;
        }

        // Every entry of the folder beside the file, so that a leftover temporary file shows.
        std::vector<std::string> folderEntries() const
        {
            std::vector<std::string> names;

            // Throws if the folder does not exist, so only call it after something has been
            // written.
            for (auto& entry : fs::directory_iterator (file.parent_path()))
                names.push_back (entry.path().filename().string());

            // Sorted so that comparisons do not depend on the order the directory lists its
            // entries.
            std::sort (names.begin(), names.end());
            return names;
        }
    };

    TEST_F (PreferencesFile, ReadingWithoutAFileGivesTheDefaultAndCreatesNothing)
    {
        // With no file, the default comes back unchanged; the next line checks that even the
        // vendor folder was not created.
        EXPECT_EQ (get ("uiScale", "1"), "1");
        EXPECT_FALSE (fs::exists (configFolder / "OstravelDSP"));
    }

    TEST_F (PreferencesFile, WritesTheExactLayoutAndKeepsMemberOrder)
    {
        set ("uiScale", "1.5");
        // The layout is pinned down to the byte: CRLF line ends, two-space indent, ": " between
        // key and value, and no newline after the closing brace.
        EXPECT_EQ (readFile(), "{\r\n  \"uiScale\": \"1.5\"\r\n}");

        set ("purpleKnobsEnabled", "false");
        set ("_pendingEditorReload", "true");
        // Setting an existing key again changes its value but keeps its first position, as the
        // expected text below shows.
        set ("uiScale", "2");
        set ("quote", "a \"b\"\n\\ \xe2\x82\xac");

        // Quotes, newline and backslash are written as JSON escapes, while the non-ASCII bytes are
        // written through unchanged.
        EXPECT_EQ (readFile(), "{\r\n"
                               "  \"uiScale\": \"2\",\r\n"
                               "  \"purpleKnobsEnabled\": \"false\",\r\n"
                               "  \"_pendingEditorReload\": \"true\",\r\n"
                               "  \"quote\": \"a \\\"b\\\"\\n\\\\ \xe2\x82\xac\"\r\n"
                               "}");

        EXPECT_EQ (get ("uiScale"), "2");
        EXPECT_EQ (get ("quote"), "a \"b\"\n\\ \xe2\x82\xac");
        EXPECT_EQ (get ("missing"), "default");
        // Only the file and its lock file remain, so no temporary file outlives a write.
        EXPECT_EQ (folderEntries(), (std::vector<std::string> { "preferences.json", "preferences.json.lock" }));
    }

    TEST_F (PreferencesFile, AnEmptyValueIsNotTheDefault)
    {
        // The empty string is stored as a real value, so a later get must not fall back to the
        // default.
        set ("empty", "");
        EXPECT_EQ (get ("empty"), "");
    }

    TEST_F (PreferencesFile, HandEditedValuesThatAreNotStringsReadAsTheirJSONText)
    {
        // The file is written as a person might edit it, with numbers, a boolean, an array and
        // null in place of strings.
        writeFile ("{\"scale\": 1.5, \"count\": 2, \"flag\": true, \"list\": [1, \"a\"], \"nothing\": null}");

        EXPECT_EQ (get ("scale"), "1.5");
        EXPECT_EQ (get ("count"), "2");
        EXPECT_EQ (get ("flag"), "true");
        // Non-string values come back as their JSON text in the library's own formatting, here
        // with a space after the comma.
        EXPECT_EQ (get ("list"), "[1, \"a\"]");
        EXPECT_EQ (get ("nothing"), "null");

        // A write must keep the hand-edited members as they were, not turn them into strings or
        // drop them.
        set ("uiScale", "1");
        EXPECT_EQ (get ("scale"), "1.5");
        EXPECT_EQ (get ("list"), "[1, \"a\"]");
    }

    TEST_F (PreferencesFile, AnUnreadableFileReadsAsEmptyAndIsMovedAsideWholeBeforeTheNextChange)
    {
        // What each kind of file gives a reader, and whether the next change must first move
        // it aside (it holds bytes that may be keys) or may simply replace it (it holds none).
        enum class Outcome { movedAside, replaced, notWritable };
        // A missing content means a folder is made at the file's path instead of a file.
        struct Case { const char* name; std::optional<std::string> content; Outcome outcome; };

        // Every case except the last two holds bytes that may be keys, so its bytes must survive
        // under another name.
        const Case cases[] =
        {
            { "a byte that is not UTF-8", "{\"uiScale\": \"2\xff\", \"theme\": \"dark\"}",            Outcome::movedAside },
            { "a trailing comma",         "{\"uiScale\": \"2\", \"theme\": \"dark\",}",               Outcome::movedAside },
            { "cut short",                "{\"uiScale\": \"2\"",                                      Outcome::movedAside },
            { "too large",                "{\"uiScale\": \"2\", \"pad\": \"" + std::string (Preferences::maxFileSize, 'p') + "\"}", Outcome::movedAside },
            { "a JSON array",             "[\"uiScale\", \"2\"]",                                     Outcome::movedAside },
            { "a JSON string",            "\"uiScale\"",                                              Outcome::movedAside },
            { "not JSON",                 "uiScale = 2",                                              Outcome::movedAside },
            { "empty",                    "",                                                         Outcome::replaced },
            { "only blanks",              " \r\n\t",                                                  Outcome::replaced },
            { "a folder",                 std::nullopt,                                               Outcome::notWritable },
        };

        // "preferences.json.unreadable-YYYYMMDD-HHMMSS"
        auto isDatedName = [] (const std::string& name)
        {
            // In the template, each D stands for one digit and each other character must match
            // exactly.
            const std::string prefix = "preferences.json.unreadable-", digits = "DDDDDDDD-DDDDDD";

            // The length is checked first, so that the indexing below stays inside the name.
            if (name.size() != prefix.size() + digits.size() || ! name.starts_with (prefix))
                return false;

            for (size_t i = 0; i < digits.size(); ++i)
                if (auto c = name[prefix.size() + i]; digits[i] == 'D' ? ! std::isdigit (static_cast<unsigned char> (c)) : c != '-')
                    return false;

            return true;
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // Removing the vendor folder also removes any lock file and any moved-aside file from
            // the previous case.
            fs::remove_all (configFolder / "OstravelDSP");

            if (c.content)
                writeFile (*c.content);
            else
                fs::create_directories (file);

            // An unreadable file, and even a folder in its place, reads as empty, so the default
            // is returned.
            EXPECT_EQ (get ("uiScale", "1"), "1");

            // stderr is captured so the test can check that the name of the moved-aside file was
            // reported.
            testing::internal::CaptureStderr();
            set ("other", "x");
            const auto said = testing::internal::GetCapturedStderr();

            std::vector<std::string> aside;

            for (auto& name : folderEntries())
                if (name.starts_with ("preferences.json.unreadable"))
                    aside.push_back (name);

            switch (c.outcome)
            {
                case Outcome::movedAside:
                    EXPECT_EQ (readFile(), "{\r\n  \"other\": \"x\"\r\n}");
                    ASSERT_EQ (aside.size(), 1u);
                    EXPECT_TRUE (isDatedName (aside[0])) << aside[0];
                    // The moved-aside file must hold the exact original bytes, not a repaired or
                    // shortened copy.
                    EXPECT_TRUE (test::readBytesOf (file.parent_path() / aside[0]) == *c.content);
                    EXPECT_NE (said.find (aside[0]), std::string::npos) << said;
                    break;

                case Outcome::replaced:
                    EXPECT_EQ (readFile(), "{\r\n  \"other\": \"x\"\r\n}");
                    EXPECT_TRUE (aside.empty());
                    // An empty or blank-only file holds no keys, so it is replaced without a word.
                    EXPECT_EQ (said, "");
                    break;

                case Outcome::notWritable:
                    EXPECT_TRUE (fs::is_directory (file));   // cannot be replaced: the change is lost, quietly
                    EXPECT_TRUE (aside.empty());
                    break;
            }

            // The old uiScale is not merged back in from the moved-aside file; the new file starts
            // empty.
            EXPECT_EQ (get ("uiScale", "1"), "1");
        }
    }

    TEST_F (PreferencesFile, EveryUnreadableFileIsKeptUnderItsOwnName)
    {
        // Two damaged files within the same second: the second must not replace the first.
        const std::string first = "{\"uiScale\": \"2\",}", second = "{\"uiScale\": \"1.5\"\xff}";

        testing::internal::CaptureStderr();
        writeFile (first);
        // Each set is preceded by a damaged file, so that both damaged files are moved aside
        // within a short time of each other.
        set ("a", "1");
        writeFile (second);
        set ("b", "2");
        // Only drains the captured stderr; its text is not checked here.
        testing::internal::GetCapturedStderr();

        std::vector<std::string> kept;

        for (auto& name : folderEntries())
            if (name.starts_with ("preferences.json.unreadable"))
                kept.push_back (test::readBytesOf (file.parent_path() / name));

        // Both lists are sorted, so the check ignores which of the two files got which name.
        std::sort (kept.begin(), kept.end());
        auto expected = std::vector<std::string> { first, second };
        std::sort (expected.begin(), expected.end());
        EXPECT_TRUE (kept == expected);
        EXPECT_EQ (get ("b"), "2");
        EXPECT_EQ (get ("a"), "default");   // the second damaged file was written over the one that held it
    }

    TEST_F (PreferencesFile, RefusesKeysAndValuesThatCannotBeStoredAndKeepsTheFile)
    {
        // A known good state whose bytes must survive every refused call below.
        set ("uiScale", "1.5");
        const auto before = readFile();

        struct Case { const char* name; std::string key, value; };

        const Case cases[] =
        {
            { "huge key",              std::string (Preferences::maxKeyLength + 1, 'k'), "v" },
            { "huge value",            "k", std::string (Preferences::maxValueLength + 1, 'v') },
            { "key not UTF-8",         "k\xc3", "v" },
            { "value not UTF-8",       "k", "\xed\xa0\x80" },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            set (c.key, c.value);
            // A refused call must leave the file byte for byte as it was and must not add the key.
            EXPECT_TRUE (readFile() == before);
            EXPECT_EQ (get (c.key), "default");
        }

        // The largest key and value are fine, until the file itself would grow too large.
        const std::string largest (Preferences::maxValueLength, 'v');
        // Full entries stop one short of filling the file; for example, if maxFileSize were ten
        // times maxValueLength, nine entries would be written.
        const auto numFitting = Preferences::maxFileSize / Preferences::maxValueLength - 1;

        for (size_t i = 0; i < numFitting; ++i)
            set (std::string (Preferences::maxKeyLength - 2, 'a') + std::to_string (i), largest);

        EXPECT_TRUE (get (std::string (Preferences::maxKeyLength - 2, 'a') + "0") == largest);

        const auto full = readFile();
        // Both calls would push the file past maxFileSize, so each is refused and the file stays
        // as it was.
        set ("one too many", largest);
        set ("another", largest);
        EXPECT_TRUE (readFile() == full);
        EXPECT_EQ (get ("one too many"), "default");
        EXPECT_EQ (get ("uiScale"), "1.5");
    }

    TEST_F (PreferencesFile, ProcessesWritingAtOnceLoseNoKey)
    {
        constexpr int numProcesses = 4, numKeysEach = 40;
        std::vector<pid_t> children;

        for (int p = 0; p < numProcesses; ++p)
        {
            // Each child writes its own forty keys through the same folder, so every write races
            // with the other processes.
            auto pid = ::fork();
            ASSERT_GE (pid, 0);

            if (pid == 0)
            {
                for (int k = 0; k < numKeysEach; ++k)
                    set ("p" + std::to_string (p) + "-" + std::to_string (k), std::to_string (k));

                ::_exit (0);
            }

            children.push_back (pid);
        }

        for (auto pid : children)
        {
            int status = 0;
            // Each child is reaped, and it must have reached _exit(0) rather than crashing.
            ASSERT_EQ (::waitpid (pid, &status, 0), pid);
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        }

        auto object = vesper::json::parse (readFile());
        ASSERT_TRUE (object.isObject());
        // 4 processes times 40 keys gives 160 members, so no write overwrote another process's
        // key.
        EXPECT_EQ (object.size(), uint32_t (numProcesses * numKeysEach));

        for (int p = 0; p < numProcesses; ++p)
            for (int k = 0; k < numKeysEach; ++k)
                EXPECT_EQ (get ("p" + std::to_string (p) + "-" + std::to_string (k)), std::to_string (k));

        // No temporary file is left behind after the concurrent writes.
        EXPECT_EQ (folderEntries(), (std::vector<std::string> { "preferences.json", "preferences.json.lock" }));
    }

    TEST_F (PreferencesFile, ReadersAndAKilledWriterNeverSeeAPartFile)
    {
        set ("first", "1");
        auto pid = ::fork();
        ASSERT_GE (pid, 0);

        if (pid == 0)
        {
            // The child writes forever, cycling through 50 keys with lengths from 0 to 499; for
            // example, k = 14 gives (14 × 37) % 500 = 18 characters.
            for (int k = 0;; ++k)
                set ("k" + std::to_string (k % 50), std::string (static_cast<size_t> ((k * 37) % 500), 'x'));
        }

        // Ends the writer however the test leaves this scope.
        struct Killer
        {
            // Zero means there is no writer left to end.
            pid_t pid;

            void killWriter()
            {
                if (pid > 0)
                {
                    ::kill (pid, SIGKILL);
                    int status = 0;
                    ::waitpid (pid, &status, 0);
                    // Cleared so that the destructor does not kill or wait a second time after the
                    // explicit call below.
                    pid = 0;
                }
            }

            ~Killer()    { killWriter(); }
        } killer { pid };

        // Every read taken while the writer runs must parse as a whole JSON object; the message
        // gives the read's index and size.
        for (int i = 0; i < 3000; ++i)
        {
            auto text = readFile();
            ASSERT_NO_THROW (EXPECT_TRUE (vesper::json::parse (text).isObject())) << "read " << i << ": " << text.size() << " bytes";
        }

        // The writer is stopped before the final read, so the file can no longer change while it
        // is checked.
        killer.killWriter();

        // Whatever the writer was doing when it died, the file holds every key it had finished.
        auto object = vesper::json::parse (readFile());
        ASSERT_TRUE (object.isObject());
        EXPECT_EQ (get ("first"), "1");

        // The writer first adds keys in order k0, k1, and so on, and "first" is the one other key,
        // so a file with n members must hold k0 to k(n-2); for example, 4 members means first, k0,
        // k1 and k2.
        for (uint32_t k = 0; k + 1 < object.size(); ++k)
            EXPECT_TRUE (object.hasObjectMember ("k" + std::to_string (k))) << k;
    }

    // Sets and restores environment variables around a test.
    struct ScopedEnvironment
    {
        // Each name with its value from before the change, or nullopt if it was unset.
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;

        void set (const char* name, const char* newValue)
        {
            auto old = std::getenv (name);
            // The old value is saved before it is changed, so the destructor can restore it.
            saved.emplace_back (name, old ? std::optional<std::string> (old) : std::nullopt);

            if (newValue != nullptr)
                ::setenv (name, newValue, 1);
            else
                ::unsetenv (name);
        }

        ~ScopedEnvironment()
        {
            // Restores in reverse order, so that a name set twice ends with the value it had
            // before the first change.
            for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            {
                if (it->second)
                    ::setenv (it->first.c_str(), it->second->c_str(), 1);
                else
                    ::unsetenv (it->first.c_str());
            }
        }
    };

    TEST_F (PreferencesFile, TheUsersFileFollowsXDGConfigHome)
    {
        const auto home = configFolder / "home";
        const auto xdg = configFolder / "xdg";

        struct Case { std::optional<std::string> configHome; fs::path expected; };

        // An unset, empty or relative XDG_CONFIG_HOME falls back to .config under HOME; only an
        // absolute path is used as given.
        const Case cases[] =
        {
            { xdg.string(),       xdg },
            { std::nullopt,       home / ".config" },
            { "",                 home / ".config" },
            { "relative/config",  home / ".config" },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.configHome.value_or ("(unset)"));
            ScopedEnvironment environment;
            // HOME is pointed inside the temporary folder, so that no case touches the real user's
            // files.
            environment.set ("HOME", home.c_str());
            environment.set ("XDG_CONFIG_HOME", c.configHome ? c.configHome->c_str() : nullptr);

            EXPECT_EQ (Preferences::getUserConfigFolder(), c.expected);

            // These overloads take no folder and use the user's config folder chosen from the
            // environment.
            Preferences::setPreference ("uiScale", "2");
            EXPECT_EQ (Preferences::getPreference ("uiScale", "1"), "2");
            EXPECT_TRUE (fs::is_regular_file (Preferences::getPreferencesFile (c.expected)));
            // Each case removes what it wrote, so the next case starts with no file.
            fs::remove_all (c.expected);
        }
    }
}
