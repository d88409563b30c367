// Patch workers and source transformers running their scripts in hidden views of the real
// web-view helper program, under the X display that the test run provides: patches and
// scripts are written to a temporary folder and loaded from there.

#include "patch/DiskPatchFixtures.h"
#include "patch/PatchTestFixtures.h"

#include <ConsoleWriter.h>
#include <SharedWebViewHelper.h>
#include <WebViewPatchWorker.h>
#include <patch/PatchRenderer.h>
#include <patch/SourceTransformer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    // Sends "req_status", logs on each stream, and answers each status by storing the patch's
    // name, which the patch then broadcasts to every view.
    constexpr const char* workerScript = R"(
export default function runWorker (connection)
{
    connection.addStatusListener ((status) =>
    {
        console.log ("worker got status of", status.manifest?.name);
        connection.sendStoredStateValue ("workerSawStatus", status.manifest?.name ?? "none");
    });

    console.log ("worker started", { level: 1 });
    console.debug ("worker debug line");
    connection.requestStatusUpdate();
}
)";

    constexpr const char* upperCaseTransformer = R"(
export default function startTransformer()
{
    window.currentView =
    {
        deliverMessageFromServer (request)
        {
            if (request.type !== "transformRequest")
                return;

            vesper_sendMessageToServer ({ type: "transformResponse",
                                          message: { requestId: request.message.requestId,
                                                     contents: request.message.contents.toUpperCase() } });
        }
    };

    vesper_sendMessageToServer ({ type: "ready" });
}
)";

    constexpr const char* throwingTransformer = R"(
export default function startTransformer()
{
    throw new Error ("no transforming today");
}
)";

    std::string createManifest (const std::string& extraMembers)
    {
        return R"({ "VesperVersion": 1, "ID": "com.ostraveldsp.twl2", "version": "0.1.1", "name": "TWL-II",
                    "mainProcessor": "Tarnwell2", )" + extraMembers + " }";
    }

    struct WorkerScriptTest  : public ::testing::Test
    {
        void SetUp() override
        {
            if (std::getenv ("DISPLAY") == nullptr)
                GTEST_SKIP() << "needs an X display (the test run starts Xvfb)";

            patch->playbackParams = { 44100.0, 512, 2, 2 };
            patch->hostDescription = "VST3";
            patch->createEngine = [] { return Engine (com::create<GeneratedCppEngine<performer::Tarnwell2>>()); };
            patch->statusChanged = [this] (const Patch::Status& s) { lastStatus = s; };
            patch->views.push_back (&view);
            enableWebViewPatchWorker (*patch);
        }

        void TearDown() override
        {
            patch->views.clear();
            patch.reset();
            loop->runFor (10ms);
        }

        /// Runs the message thread in short rounds until done() holds or the time is up.
        bool pumpUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s)
        {
            auto end = std::chrono::steady_clock::now() + timeout;

            while (! done())
            {
                if (std::chrono::steady_clock::now() > end)
                    return false;

                loop->runFor (5ms);
            }

            return true;
        }

        std::vector<std::string> storedNamesSeenByView() const
        {
            std::vector<std::string> names;

            for (auto& m : view.ofType ("state_key_value"))
                if (m["key"].getWithDefault ("") == "workerSawStatus")
                    names.push_back (m["value"].getWithDefault (""));

            return names;
        }

        /// Points the patch's load parameters at a manifest in the folder, as a load would.
        void useManifest (const std::string& fileName)
        {
            Patch::LoadParams params;
            params.manifest.manifestFile = fileName;
            params.manifest.createFileReaderFunctions (folder.path);
            ASSERT_TRUE (params.manifest.reload());
            patch->loadParams = std::move (params);
        }

        /// Runs one transform on a build thread of its own while the message thread runs.
        std::string transform (Patch::SourceTransformer& transformer, const std::string& fileName, const std::string& contents)
        {
            auto result = std::async (std::launch::async, [&] { return transformer.transform (messages, fileName, contents); });
            EXPECT_TRUE (pumpUntil ([&] { return result.wait_for (0s) == std::future_status::ready; }, 60s));
            return result.get();
        }

        messageloop::ScopedQueueMessageLoop loop;
        TemporaryFolder folder;
        std::shared_ptr<Patch> patch = std::make_shared<Patch>();
        RecordingView view;
        Patch::Status lastStatus;
        DiagnosticMessageList messages;
    };
}

TEST_F (WorkerScriptTest, AWorkerScriptAsksForTheStatusReceivesItAndItsMessagesReachThePatch)
{
    folder.write ("TWL.vesperpatch", createManifest (R"("worker": "scripts/worker.js")"));
    folder.write ("scripts/worker.js", workerScript);

    // The shared writer outlives every test: what an earlier one left with it goes out before
    // the capture, not into it.
    ASSERT_TRUE (ConsoleWriter::getShared().waitUntilWritten (10000));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();

    ASSERT_TRUE (patch->loadPatchFromFile ((folder.path / "TWL.vesperpatch").string()));
    auto received = pumpUntil ([&] { return ! storedNamesSeenByView().empty(); });

    // Started only now that a worker was asked for.
    EXPECT_NE (ui::findSharedWebViewHelper(), nullptr);
    EXPECT_TRUE (ConsoleWriter::getShared().waitUntilWritten (10000));
    auto out = ::testing::internal::GetCapturedStdout();
    auto err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (received) << "status: " << lastStatus.statusMessage << "\nstdout: " << out << "\nstderr: " << err;
    ASSERT_NE (patch->renderer, nullptr);
    ASSERT_NE (patch->renderer->patchWorker, nullptr);

    // The script's "req_status" made the patch broadcast a status to every view (this one
    // included, the worker's own install status came before the worker existed), and the
    // status reached the script, whose answer reached the patch.
    EXPECT_GE (view.ofType ("status").size(), 1u);
    EXPECT_EQ (storedNamesSeenByView(), std::vector<std::string> { "TWL-II" });
    EXPECT_EQ (patch->getStoredStateValue ("workerSawStatus").getWithDefault (""), "TWL-II");

    EXPECT_NE (out.find ("worker started\n{\"level\": 1}\n"), std::string::npos) << out;
    EXPECT_NE (out.find ("worker got status of\nTWL-II\n"), std::string::npos) << out;
    EXPECT_NE (err.find ("worker debug line\n"), std::string::npos) << err;
    EXPECT_EQ (out.find ("worker debug line"), std::string::npos) << out;
}

TEST_F (WorkerScriptTest, AWorkerScriptThatCannotBeImportedUnloadsThePatchWithAnError)
{
    folder.write ("TWL.vesperpatch", createManifest (R"("worker": "scripts/missing.js")"));

    ASSERT_TRUE (patch->loadPatchFromFile ((folder.path / "TWL.vesperpatch").string()));
    ASSERT_TRUE (pumpUntil ([&] { return ! lastStatus.messages.empty(); })) << lastStatus.statusMessage;

    auto& error = *lastStatus.messages.begin();
    EXPECT_TRUE (error.description.starts_with ("Error in patch worker script: ")) << error.description;
    EXPECT_EQ (error.location.filename, "scripts/missing.js");
    EXPECT_EQ (patch->renderer, nullptr);
}

TEST_F (WorkerScriptTest, ATransformerScriptRewritesEachSourceFile)
{
    folder.write ("Upper.vesperpatch", createManifest (R"("source": "main.src", "sourceTransformer": "tools/upper.js")"));
    folder.write ("tools/upper.js", upperCaseTransformer);
    useManifest ("Upper.vesperpatch");

    Patch::SourceTransformer transformer (*patch, 30.0);

    EXPECT_EQ (transform (transformer, "C:\\patches\\main.src", "processor Main {}"), "PROCESSOR MAIN {}");
    EXPECT_EQ (transform (transformer, "/patches/second.src", "graph g {}"), "GRAPH G {}");
    EXPECT_TRUE (messages.empty()) << messages.toString();
    EXPECT_TRUE (lastStatus.messages.empty()) << lastStatus.statusMessage;
}

TEST_F (WorkerScriptTest, ATransformerScriptThatThrowsIsAnErrorStatusAndEveryTransformGivesNothing)
{
    folder.write ("Upper.vesperpatch", createManifest (R"("source": "main.src", "sourceTransformer": "tools/upper.js")"));
    folder.write ("tools/upper.js", throwingTransformer);
    useManifest ("Upper.vesperpatch");

    Patch::SourceTransformer transformer (*patch, 30.0);

    EXPECT_EQ (transform (transformer, "/patches/main.src", "processor Main {}"), "");
    EXPECT_EQ (transform (transformer, "/patches/second.src", "graph g {}"), "");
    EXPECT_TRUE (messages.empty()) << messages.toString();

    ASSERT_EQ (lastStatus.messages.size(), 1u) << lastStatus.statusMessage;
    auto& error = *lastStatus.messages.begin();
    EXPECT_EQ (error.description, "Error in source transformer script: Error: no transforming today");
    EXPECT_EQ (error.location.filename, "tools/upper.js");
    EXPECT_TRUE (error.isError());
}

} // namespace vesper::test
