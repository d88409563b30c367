#include "SharedWebViewHelper.h"

#include <vesper/messageloop.h>

#include <mutex>

namespace vesper::ui
{

namespace
{
    struct Shared
    {
        std::mutex lock;
        std::shared_ptr<WebViewHelper> helper;
    };

    // Made on first use, so that it goes (closing the socket and reaping the helper) before
    // the message loop's own state when the process ends or the plug-in is unloaded.
    Shared& getShared()
    {
        static Shared shared;
        return shared;
    }
}

std::shared_ptr<WebViewHelper> getSharedWebViewHelper()
{
    auto& shared = getShared();
    std::scoped_lock l (shared.lock);

    if (shared.helper == nullptr || ! shared.helper->isRunning())
    {
        // A helper that has ended is let go; its views have heard of the failure already.
        shared.helper.reset();
        shared.helper = WebViewHelper::start (WebViewHelper::getProgramPathBesideThisBinary(),
                                             [] (std::function<void()> call) { messageloop::postMessage (std::move (call)); });
    }

    return shared.helper;
}

std::shared_ptr<WebViewHelper> findSharedWebViewHelper()
{
    auto& shared = getShared();
    std::scoped_lock l (shared.lock);

    if (shared.helper != nullptr && shared.helper->isRunning())
        return shared.helper;

    return {};
}

void releaseSharedWebViewHelper()
{
    std::shared_ptr<WebViewHelper> released;

    {
        auto& shared = getShared();
        std::scoped_lock l (shared.lock);
        released = std::move (shared.helper);
    }
}

} // namespace vesper::ui
