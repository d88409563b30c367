/*
 * Tests for the source transformer, which sends a file's text to a script as a numbered
 * transformRequest and waits for the matching transformResponse. The harness runs transform on a
 * thread of its own, because it blocks, while the test thread drives the message loop and plays
 * the script's replies. The tests cover: numbering and path form of requests; holding the first
 * request until the script has spoken; time limits from the constructor and from build settings;
 * stale, foreign, malformed and missing answers; error reports from the script; and a script
 * failure that ends all later transforms.
 */
#include "WorkerTestFixtures.h"

#include <patch/PatchRenderer.h>
#include <patch/SourceTransformer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>

namespace vesper::test
{

namespace
{
    using namespace std::chrono_literals;

    // Must match the transformer's timeout diagnostic text exactly, because the tests compare
    // whole descriptions.
    constexpr const char* timeoutText = "Timeout out waiting for SourceTransformer response";

    /// Runs the message loop in short rounds until done() holds (a finished transform posts
    /// nothing, so waiting for posts alone would not notice it), or until the timeout.
    void pumpUntil (messageloop::QueueMessageLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        // The deadline is fixed once, so that the time spent in done() and in each round counts
        // against it.
        auto end = std::chrono::steady_clock::now() + timeout;

        while (! done() && std::chrono::steady_clock::now() < end)
            loop.runFor (2ms);
    }

    template <typename Result>
    bool isReady (std::future<Result>& f)     { return f.wait_for (0s) == std::future_status::ready; }

    /// A patch with a transformer over a fake script; the test thread is the message thread
    /// and transform runs on a thread of its own, as in a build.
    struct TransformerHarness  : public PatchHarness
    {
        explicit TransformerHarness (double timeoutSeconds = 5.0)
        {
            // The manifest must name the script before the transformer is built from the patch.
            patch->loadParams.manifest.sourceTransformer = "tools/upper.js";
            transformer = std::make_unique<Patch::SourceTransformer> (*patch, timeoutSeconds);
            // Runs whatever the construction left queued, so each test starts with an idle loop.
            loop->runPending();
        }

        /// Plays the script's first message, which any message will do for.
        void scriptSaysHello()
        {
            script->sendToPatch (value::createObject ({}, "type", "hello"));
        }

        /// Answers every request with its contents upper-cased.
        void answerWithUpperCase()
        {
            // The reply copies the request's requestId, so the transformer can match it to the
            // request it is waiting on.
            script->onMessage = [this] (const value::ValueView& request)
            {
                auto text = request["message"]["contents"].getWithDefault ("");
                std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return static_cast<char> (std::toupper (c)); });
                script->sendToPatch (value::createObject ({}, "type", "transformResponse",
                                                          "message", value::createObject ({}, "requestId", request["message"]["requestId"],
                                                                                          "contents", text)));
            };
        }

        /// Starts a transform; once its request has reached the script (when expected), plays
        /// each reply with a pause after it, then waits for the result.
        std::string transform (const std::string& fileName, const std::vector<std::string>& replies = {},
                               bool expectRequest = true)
        {
            // Counts the messages already received, so that only this transform's new request ends
            // the wait below.
            auto numReceived = script->received.size();
            // fileName is captured by value because the lambda runs on another thread; transform
            // blocks there until it gets an answer or reaches the time limit.
            auto result = std::async (std::launch::async, [this, fileName] { return transformer->transform (messages, fileName, "abc"); });

            // When the transformer should send nothing (script silent, failed or zero limit),
            // waiting for a request would only cost the full 5s.
            if (expectRequest)
                pumpUntil (*loop, [&] { return script->received.size() > numReceived; }, 5s);

            for (auto& reply : replies)
            {
                script->sendToPatch (json::parse (reply));
                // Each reply is handled before the next is sent, so that cases with several
                // replies happen in order.
                loop->runFor (50ms);
            }

            pumpUntil (*loop, [&] { return isReady (result); }, 10s);
            // get() rethrows anything transform threw, which is how the malformed-answer test sees
            // value::Error.
            return result.get();
        }

        std::vector<std::string> descriptions() const
        {
            std::vector<std::string> result;

            for (auto& m : messages)
                result.push_back (m.description);

            return result;
        }

        // Member initializers run before the constructor body, so the fake script exists before
        // the transformer is created.
        std::shared_ptr<FakeScript> script = installFakeScripts (*patch);
        std::unique_ptr<Patch::SourceTransformer> transformer;
        DiagnosticMessageList messages;
    };
}

TEST (SourceTransformer, SendsNumberedRequestsWithForwardSlashesAndReturnsTheAnswers)
{
    TransformerHarness h;
    h.scriptSaysHello();
    h.answerWithUpperCase();

    // A Windows-style path is sent with forward slashes, as the check on the first request below
    // shows.
    EXPECT_EQ (h.transform ("C:\\patches\\main.src"), "ABC");
    EXPECT_EQ (h.transform ("/patches/other.src"), "ABC");
    EXPECT_EQ (h.transform ("/patches/third.src"), "ABC");

    // Three transforms ask for the script only once.
    EXPECT_EQ (h.script->kindsRequested, std::vector<std::string> { "sourceTransformer" });
    ASSERT_EQ (h.script->received.size(), 3u);
    auto first = h.script->received[0];
    EXPECT_EQ (first["type"].getWithDefault (""), "transformRequest");
    EXPECT_EQ (first["message"]["filename"].getWithDefault (""), "C:/patches/main.src");
    EXPECT_EQ (first["message"]["contents"].getWithDefault (""), "abc");

    // Request ids start at 1 and go up by one per transform.
    for (int64_t i = 0; i < 3; ++i)
        EXPECT_EQ (h.script->received[static_cast<size_t> (i)]["message"]["requestId"].getWithDefault<int64_t> (0), i + 1);

    EXPECT_TRUE (h.messages.empty());
}

TEST (SourceTransformer, TheFirstRequestWaitsForTheScriptsFirstMessage)
{
    TransformerHarness h;
    h.answerWithUpperCase();

    auto result = std::async (std::launch::async, [&] { return h.transformer->transform (h.messages, "/a.src", "abc"); });
    // Long enough to show that no request is sent before the script has spoken.
    h.loop->runFor (50ms);
    EXPECT_TRUE (h.script->received.empty());

    h.scriptSaysHello();
    pumpUntil (*h.loop, [&] { return isReady (result); }, 5s);
    EXPECT_EQ (result.get(), "ABC");
}

TEST (SourceTransformer, AScriptThatNeverSpeaksTimesOutInsteadOfHoldingTheBuild)
{
    TransformerHarness h (0.2);
    h.answerWithUpperCase();

    // With no hello, no request is sent, so the harness is told not to wait for one; the result is
    // empty with one timeout diagnostic.
    EXPECT_EQ (h.transform ("/a.src", {}, false), "");
    EXPECT_EQ (h.descriptions(), std::vector<std::string> { timeoutText });
    EXPECT_TRUE (h.script->received.empty());

    // Once it speaks, the next file goes through.
    h.scriptSaysHello();
    EXPECT_EQ (h.transform ("/b.src"), "ABC");
}

TEST (SourceTransformer, Answers)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> replies;
        std::string expectedResult;
        std::vector<std::string> expectedDescriptions;
    };

    // Each case begins after hello, so the request awaited has id 1.
    const std::vector<Case> cases =
    {
        { "answer",
          { R"({"type": "transformResponse", "message": {"requestId": 1, "contents": "done"}})" },
          "done", {} },
        { "an older number first warns and keeps waiting",
          { R"({"type": "transformResponse", "message": {"requestId": 7, "contents": "stale"}})",
            R"({"type": "transformResponse", "message": {"requestId": 1, "contents": "done"}})" },
          "done", { "Invalid responseId received - got 7 when expecting 1" } },
        { "another type with the right number is ignored",
          { R"({"type": "progress", "message": {"requestId": 1}})",
            R"({"type": "transformResponse", "message": {"requestId": 1, "contents": "done"}})" },
          "done", {} },
        { "a number that is not an integer counts as 0",
          { R"({"type": "transformResponse", "message": {"requestId": "1", "contents": "x"}})" },
          "", { "Invalid responseId received - got 0 when expecting 1", timeoutText } },
        { "a reply that is not an object is no answer",
          { R"("transformResponse")" },
          "", { timeoutText } },
        { "no answer",
          {},
          "", { timeoutText } },
        { "a response without contents is empty",
          { R"({"type": "transformResponse", "message": {"requestId": 1}})" },
          "", {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A short limit keeps the cases that end in a timeout quick.
        TransformerHarness h (0.4);
        h.scriptSaysHello();

        EXPECT_EQ (h.transform ("C:\\p\\main.src", c.replies), c.expectedResult);
        EXPECT_EQ (h.descriptions(), c.expectedDescriptions);

        // Diagnostics carry the file name as given, backslashes included, unlike the request sent
        // to the script.
        for (auto& m : h.messages)
            EXPECT_EQ (m.location.filename, "C:\\p\\main.src");
    }
}

TEST (SourceTransformer, AScriptErrorReportIsAnErrorAtTheScriptsPosition)
{
    TransformerHarness h;
    h.scriptSaysHello();

    // A transformError matching the request ends the wait at once with an empty result.
    EXPECT_EQ (h.transform ("C:\\p\\main.src",
                            { R"({"type": "transformError", "message": {"requestId": 1, "line": 3, "column": 5, "description": "unexpected token"}})" }),
               "");

    ASSERT_EQ (h.messages.size(), 1u);
    auto& m = *h.messages.begin();
    EXPECT_EQ (m.description, "unexpected token");
    EXPECT_EQ (m.location.filename, "C:\\p\\main.src");
    // Line and column are taken from the script's report, not from the source text.
    EXPECT_EQ (m.location.lineNumber, 3u);
    EXPECT_EQ (m.location.columnNumber, 5u);
    EXPECT_EQ (m.type, DiagnosticMessage::Type::error);
    EXPECT_EQ (m.category, DiagnosticMessage::Category::compile);
}

TEST (SourceTransformer, MalformedAnswersThrowTheValueErrors)
{
    struct Case { const char* reply; const char* error; };

    const Case cases[] =
    {
        { R"({"type": "transformResponse", "message": "text"})",                                                       "This type is not an object" },
        { R"({"type": "transformError", "message": {"requestId": 1, "line": "3", "column": 5, "description": "d"}})",  "Value is not an int64" },
        { R"({"type": "transformError", "message": {"requestId": 1, "line": 3, "description": "d"}})",                 "Value is not an int64" },
        { R"({"type": "transformError", "message": {"requestId": 1, "line": 3, "column": 5}})",                        "No string dictionary supplied" },
        { R"({"type": "transformError", "message": {"requestId": 1, "line": 3, "column": 5, "description": 9}})",      "Value is not a string" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.reply);
        TransformerHarness h;
        h.scriptSaysHello();

        try
        {
            h.transform ("/main.src", { c.reply });
            // Only reached if transform returned instead of throwing.
            ADD_FAILURE() << "no error";
        }
        catch (const value::Error& e)
        {
            EXPECT_STREQ (e.what(), c.error);
        }
    }
}

TEST (SourceTransformer, AScriptErrorUnloadsThePatchAndEndsEveryLaterTransform)
{
    TransformerHarness h;
    h.answerWithUpperCase();

    auto result = std::async (std::launch::async, [&] { return h.transformer->transform (h.messages, "/a.src", "abc"); });
    // The script fails before saying hello, while the first transform is waiting for it.
    h.script->raiseError ("SyntaxError: unexpected end of input");
    pumpUntil (*h.loop, [&] { return isReady (result); }, 5s);

    EXPECT_EQ (result.get(), "");
    // The failure goes into the patch status, not into the transform's own diagnostics, and is
    // located at the script's path.
    EXPECT_TRUE (h.messages.empty());
    ASSERT_EQ (h.lastStatus.messages.size(), 1u);
    EXPECT_EQ (h.lastStatus.messages.begin()->description, "Error in source transformer script: SyntaxError: unexpected end of input");
    EXPECT_EQ (h.lastStatus.messages.begin()->location.filename, "tools/upper.js");

    h.scriptSaysHello();
    // After the failure, even a hello does not let a request through, and the transform returns
    // empty at once.
    EXPECT_EQ (h.transform ("/b.src", {}, false), "");
    EXPECT_TRUE (h.script->received.empty());
}

TEST (SourceTransformer, AnErrorWhileARequestWaitsEndsInTheTimeout)
{
    TransformerHarness h (0.3);
    h.scriptSaysHello();
    // The script fails while handling the request, so no answer comes and the wait ends by the
    // time limit.
    h.script->deliveryError = "TypeError: contents.toUpperCase is not a function";

    EXPECT_EQ (h.transform ("/a.src"), "");
    EXPECT_EQ (h.descriptions(), std::vector<std::string> { timeoutText });
    EXPECT_EQ (h.lastStatus.messages.begin()->description,
               "Error in source transformer script: TypeError: contents.toUpperCase is not a function");
}

TEST (SourceTransformer, ATimeLimitOfZeroOrLessTimesOutAtOnce)
{
    for (auto limit : { 0.0, -1.0 })
    {
        SCOPED_TRACE (limit);
        TransformerHarness h (limit);
        h.scriptSaysHello();
        h.answerWithUpperCase();

        // A ready script that answers still gets no request, because the limit has already run
        // out.
        EXPECT_EQ (h.transform ("/a.src", {}, false), "");
        EXPECT_EQ (h.descriptions(), std::vector<std::string> { timeoutText });
    }
}

TEST (SourceTransformer, ABuildTakesItsTimeLimitFromTheBuildSettings)
{
    PatchHarness h;
    auto script = installFakeScripts (*h.patch);
    (*h.files.files)["Tarnwell2.vesperpatch"] = R"({
        "VesperVersion": 1, "ID": "com.example.upper", "version": "1.0", "name": "Upper",
        "source": "main.src", "sourceTransformer": "tools/upper.js"
    })";
    (*h.files.files)["main.src"] = "processor P {}";

    auto engine = com::create<FakeEngine> (describeEndpoints ("[]", "[]"));
    // The build reads its time limit from these engine settings; the transformer here is created
    // by the build, not by a harness.
    engine->buildSettings = R"({"transformTimeout": 0.2})";
    h.patch->createEngine = [engine] { return Engine (com::Ptr<EngineInterface> (engine)); };

    auto params = h.createLoadParams();
    params.manifest.buildFromSource = true;
    h.patch->loadParams = params;

    // The script runs on the message thread, so even a synchronous load builds this patch on a
    // build thread and returns at once. The script is never told to answer: only the time
    // limit ends the build's wait.
    auto start = std::chrono::steady_clock::now();
    // Returns at once with no renderer, because the build waits on the script from a thread of its
    // own.
    h.patch->rebuild (true);
    EXPECT_EQ (h.patch->renderer, nullptr);
    ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != nullptr; }, 10s)) << ::testing::PrintToString (h.events);
    // The 0.2 s limit ends the wait, so the whole build finishes well inside 5 s.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 5s);

    auto text = h.patch->renderer->diagnostics.toString();
    EXPECT_NE (text.find (timeoutText), std::string::npos) << text;
}

} // namespace vesper::test
