#pragma once

#include "Diagnostics.h"
#include "Patch.h"
#include "vesper/threading.h"
#include "vesper/value.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vesper
{

/*
    Runs a manifest's source transformer script, in a context of the kind "sourceTransformer"
    that the patch's owner supplies, and lets a build hand it one source file at a time.

    The script starts on the message thread as soon as the transformer is made. transform
    blocks the calling build thread: the first call waits for the script's first message
    (whatever it is), then each call sends a numbered "transformRequest" and waits, at most
    timeoutSeconds, for the "transformResponse" or "transformError" with that number. A
    script error becomes the patch's error status; from then on every call returns at once.

    transform must not be called on the message thread, where the script and its replies run.
*/
class Patch::SourceTransformer
{
public:
    /// Posts the start of the script; message thread or build thread.
    SourceTransformer (Patch& patch, double timeoutSeconds);
    /// Makes posted calls and handlers inert, then destroys the context.
    ~SourceTransformer();

    SourceTransformer (const SourceTransformer&) = delete;
    SourceTransformer& operator= (const SourceTransformer&) = delete;

    /// Sends a file to the script and returns the rewritten text, or an empty text when there
    /// is none (the diagnostics added to messages tell why). Blocks; never on the message thread.
    /// Throws value::Error for an answer whose parts have the wrong kinds.
    std::string transform (DiagnosticMessageList& messages, const std::string& fileName, const std::string& contents);

private:
    using TextFunction = std::function<void (const std::string&)>;

    Patch& patch;
    std::unique_ptr<WorkerContext> context;
    std::condition_variable responseArrived;
    std::mutex responseLock;
    value::Value lastResponse;
    // Counts the messages stored in lastResponse, so that only a new one is taken for an answer.
    uint64_t numResponses = 0;
    std::atomic<bool> ready { false }, failed { false };
    uint32_t nextRequestId = 1;
    double timeoutSeconds;
    threading::ThreadSafeFunctor<std::function<void()>> initialiseCallback;
    threading::ThreadSafeFunctor<TextFunction> sendCallback;
    threading::ThreadSafeFunctor<TextFunction> errorCallback;
    threading::ThreadSafeFunctor<std::function<void (const value::ValueView&)>> messageCallback;

    void initialise();
    void reportError (const std::string& text);
    void storeResponse (const value::ValueView& message);
};

} // namespace vesper
