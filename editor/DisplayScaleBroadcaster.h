#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vesper
{

/*
    Tells every open editor of this process when the display scale stored in the shared
    preferences changes, whoever changed it: a page in this process or in another one, or the
    user by hand.

    Editors subscribe while they are open, and each one's timer calls check(). A check looks
    only at the preferences file's identity, size and times (one stat); the file is read, once
    for the whole process, only when one of them has changed. Then, when the stored "uiScale"
    differs from the one last seen, or a page has asked for its editor to follow a new scale
    ("_pendingEditorReload" is "true", which the check clears again), every subscriber is
    handed the stored scale text. A page that writes the scale in another process is therefore
    followed here within one timer period, just as one in this process is.

    The file is replaced whole on every change (a new file renamed over the old one), so a
    change gives it a new inode as well as new times; two changes to the same size within one
    tick of the file system's clock that also reuse the inode number would look like none.

    Message thread only.
*/
class DisplayScaleBroadcaster
{
public:
    /// Receives the stored "uiScale" text.
    using Listener = std::function<void (const std::string& uiScaleText)>;

    /// The preference key that a page's "reload_editor" sets to "true".
    static constexpr const char* pendingReloadKey = "_pendingEditorReload";

    /// The broadcaster that the editors of this process share, over the user's preferences.
    static DisplayScaleBroadcaster& getInstance();

    /// Makes a broadcaster over the preferences in the configuration folder that the function
    /// gives at each check (the user's, for the shared one).
    explicit DisplayScaleBroadcaster (std::function<std::filesystem::path()> getConfigFolder);

    DisplayScaleBroadcaster (const DisplayScaleBroadcaster&) = delete;
    DisplayScaleBroadcaster& operator= (const DisplayScaleBroadcaster&) = delete;

    /// A listener's place among the subscribers; it leaves when this goes.
    class Subscription
    {
    public:
        Subscription() = default;
        Subscription (Subscription&&) noexcept;
        Subscription& operator= (Subscription&&) noexcept;
        ~Subscription();

    private:
        friend class DisplayScaleBroadcaster;
        Subscription (DisplayScaleBroadcaster&, uint64_t);

        DisplayScaleBroadcaster* owner = nullptr;
        uint64_t id = 0;
    };

    /// Adds a listener for as long as the returned subscription lives.
    [[nodiscard]] Subscription subscribe (Listener listener);

    /// Looks at the preferences file and, when it has changed, hands a new scale or a page's
    /// request to every listener, and clears the request.
    void check();

    /// The number of times the preferences have been read (for tests).
    uint64_t getNumReads() const noexcept       { return numReads; }

private:
    struct FileStamp
    {
        bool exists = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified = 0, changed = 0;

        bool operator== (const FileStamp&) const = default;
    };

    static FileStamp readStamp (const std::filesystem::path& file);
    void unsubscribe (uint64_t id);

    std::function<std::filesystem::path()> getConfigFolder;
    std::map<uint64_t, Listener> listeners;
    uint64_t nextID = 1, numReads = 0;
    std::optional<FileStamp> lastStamp;
    std::string lastScale;
};

} // namespace vesper
