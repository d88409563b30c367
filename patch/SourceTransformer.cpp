/*
 * Runs the source transformer script on behalf of a build thread. The constructor wraps each
 * member function in a thread-safe functor and posts initialise to the message loop. Replies from
 * the context reach storeResponse and errors reach reportError; both update the shared state under
 * responseLock and wake responseArrived. transform waits for the script's first message, posts a
 * numbered request through sendCallback, then waits in slices for the answer carrying that number.
 * The destructor empties the functors, so lambdas that were already posted with copies of them
 * become inert.
 */
#include "SourceTransformer.h"
#include "vesper/json.h"
#include "vesper/messageloop.h"

#include <algorithm>
#include <chrono>

namespace vesper
{

namespace
{
    // Used by both timeout paths in transform: the wait for the first message and the wait for an
    // answer.
    constexpr const char* timeoutText = "Timeout out waiting for SourceTransformer response";

    // Every diagnostic made here is of the compile category; callers pass 0 for line and column
    // when the script gave no position.
    void addDiagnostic (DiagnosticMessageList& messages, DiagnosticMessage::Type type, const std::string& fileName,
                        uint64_t line, uint64_t column, std::string description)
    {
        DiagnosticMessage message;
        message.location.filename = fileName;
        message.location.lineNumber = line;
        message.location.columnNumber = column;
        message.description = std::move (description);
        message.type = type;
        message.category = DiagnosticMessage::Category::compile;
        messages.add (message);
    }

    // Clamps the script's signed positions to unsigned values: -3 becomes 0, and 12 stays 12.
    uint64_t toPosition (int64_t n)
    {
        return n < 0 ? 0 : static_cast<uint64_t> (n);
    }
}

//==============================================================================
Patch::SourceTransformer::SourceTransformer (Patch& p, double timeout)
    : patch (p), timeoutSeconds (timeout)
{
    // These handlers capture this. Everything posted later copies the functor instead, so
    // resetting it in the destructor cuts them off.
    errorCallback.set ([this] (const std::string& text) { reportError (text); });
    messageCallback.set ([this] (const value::ValueView& message) { storeResponse (message); });

    // Runs on the message thread, posted by transform. When initialise made no context, the
    // request is dropped and transform eventually times out.
    sendCallback.set ([this] (const std::string& messageJSON)
    {
        if (context != nullptr)
            context->sendMessage (messageJSON, [error = errorCallback] (const std::string& text)
            {
                // Posted: the report unloads the patch, which must not happen while the context calls out.
                messageloop::postMessage ([error, text] { error (text); });
            });
    });

    // initialise is posted rather than called, so the context is always created on the message
    // thread, even when the constructor runs on a build thread.
    initialiseCallback.set ([this] { initialise(); });

    messageloop::postMessage ([init = initialiseCallback] { init(); });
}

// The functors are reset before the context goes, so any reply or posted call that arrives during
// teardown no longer reaches this object.
Patch::SourceTransformer::~SourceTransformer()
{
    initialiseCallback.reset();
    sendCallback.reset();
    errorCallback.reset();
    messageCallback.reset();
    context.reset();
}

//==============================================================================
void Patch::SourceTransformer::initialise()
{
    // Drops any earlier context before asking for a new one.
    context.reset();

    // When the patch supplies no factory, no context exists and the script never speaks.
    if (patch.createWorkerContext)
        context = patch.createWorkerContext ("sourceTransformer");

    if (context != nullptr)
        context->initialise ([handler = messageCallback] (const value::ValueView& message) { handler (message); },
                             [error = errorCallback] (const std::string& text)
                             {
                                 messageloop::postMessage ([error, text] { error (text); });
                             });
}

void Patch::SourceTransformer::reportError (const std::string& text)
{
    {
        // The life-cycle lock is released before responseLock is taken, so the two locks are never
        // held together.
        std::scoped_lock lock (patch.getLifeCycleLock());
        auto error = "Error in source transformer script: " + text;
        auto file = patch.getCurrentManifest().sourceTransformer;
        patch.setErrorStatus (error, file, {});
    }

    {
        std::scoped_lock lock (responseLock);
        // Clearing lastResponse makes the old reply no longer look like an object. The flag lets
        // the first wait in transform end, and makes later calls return at the failed check.
        lastResponse = value::Value();
        failed = true;
    }

    responseArrived.notify_all();
}

void Patch::SourceTransformer::storeResponse (const value::ValueView& message)
{
    {
        std::scoped_lock lock (responseLock);
        lastResponse = value::Value (message);
        // Every message is counted, whatever its kind, so the first one of any sort marks the
        // script as ready.
        ++numResponses;
    }

    responseArrived.notify_all();
}

//==============================================================================
std::string Patch::SourceTransformer::transform (DiagnosticMessageList& messages, const std::string& fileName,
                                                 const std::string& contents)
{
    using Clock = std::chrono::steady_clock;
    // A negative timeout is clamped to zero, so every wait ends at once.
    const auto timeLimit = std::chrono::duration<double> (std::max (0.0, timeoutSeconds));

    if (! ready)
    {
        // The script's first message, whatever it says, shows that it listens. The wait is
        // bounded, so that a script that never speaks cannot hold the build for ever.
        std::unique_lock lock (responseLock);

        if (! responseArrived.wait_for (lock, timeLimit, [this] { return numResponses != 0 || failed; }))
        {
            addDiagnostic (messages, DiagnosticMessage::Type::error, fileName, 0, 0, timeoutText);
            return {};
        }

        // Set only after a message has arrived, so a call that timed out leaves the next call to
        // wait for the first message again.
        ready = true;
    }

    if (failed)
        return {};

    // Request numbers start at 1 and rise with each call.
    const auto requestId = nextRequestId++;
    // The lock is taken before the request is posted, so no reply can be stored before
    // responsesSeen records the count.
    std::unique_lock lock (responseLock);

    auto filename = fileName;
    // Only the request sees forward slashes ("src\\a.cpp" becomes "src/a.cpp"); diagnostics keep
    // the caller's fileName.
    std::replace (filename.begin(), filename.end(), '\\', '/');

    auto request = value::createObject ({},
                                        "type", "transformRequest",
                                        "message", value::createObject ({},
                                                                        "requestId", static_cast<int32_t> (requestId),
                                                                        "filename", filename,
                                                                        "contents", contents));

    // The JSON text is built on this thread; only the send itself runs on the message thread.
    messageloop::postMessage ([send = sendCallback, text = json::toString (request, true)] { send (text); });

    const auto start = Clock::now();
    auto responsesSeen = numResponses;

    while (Clock::now() - start < timeLimit)
    {
        std::chrono::duration<double> remaining = timeLimit - (Clock::now() - start);
        // Waits in slices of at most one second; a 2.5 s limit waits 1 s, 1 s, then 0.5 s.
        auto waitTime = std::min (std::chrono::duration<double> (1.0), remaining);

        responseArrived.wait_for (lock, waitTime);

        // Only a message that arrived since the last look counts: a spurious or timed-out wake
        // finds the one that was already there.
        if (numResponses == responsesSeen || ! lastResponse.isObject())
            continue;

        responsesSeen = numResponses;

        auto message = lastResponse["message"];
        // Throws value::Error out of transform when "message" is not an object.
        value::check (message.isObject(), "This type is not an object");
        auto id = message["requestId"];
        // A missing or non-integer id reads as 0, while request numbers start at 1.
        auto receivedId = id.isInt64() ? id.getInt64() : 0;

        // A reply carrying the wrong number is only a warning; the wait goes on with the time that
        // is left.
        if (receivedId != static_cast<int64_t> (requestId))
        {
            addDiagnostic (messages, DiagnosticMessage::Type::warning, fileName, 0, 0,
                           "Invalid responseId received - got " + std::to_string (receivedId)
                             + " when expecting " + std::to_string (requestId));
            continue;
        }

        auto type = lastResponse["type"].getWithDefault ("");

        // A reply with the right number but any other type is ignored, and the wait continues.
        if (type == "transformResponse")
            return message["contents"].getWithDefault ("");

        if (type == "transformError")
        {
            auto line = message["line"].getInt64();
            auto column = message["column"].getInt64();
            auto description = std::string (message["description"].getString());
            addDiagnostic (messages, DiagnosticMessage::Type::error, fileName, toPosition (line), toPosition (column),
                           std::move (description));
            return {};
        }
    }

    // Reached only when the time limit passes without a matching answer.
    addDiagnostic (messages, DiagnosticMessage::Type::error, fileName, 0, 0, timeoutText);
    return {};
}

} // namespace vesper
