/*
 * Launches the helper program with one end of a Unix socket pair as its descriptor 3, then
 * exchanges framed helper::Message records with it. start() spawns the program and starts the
 * reader thread; send() writes frames from the message thread; readUntilClosed() decodes incoming
 * frames and posts each one to the message thread, where handleMessage() routes it by view id
 * through the views map. Each ViewBackend adds itself to that map in createView() and removes
 * itself in its destructor, and holds a shared_ptr so the helper outlives it. The atomic running
 * flag is cleared by a failed send, a closed socket or destruction, after which send() refuses
 * everything. When the socket closes without the destructor asking, the reader reaps the process
 * and posts handleHelperEnded(), which fails every remaining view.
 */
#include "WebViewHelper.h"
#include "webview/HelperProtocol.h"

#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn, so the helper inherits this process's environment.
extern char** environ;

namespace vesper::ui
{

namespace
{
    // The helper's end of the socket, as the helper sees it.
    constexpr int helperSocketNumber = 3;

    // A helper that takes longer than this to accept a message counts as hung.
    constexpr int sendTimeoutMilliseconds = 5000;

    // How long a helper whose socket has closed gets to exit before it is killed.
    constexpr auto exitGracePeriod = std::chrono::milliseconds (1000);

    // The reason given to views when the helper has died or a createView message could not be
    // sent.
    constexpr const char* helperStoppedText = "The web view helper stopped";

    // Ties init and destroy to scope, so the throw after a failed spawn still destroys the
    // actions.
    struct FileActions
    {
        FileActions()   { posix_spawn_file_actions_init (&actions); }
        ~FileActions()  { posix_spawn_file_actions_destroy (&actions); }
        posix_spawn_file_actions_t actions;
    };

    // Writes an ARGB colour as eight lowercase hex digits, most significant nibble first:
    // 0xff102030 gives "ff102030". No colour gives an empty string.
    std::string toHexColour (std::optional<uint32_t> argb)
    {
        if (! argb)
            return {};

        static constexpr char digits[] = "0123456789abcdef";
        std::string text;

        for (int shift = 28; shift >= 0; shift -= 4)
            text += digits[(*argb >> shift) & 0xfu];

        return text;
    }

    struct SpawnAttributes
    {
        SpawnAttributes()   { posix_spawnattr_init (&attributes); }
        ~SpawnAttributes()  { posix_spawnattr_destroy (&attributes); }
        posix_spawnattr_t attributes;
    };
}

//==============================================================================
class WebViewHelper::ViewBackend  : public WebView::Backend
{
public:
    // The shared_ptr keeps the helper, with its socket and reader thread, alive at least as long
    // as any of its views.
    ViewBackend (std::shared_ptr<WebViewHelper> h, uint32_t id)  : helper (std::move (h)), viewID (id) {}

    // The view unregisters first, so any message still posted for this id is dropped by
    // WebViewHelper::handleMessage. It then asks the helper to destroy its view, and that send
    // just returns false once the helper has stopped.
    ~ViewBackend() override
    {
        helper->views.erase (viewID);
        helper->send ({ helper::Kind::destroyView, viewID, 0, 0, {}, {} });
    }

    void createView (Host& newHost, const WebView::Options& options) override
    {
        host = &newHost;
        // Registered here rather than in the constructor, so messages are routed to this backend
        // only once it has a host to call.
        helper->views[viewID] = this;

        uint64_t flags = (options.visible ? helper::visibleFlag : 0)
                       | (options.enableDebugMode ? helper::debugFlag : 0)
                       | (options.transparentBackground ? helper::transparentFlag : 0);

        if (! helper->send ({ helper::Kind::createView, viewID, 0, flags, toHexColour (options.backgroundColour), {} }))
        {
            // Reported later, so that the owner's callback never runs inside the view's constructor.
            helper->postToMainThread ([weak = helper->weak_from_this(), id = viewID]
            {
                // The helper or the view may be gone by the time this runs, so both are looked up
                // again rather than captured.
                if (auto h = weak.lock())
                    if (auto v = h->views.find (id); v != h->views.end())
                        v->second->fail (helperStoppedText);
            });
        }
    }

    void addInitScript (const std::string& script) override
    {
        helper->send ({ helper::Kind::addInitScript, viewID, 0, 0, script, {} });
    }

    void navigate (const std::string& url) override
    {
        helper->send ({ helper::Kind::navigate, viewID, 0, 0, url, {} });
    }

    void evaluate (const std::string& script, std::function<void (const std::string&, const std::string&)> completion) override
    {
        // A script whose result nobody waits for goes as request 0, which the helper does not
        // answer: most scripts are messages for the page, many a second while audio plays.
        uint32_t request = 0;

        if (completion)
        {
            // Once the counter has passed 4294967295 it wraps to 0. That number is reserved for
            // unanswered scripts, so the counter moves on to 1.
            request = nextRequest++;

            if (nextRequest == 0)
                nextRequest = 1;

            pendingEvaluations[request] = std::move (completion);
        }

        helper->send ({ helper::Kind::evaluate, viewID, request, 0, script, {} });
    }

    void handleMessage (const helper::Message& m)
    {
        switch (m.kind)
        {
            case helper::Kind::viewCreated:
                // Only a non-zero window id is handed to the host.
                if (m.number != 0)
                    host->handleWindowCreated (m.number);
                break;

            case helper::Kind::resourceRequest:
                answerResourceRequest (m.request, m.first);
                break;

            case helper::Kind::pageMessage:
                host->handlePageMessage (m.first);
                break;

            case helper::Kind::evaluationResult:
                if (auto pending = pendingEvaluations.find (m.request); pending != pendingEvaluations.end())
                {
                    // The completion is moved out and erased before it is called. A completion
                    // that evaluates another script or destroys this backend therefore never works
                    // on a map entry that is in use.
                    auto completion = std::move (pending->second);
                    pendingEvaluations.erase (pending);
                    completion (m.first, m.second);
                }
                break;

            case helper::Kind::viewFailed:
                fail (m.first);
                break;

            // These kinds are ones the plug-in sends, so they are ignored if they ever come back.
            case helper::Kind::createView:
            case helper::Kind::addInitScript:
            case helper::Kind::navigate:
            case helper::Kind::evaluate:
            case helper::Kind::resourceResponse:
            case helper::Kind::destroyView:
            default:
                break;
        }
    }

    // Called for a viewFailed message, a createView that could not be sent, and from
    // handleHelperEnded().
    void fail (const std::string& reason)
    {
        // Completions still outstanding are never called: the owner hears of the failure instead.
        pendingEvaluations.clear();
        host->handleFailure (reason);
    }

private:
    std::shared_ptr<WebViewHelper> helper;
    const uint32_t viewID;
    Host* host = nullptr;
    // Keyed by the request number sent with the evaluate message. The helper echoes that number in
    // its evaluationResult.
    std::map<uint32_t, std::function<void (const std::string&, const std::string&)>> pendingEvaluations;
    uint32_t nextRequest = 1;

    void answerResourceRequest (uint32_t request, const std::string& path)
    {
        // Held locally: the owner's callback might destroy this backend.
        auto h = helper;
        helper::Message response { helper::Kind::resourceResponse, viewID, request, 0, {}, {} };

        try
        {
            if (auto resource = host->fetchResource (path))
            {
                // A number of 1 marks a found resource. A response left with 0 and empty strings
                // tells the helper it is missing.
                response.number = 1;
                response.first = std::move (resource->mimeType);
                response.second = std::move (resource->data);
            }
        }
        catch (const std::exception&)
        {
            // A resource that cannot be read is a missing one.
        }

        // A resource too large for one frame, with 64 bytes kept for the rest of the message, is
        // answered as missing rather than letting encodeFrame fail.
        if (response.second.size() + response.first.size() + 64 > helper::maxPayloadSize)
            response = { helper::Kind::resourceResponse, response.view, request, 0, {}, {} };

        // Sent through the local copy, because this backend may have been destroyed by
        // fetchResource.
        h->send (response);
    }
};

//==============================================================================
std::string WebViewHelper::getProgramPathBeside (const std::string& binaryPath)
{
    // "/a/b/plugin.so" gives "/a/b/vesper-webview-helper"; "/plugin.so" gives
    // "/vesper-webview-helper"; a name with no slash gives "./vesper-webview-helper".
    auto slash = binaryPath.find_last_of ('/');
    auto folder = slash == std::string::npos ? std::string (".") : binaryPath.substr (0, slash);
    return folder + "/" + programName;
}

std::string WebViewHelper::getProgramPathBesideThisBinary()
{
    // The shared object (or program) that this function was linked into: the plug-in's .so in
    // its bundle's Contents/x86_64-linux/, where the helper program is installed beside it.
    Dl_info info {};

    // When dladdr cannot tell, the bare program name is returned. posix_spawn does not search
    // PATH, so that name is resolved against the current directory.
    if (::dladdr (reinterpret_cast<void*> (&WebViewHelper::getProgramPathBesideThisBinary), &info) == 0 || info.dli_fname == nullptr)
        return programName;

    return getProgramPathBeside (info.dli_fname);
}

std::shared_ptr<WebViewHelper> WebViewHelper::start (const std::string& programPath, PostToMainThread poster)
{
    int sockets[2];

    // Both ends are close-on-exec, so neither leaks into other programs that this process starts.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::runtime_error ("The web view helper could not be started");

    // Moved well clear of the helper's fixed number, so that the dup2 below always clears close-on-exec.
    int childEnd = ::fcntl (sockets[1], F_DUPFD_CLOEXEC, 10);
    ::close (sockets[1]);

    if (childEnd < 0)
    {
        ::close (sockets[0]);
        throw std::runtime_error ("The web view helper could not be started");
    }

    FileActions files;
    // The helper's standard input is /dev/null. Its standard output and error are inherited.
    posix_spawn_file_actions_addopen (&files.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&files.actions, childEnd, helperSocketNumber);

    // The helper starts with no blocked signals and default handlers, whatever the host set.
    SpawnAttributes attributes;
    sigset_t signals;
    sigemptyset (&signals);
    posix_spawnattr_setsigmask (&attributes.attributes, &signals);
    // SIGKILL and SIGSTOP are left out, since their dispositions cannot be changed.
    sigfillset (&signals);
    sigdelset (&signals, SIGKILL);
    sigdelset (&signals, SIGSTOP);
    posix_spawnattr_setsigdefault (&attributes.attributes, &signals);
    posix_spawnattr_setflags (&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string socketArgument = std::to_string (helperSocketNumber);
    // The helper's arguments are its own path, "--socket" and "3".
    std::vector<char*> arguments { const_cast<char*> (programPath.c_str()),
                                   const_cast<char*> ("--socket"),
                                   socketArgument.data(),
                                   nullptr };

    pid_t pid = 0;
    auto result = ::posix_spawn (&pid, programPath.c_str(), &files.actions, &attributes.attributes, arguments.data(), environ);
    ::close (childEnd);

    if (result != 0)
    {
        ::close (sockets[0]);
        throw std::runtime_error ("The web view helper could not be started");
    }

    // The constructor is private, so make_shared cannot be used.
    std::shared_ptr<WebViewHelper> helper (new WebViewHelper (sockets[0], pid, std::move (poster)));
    // Started only once a shared_ptr owns the helper, because readUntilClosed() calls
    // weak_from_this(), which is empty before then.
    helper->startReader();
    return helper;
}

WebViewHelper::WebViewHelper (int s, int pid, PostToMainThread poster)
    : socket (s), processID (pid), postToMainThread (std::move (poster))
{
}

WebViewHelper::~WebViewHelper()
{
    // stopping is set before the shutdown, so the reader does not report this expected end as a
    // failure. The shutdown wakes its recv, and the join waits while it reaps the process, for up
    // to the grace period plus the kill.
    stopping = true;
    running = false;
    ::shutdown (socket, SHUT_RDWR);

    if (readerThread.joinable())
        readerThread.join();

    ::close (socket);
}

std::unique_ptr<WebView::Backend> WebViewHelper::createBackend()
{
    // Ids start at 1 and go up by one for each view, so an id is not reused while the counter has
    // not wrapped.
    auto id = nextViewID++;
    return std::make_unique<ViewBackend> (shared_from_this(), id);
}

void WebViewHelper::startReader()
{
    // The thread uses this directly; the destructor joins it before the object goes.
    readerThread = std::thread ([this] { readUntilClosed(); });
}

// Runs on the reader thread.
void WebViewHelper::readUntilClosed()
{
    helper::FrameReader reader;
    std::vector<char> buffer (65536);
    // Posted calls capture a weak pointer, so messages that reach the message thread after the
    // helper is destroyed are dropped.
    auto weak = weak_from_this();

    for (;;)
    {
        auto numRead = ::recv (socket, buffer.data(), buffer.size(), 0);

        if (numRead < 0 && errno == EINTR)
            continue;

        // Zero means the helper closed its end; any other error ends reading too.
        if (numRead <= 0)
            break;

        try
        {
            // Bytes are appended as they arrive, and each message that next() yields is posted to
            // the message thread, in order.
            reader.append (buffer.data(), static_cast<size_t> (numRead));

            while (auto m = reader.next())
            {
                postToMainThread ([weak, message = std::move (*m)]
                {
                    if (auto h = weak.lock())
                        h->handleMessage (message);
                });
            }
        }
        catch (const helper::ProtocolError&)
        {
            // Malformed data ends the connection just as a closed socket does.
            break;
        }
    }

    running = false;
    ::shutdown (socket, SHUT_RDWR);
    reapProcess();

    // Only an end that the destructor did not ask for is reported to the views.
    if (! stopping)
    {
        postToMainThread ([weak]
        {
            if (auto h = weak.lock())
                h->handleHelperEnded();
        });
    }
}

// Runs on the reader thread, once the socket has closed.
void WebViewHelper::reapProcess()
{
    // Polls every 5 ms for up to exitGracePeriod. After that the helper is killed and waited for
    // without a time limit.
    auto deadline = std::chrono::steady_clock::now() + exitGracePeriod;

    for (;;)
    {
        int status = 0;
        auto result = ::waitpid (processID, &status, WNOHANG);

        if (result == processID || (result < 0 && errno != EINTR))
            return;     // reaped, or not ours to reap (a host that ignores SIGCHLD reaps for us)

        if (std::chrono::steady_clock::now() > deadline)
            break;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ::kill (processID, SIGKILL);

    while (::waitpid (processID, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

void WebViewHelper::handleMessage (const helper::Message& m)
{
    // Messages for ids that are no longer registered, such as destroyed views, are dropped.
    if (auto v = views.find (m.view); v != views.end())
        v->second->handleMessage (m);
}

void WebViewHelper::handleHelperEnded()
{
    // Cleared first, so failure callbacks that try to send get false instead of writing to a dead
    // socket.
    running = false;

    // A failure callback may destroy views, so each one is looked up afresh.
    std::vector<uint32_t> ids;

    for (auto& v : views)
        ids.push_back (v.first);

    for (auto id : ids)
        if (auto v = views.find (id); v != views.end())
            v->second->fail (helperStoppedText);
}

// Message thread only. The send never blocks; a full socket buffer is waited on with poll for up
// to sendTimeoutMilliseconds. A timeout or any other error fails the whole connection, not just
// one view.
bool WebViewHelper::send (const helper::Message& m)
{
    if (! running)
        return false;

    std::string frame;

    try
    {
        frame = helper::encodeFrame (m);
    }
    catch (const helper::ProtocolError&)
    {
        // A message that cannot be encoded is refused on its own, and the connection stays up.
        return false;
    }

    const char* data = frame.data();
    size_t remaining = frame.size();

    while (remaining > 0)
    {
        auto sent = ::send (socket, data, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            data += sent;
            remaining -= static_cast<size_t> (sent);
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd p { socket, POLLOUT, 0 };
            auto ready = ::poll (&p, 1, sendTimeoutMilliseconds);

            // A poll that returns 0 has timed out and falls through to failConnection(). An
            // interrupted poll retries the send and starts a fresh wait.
            if (ready > 0 || (ready < 0 && errno == EINTR))
                continue;
        }

        failConnection();
        return false;
    }

    return true;
}

void WebViewHelper::failConnection()
{
    // The reader thread sees the socket close, reaps the helper and reports the failure.
    running = false;
    ::shutdown (socket, SHUT_RDWR);
}

} // namespace vesper::ui
