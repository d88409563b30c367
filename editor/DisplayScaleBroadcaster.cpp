#include "DisplayScaleBroadcaster.h"

#include <patch/Preferences.h>

#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vesper
{

namespace Preferences = Farhaven::Preferences;

namespace
{
    constexpr const char* scaleKey = "uiScale";
}

DisplayScaleBroadcaster& DisplayScaleBroadcaster::getInstance()
{
    // Never destroyed: an editor left open when the host exits goes on checking from the
    // plug-in's own message thread while the exit handlers run.
    static auto& broadcaster = *new DisplayScaleBroadcaster (Preferences::getUserConfigFolder);
    return broadcaster;
}

DisplayScaleBroadcaster::DisplayScaleBroadcaster (std::function<std::filesystem::path()> folder)
    : getConfigFolder (std::move (folder))
{
}

//==============================================================================
DisplayScaleBroadcaster::Subscription::Subscription (DisplayScaleBroadcaster& o, uint64_t i)  : owner (&o), id (i) {}

DisplayScaleBroadcaster::Subscription::Subscription (Subscription&& other) noexcept
    : owner (std::exchange (other.owner, nullptr)), id (other.id)
{
}

DisplayScaleBroadcaster::Subscription& DisplayScaleBroadcaster::Subscription::operator= (Subscription&& other) noexcept
{
    if (this != &other)
    {
        if (owner != nullptr)
            owner->unsubscribe (id);

        owner = std::exchange (other.owner, nullptr);
        id = other.id;
    }

    return *this;
}

DisplayScaleBroadcaster::Subscription::~Subscription()
{
    if (owner != nullptr)
        owner->unsubscribe (id);
}

DisplayScaleBroadcaster::Subscription DisplayScaleBroadcaster::subscribe (Listener listener)
{
    if (listeners.empty())
    {
        // The first editor opens at the stored scale, so only a change from it is news. The
        // file is looked at afresh, so that a request left pending is answered at once.
        lastScale = Preferences::getPreference (getConfigFolder(), scaleKey, "1");
        lastStamp.reset();
    }

    auto id = nextID++;
    listeners[id] = std::move (listener);
    return { *this, id };
}

void DisplayScaleBroadcaster::unsubscribe (uint64_t id)
{
    listeners.erase (id);
}

//==============================================================================
DisplayScaleBroadcaster::FileStamp DisplayScaleBroadcaster::readStamp (const std::filesystem::path& file)
{
    struct stat status {};

    if (::stat (file.c_str(), &status) != 0)
        return {};

    auto nanoseconds = [] (const timespec& t) { return static_cast<int64_t> (t.tv_sec) * 1000000000 + t.tv_nsec; };

    return { true, static_cast<uint64_t> (status.st_dev), static_cast<uint64_t> (status.st_ino), static_cast<uint64_t> (status.st_size),
             nanoseconds (status.st_mtim), nanoseconds (status.st_ctim) };
}

void DisplayScaleBroadcaster::check()
{
    if (listeners.empty())
        return;

    const auto folder = getConfigFolder();

    if (folder.empty())
        return;

    const auto stamp = readStamp (Preferences::getPreferencesFile (folder));

    if (lastStamp == stamp)
        return;

    lastStamp = stamp;
    ++numReads;

    const auto scale = Preferences::getPreference (folder, scaleKey, "1");
    const bool reloadAsked = Preferences::getPreference (folder, pendingReloadKey, "false") == "true";

    // Answered once for the whole process; the write is a change of the file that the next
    // check reads again, and finds nothing new in.
    if (reloadAsked)
        Preferences::setPreference (folder, pendingReloadKey, "false");

    if (scale == lastScale && ! reloadAsked)
        return;

    lastScale = scale;

    // A listener may close another editor, or its own, while it is told.
    std::vector<uint64_t> ids;

    for (auto& [id, listener] : listeners)
        ids.push_back (id);

    for (auto id : ids)
    {
        if (auto found = listeners.find (id); found != listeners.end())
        {
            auto listener = found->second;
            listener (scale);
        }
    }
}

} // namespace vesper
