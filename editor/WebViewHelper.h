#pragma once

#include <vesper/WebView.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vesper::ui
{

namespace helper { struct Message; }

/*
    The plug-in's end of the web-view helper program: starts it, serves the views that run in
    it, and reaps it.

    The helper runs in its own process because a host may have loaded a toolkit into its own
    process that cannot share it with GTK 3 and WebKitGTK. One helper can hold any number of
    views, visible (embedded in an editor through their X11 window id) or hidden. A reader
    thread takes the helper's messages off the socket and hands each one to the message thread
    through the poster given at start; everything else happens on the message thread.

    When the helper cannot start, start() throws; when it dies later, or stops answering, each
    of its views reports the failure through its onFailure callback. Destroying the last owner
    closes the socket, which makes the helper exit; one that has not exited after a second is
    killed, and the process is always reaped.
*/
class WebViewHelper  : public std::enable_shared_from_this<WebViewHelper>
{
public:
    /// Runs a function on the message thread, later; may be called from any thread.
    using PostToMainThread = std::function<void (std::function<void()>)>;

    /// The file name of the helper program, which sits in the bundle beside the plug-in's binary.
    static constexpr const char* programName = "vesper-webview-helper";

    /// Returns the path of the helper program that sits beside the given binary (in a bundle's Contents/x86_64-linux/).
    static std::string getProgramPathBeside (const std::string& binaryPath);

    /// Returns the path of the helper program beside the binary (plug-in or program) that holds this code.
    static std::string getProgramPathBesideThisBinary();

    /// Starts the helper program; throws std::runtime_error if it cannot be started.
    static std::shared_ptr<WebViewHelper> start (const std::string& programPath, PostToMainThread postToMainThread);

    /// Closes the socket and reaps the helper.
    ~WebViewHelper();

    WebViewHelper (const WebViewHelper&) = delete;
    WebViewHelper& operator= (const WebViewHelper&) = delete;

    /// Returns a backend for one more view in this helper (for WebView's constructor).
    std::unique_ptr<WebView::Backend> createBackend();

    /// Returns the helper's process id.
    int getProcessID() const noexcept                           { return processID; }
    /// True until the helper has ended, failed or stopped answering.
    bool isRunning() const noexcept                             { return running; }

private:
    class ViewBackend;

    WebViewHelper (int socket, int processID, PostToMainThread);

    const int socket;
    const int processID;
    PostToMainThread postToMainThread;
    std::thread readerThread;
    std::atomic<bool> running { true }, stopping { false };
    std::map<uint32_t, ViewBackend*> views;
    uint32_t nextViewID = 1;

    void startReader();
    void readUntilClosed();
    void reapProcess();
    void handleMessage (const helper::Message&);
    void handleHelperEnded();
    bool send (const helper::Message&);
    void failConnection();
};

} // namespace vesper::ui
