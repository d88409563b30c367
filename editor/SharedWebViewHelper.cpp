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

    // Built on first use and never destroyed: the plug-in lets go of the helper when its last
    // instance goes, and a process that ends with instances alive ends the helper by closing
    // its socket as it goes. Destroying the holder in an exit handler could instead wait there
    // for the reader thread to reap the helper, while that reader may still be posting.
    Shared& getShared()
    {
        static auto& shared = *new Shared();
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
