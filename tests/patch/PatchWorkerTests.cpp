/*
 * Tests the patch worker created from a manifest's "worker" entry. It covers messages queued
 * before the script starts, status requests from the script, client messages the patch rejects and
 * script errors that unload the patch. It also covers a factory that returns nothing and an unload
 * before the worker starts. WorkerHarness swaps in a manifest with a worker and a FakeScript whose
 * records show what the script was asked for and received. Deliveries happen only when the queue
 * message loop runs, so each test drains it with runPending.
 */
#include "WorkerTestFixtures.h"

#include <patch/PatchRenderer.h>
#include <patch/PatchWorker.h>

#include <gtest/gtest.h>

namespace vesper::test
{

namespace
{
    // Same as the unit manifest apart from the added "worker" entry.
    constexpr const char* manifestWithWorker = R"({
        "VesperVersion": 1,
        "ID": "com.ostraveldsp.twl2",
        "version": "0.1.1",
        "name": "TWL-II",
        "mainProcessor": "Tarnwell2",
        "worker": "scripts/worker.js"
    })";

    struct WorkerHarness  : public PatchHarness
    {
        // Overwrites the manifest PatchHarness stored, before any load reads it.
        WorkerHarness()
        {
            (*files.files)["Tarnwell2.vesperpatch"] = manifestWithWorker;
        }

        // Runs the loop for a moment, then keeps running pending work until none is left, so
        // chains of posted deliveries all finish.
        void runPending()   { loop->runFor (std::chrono::milliseconds (1)); while (loop->runPending() != 0) {} }

        value::Value serverMessage (std::string_view type)
        {
            return value::createObject ({}, "type", type, "message", value::createObject ({}));
        }

        // Declared after the base is built, so the patch already exists when the fake scripts are
        // installed.
        std::shared_ptr<FakeScript> script = installFakeScripts (*patch);
    };
}

TEST (PatchWorker, MessagesSentBeforeTheScriptStartsArriveFirstAndInOrder)
{
    WorkerHarness h;
    h.load();
    ASSERT_NE (h.patch->renderer->patchWorker, nullptr);

    auto& worker = *h.patch->renderer->patchWorker;
    worker.sendMessage (h.serverMessage ("first"));
    worker.sendMessage (h.serverMessage ("second"));
    // Nothing is requested until the loop runs, so the two early messages must wait in the
    // worker's queue.
    EXPECT_TRUE (h.script->kindsRequested.empty());

    h.runPending();
    worker.sendMessage (h.serverMessage ("third"));
    // Only the two queued messages have arrived; "third" waits for the next loop run.
    EXPECT_EQ (h.script->received.size(), 2u);     // deliveries are never synchronous
    h.runPending();

    EXPECT_EQ (h.script->kindsRequested, std::vector<std::string> { "patchWorker" });
    // The install's own "status" went out before the worker existed.
    EXPECT_EQ (h.script->receivedTypes(), (std::vector<std::string> { "first", "second", "third" }));
}

TEST (PatchWorker, AStatusRequestFromTheScriptReachesEveryView)
{
    WorkerHarness h;
    h.load();
    h.runPending();
    h.view.messages.clear();

    // A "req_status" from the script is expected to reach every view and be echoed to the worker
    // as a "status" message.
    h.script->sendToPatch (value::createObject ({}, "type", "req_status"));
    h.runPending();

    EXPECT_EQ (h.view.ofType ("status").size(), 1u);
    EXPECT_EQ (h.script->receivedTypes(), std::vector<std::string> { "status" });
}

TEST (PatchWorker, AClientMessageThePatchRejectsIsThrownBackToTheScript)
{
    WorkerHarness h;
    h.load();
    h.runPending();

    // A "req_param_value" with a numeric id is rejected with value::Error, which the script's send
    // gets back, while the patch stays loaded.
    EXPECT_THROW (h.script->sendToPatch (value::createObject ({}, "type", "req_param_value", "id", 3)), value::Error);
    EXPECT_NE (h.patch->renderer, nullptr);
}

TEST (PatchWorker, ScriptErrorsUnloadThePatchWithTheWorkerFileNamed)
{
    struct Case { const char* name; bool duringDelivery; };

    // One case raises the error from the script itself; the other makes the next delivery fail,
    // triggered by a broadcast.
    for (auto c : { Case { "raised by the script", false }, Case { "raised by a delivery", true } })
    {
        SCOPED_TRACE (c.name);
        WorkerHarness h;
        h.load();
        h.runPending();

        if (c.duringDelivery)
        {
            h.script->deliveryError = "TypeError: x is undefined";
            h.patch->broadcastMessageToViews ("ping", value::createObject ({}));
        }
        else
        {
            h.script->raiseError ("TypeError: x is undefined");
        }

        h.runPending();

        // The patch is unloaded, every script instance is gone, and the one status message names
        // the worker file as its location.
        EXPECT_EQ (h.patch->renderer, nullptr);
        EXPECT_EQ (h.script->numAlive, 0);
        ASSERT_EQ (h.lastStatus.messages.size(), 1u);
        auto& m = *h.lastStatus.messages.begin();
        EXPECT_EQ (m.description, "Error in patch worker script: TypeError: x is undefined");
        EXPECT_EQ (m.location.filename, "scripts/worker.js");
        EXPECT_TRUE (m.isError());
    }
}

TEST (PatchWorker, AFactoryThatGivesNothingMakesASilentWorker)
{
    WorkerHarness h;
    // Replaces the harness's script with one whose factory returns nothing; broadcasts before and
    // after start must then be dropped without an error status.
    h.script = installFakeScripts (*h.patch, true);
    h.load();
    h.patch->broadcastMessageToViews ("early", value::createObject ({}));
    h.runPending();
    h.patch->broadcastMessageToViews ("late", value::createObject ({}));
    h.runPending();

    EXPECT_EQ (h.script->kindsRequested.size(), 1u);
    EXPECT_NE (h.patch->renderer, nullptr);
    EXPECT_EQ (h.lastStatus.statusMessage, "Loaded: TWL-II");
}

TEST (PatchWorker, AWorkerGoneBeforeItsStartNeverAsksForAContext)
{
    WorkerHarness h;
    h.load();
    h.patch->broadcastMessageToViews ("queued", value::createObject ({}));
    // Unloading before the loop runs must drop the queued message and keep the worker from ever
    // asking for a context.
    h.patch->unload();
    h.runPending();

    EXPECT_TRUE (h.script->kindsRequested.empty());
    EXPECT_TRUE (h.script->received.empty());
}

// Scripts are installed, but the plain manifest has no worker entry, so none is made or asked for.
TEST (PatchWorker, NoWorkerWithoutAWorkerInTheManifest)
{
    PatchHarness h;
    auto script = installFakeScripts (*h.patch);
    h.load();
    h.loop->runFor (std::chrono::milliseconds (5));

    EXPECT_EQ (h.patch->renderer->patchWorker, nullptr);
    EXPECT_TRUE (script->kindsRequested.empty());
}

} // namespace vesper::test
