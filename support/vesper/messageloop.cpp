#include "messageloop.h"
#include <mutex>

namespace vesper::messageloop
{

namespace
{
    struct Installed
    {
        std::mutex lock;
        std::shared_ptr<Implementation> implementation;
    };

    // Built on first use and never destroyed: a host may end its process with instances of a
    // plug-in alive, whose threads go on posting while the exit handlers run.
    Installed& getInstalled()
    {
        static auto& installed = *new Installed();
        return installed;
    }
}

std::shared_ptr<Implementation> setImplementation (std::shared_ptr<Implementation> newImplementation)
{
    auto& installed = getInstalled();
    std::scoped_lock lock (installed.lock);
    std::swap (installed.implementation, newImplementation);
    return newImplementation;
}

std::shared_ptr<Implementation> getImplementation()
{
    auto& installed = getInstalled();
    std::scoped_lock lock (installed.lock);
    return installed.implementation;
}

bool postMessage (std::function<void()>&& call)
{
    if (auto loop = getImplementation())
    {
        loop->postMessage (std::move (call));
        return true;
    }

    return false;
}

bool callerIsOnMessageThread()
{
    auto loop = getImplementation();
    return loop != nullptr && loop->callerIsOnMessageThread();
}

//==============================================================================
Timer::Timer (uint32_t intervalMilliseconds, std::function<bool()>&& callback)
{
    if (auto loop = getImplementation())
        running = loop->startTimer (intervalMilliseconds, std::move (callback));
}

Timer& Timer::operator= (Timer&& other) noexcept
{
    // The old timer stops before this object takes over the new one.
    clear();
    running = std::move (other.running);
    return *this;
}

Timer::~Timer()
{
    clear();
}

void Timer::clear()
{
    // Move out first, so that a callback that clears its own timer finds this object
    // already empty when the implementation calls back into it.
    auto old = std::move (running);
    old.reset();
}

} // namespace vesper::messageloop
