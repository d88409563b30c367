/*
 * Tests the patch's background build thread. Every engine factory call goes through a gate that
 * numbers builds from 0 in order of arrival and holds each until the test releases it. That lets
 * the tests order build completion against new load requests and message-loop hand-overs. They
 * check that only the newest request is installed, that stale or failing builds leave no renderer,
 * and that destroying the patch cancels and joins its builds. The tests read
 * `patch->buildThread`'s lock and task list directly. The last tests load manifests from disk or
 * through a client message and check the diagnostics and event order that result.
 */
#include "DiskPatchFixtures.h"
#include "PatchTestFixtures.h"

#include <patch/PatchBuildThread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <set>
#include <thread>

namespace
{
    using namespace vesper;
    using vesper::test::FakeEngine;
    using vesper::test::PatchHarness;
    using namespace std::chrono_literals;

    // Holds each build in its engine factory until the test lets that build (counted from 0
    // in order of arrival) go on.
    struct BuildGate
    {
        // Guards both `released` and `arrivals`, and `changed` is notified on every arrival and
        // every release, so one condition variable wakes both `enter` and `waitForArrivals`.
        std::mutex lock;
        std::condition_variable changed;
        std::set<int> released;
        int arrivals = 0;

        // Takes the next arrival number under the lock, wakes anyone in `waitForArrivals`, then
        // blocks until that number is in `released`. A release made before arrival still counts:
        // after `release(0)`, the first build passes straight through.
        int enter()
        {
            std::unique_lock l (lock);
            // Post-increment means the first caller gets 0 and leaves `arrivals` at 1.
            auto number = arrivals++;
            changed.notify_all();
            // The predicate filters out spurious wakeups and notifications meant for other numbers
            // or for arrivals.
            changed.wait (l, [&] { return released.count (number) != 0; });
            return number;
        }

        // Inserting into a set ignores duplicates, so releasing a number twice is harmless, as the
        // destructor does after tests have released some.
        void release (int number)
        {
            std::scoped_lock l (lock);
            released.insert (number);
            changed.notify_all();
        }

        // Returns once at least `count` builds have entered the gate, whether or not any has been
        // released.
        void waitForArrivals (int count)
        {
            std::unique_lock l (lock);
            changed.wait (l, [&] { return arrivals >= count; });
        }
    };

    // A harness whose builds go through the gate, each with an engine of its own.
    struct GatedPatch  : public PatchHarness
    {
        GatedPatch()
        {
            // One engine per arrival number, so each test may start at most four builds.
            for (int i = 0; i < 4; ++i)
                engines.push_back (com::create<FakeEngine> (test::describeEndpoints ("[]", "[]")));

            // Runs on a build thread, so `gate.enter` blocks that thread and not the test.
            patch->createEngine = [this]
            {
                auto number = gate.enter();

                // The default of -1 never matches, since arrival numbers start at 0.
                if (number == throwingBuild)
                    throw std::runtime_error ("engine factory failed");

                // Because the engine is chosen by arrival number, `engines[n]->loaded` shows
                // whether the nth build reached the engine's load.
                return Engine (com::Ptr<EngineInterface> (engines[static_cast<size_t> (number)]));
            };
        }

        // The body runs before members and the `PatchHarness` base are destroyed, so the gate
        // still exists while held builds are let go.
        ~GatedPatch()
        {
            // Builds still held at the gate must be able to reach their cancellation check.
            for (int i = 0; i < 4; ++i)
                gate.release (i);
        }

        // The manifest name is what tells builds apart in the "Loaded:" status and in
        // `renderer->manifest.name`.
        Patch::LoadParams paramsNamed (const char* name)
        {
            auto params = createLoadParams();
            params.manifest.name = name;
            return params;
        }

        // Taken under the build thread's lock because build threads change `tasks` concurrently.
        std::vector<std::unique_ptr<Patch::BuildThread::BuildTask>>::size_type countTasks()
        {
            std::scoped_lock l (patch->buildThread->lock);
            return patch->buildThread->tasks.size();
        }

        // Sleeps instead of running the message loop, so a hand-over posted by the finished build
        // stays pending. It needs at least one task, since it calls `back()`.
        void waitUntilNewestFinished()
        {
            for (;;)
            {
                {
                    std::scoped_lock l (patch->buildThread->lock);

                    if (patch->buildThread->tasks.back()->finished)
                        return;
                }

                std::this_thread::sleep_for (1ms);
            }
        }

        // Keeps the order in which statuses were reported.
        std::vector<std::string> statuses() const
        {
            std::vector<std::string> result;

            for (auto& e : events)
                if (e.starts_with ("status: "))
                    result.push_back (e);

            return result;
        }

        BuildGate gate;
        std::vector<com::Ptr<FakeEngine>> engines;
        int throwingBuild = -1;
    };

    //==============================================================================
    TEST (PatchBuildThread, OnlyTheNewestOfThreeQuickRequestsIsInstalled)
    {
        bool installedOnMessageThread = false;
        int dispatches = 0;
        GatedPatch h;
        // Records whether the install callback ran on the message thread.
        h.patch->patchChanged = [&] { installedOnMessageThread = messageloop::callerIsOnMessageThread(); };
        h.patch->clientEventsDispatched = [&] { ++dispatches; };

        // The first build finishes before the others are asked for, but its hand-over has
        // not run yet.
        h.gate.release (0);
        EXPECT_TRUE (h.patch->loadPatch (h.paramsNamed ("first"), false));
        h.waitUntilNewestFinished();

        // Each waits at the gate before the next is asked for, so arrivals follow requests.
        EXPECT_TRUE (h.patch->loadPatch (h.paramsNamed ("second"), false));
        // Waiting here makes the second request arrival 1 and the third arrival 2, so `engines`
        // indices follow request order.
        h.gate.waitForArrivals (2);
        EXPECT_TRUE (h.patch->loadPatch (h.paramsNamed ("third"), false));
        h.gate.waitForArrivals (3);

        // The first hand-over polls while the third build is held.
        h.loop->runFor (50ms);
        // With newer requests outstanding, the first build's hand-over installs nothing, and no
        // task has been removed yet.
        EXPECT_EQ (h.patch->renderer, nullptr);
        EXPECT_EQ (h.countTasks(), 3u);

        h.gate.release (1);
        h.gate.release (2);

        // The new renderer's views' queue posts one dispatch from a thread of its own, whenever
        // that thread runs. Once it has been delivered nothing else is owed: a hand-over that
        // went on polling would still be waiting.
        ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != nullptr && dispatches > 0; }, 10s));

        EXPECT_EQ (h.patch->renderer->manifest.name, "third");
        EXPECT_TRUE (installedOnMessageThread);
        // Installing the newest build leaves no tasks behind.
        EXPECT_EQ (h.countTasks(), 0u);
        EXPECT_EQ (h.loop->getNumPending(), 0u);

        // Each of the three requests reports Loading, but only the third is ever reported Loaded.
        const std::vector<std::string> expected { "status: Loading: Tarnwell2.vesperpatch", "status: Loading: Tarnwell2.vesperpatch",
                                                  "status: Loading: Tarnwell2.vesperpatch", "status: Loaded: third" };
        EXPECT_EQ (h.statuses(), expected);

        // The second build was cancelled while it was held: it never reached the engine's load.
        EXPECT_TRUE (h.engines[0]->loaded);
        EXPECT_FALSE (h.engines[1]->loaded);
        EXPECT_TRUE (h.engines[2]->loaded);
    }

    TEST (PatchBuildThread, TheOldRendererPlaysUntilTheNewOneIsInstalled)
    {
        GatedPatch h;
        h.gate.release (0);
        h.patch->loadPatch (h.paramsNamed ("first"), false);
        ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != nullptr; }, 10s));
        auto first = h.patch->renderer;

        h.patch->loadPatch (h.paramsNamed ("second"), false);
        h.gate.waitForArrivals (2);
        // The loop runs while the second build is held, so any premature swap would show up here.
        h.loop->runFor (20ms);
        EXPECT_EQ (h.patch->renderer, first);

        h.gate.release (1);
        ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != first; }, 10s));
        EXPECT_EQ (h.patch->renderer->manifest.name, "second");
    }

    TEST (PatchBuildThread, ABuildForOldPlaybackParametersIsDropped)
    {
        GatedPatch h;
        h.patch->loadPatch (h.paramsNamed ("first"), false);
        h.gate.waitForArrivals (1);

        // Changing the sample rate while build 0 is held makes its result belong to old playback
        // parameters.
        h.patch->playbackParams.sampleRate = 48000.0;
        // Cleared so that only what happens after the change is checked.
        h.events.clear();
        h.gate.release (0);

        ASSERT_TRUE (h.loop->runUntil ([&] { return h.countTasks() == 0; }, 10s));
        h.loop->runFor (20ms);

        EXPECT_EQ (h.patch->renderer, nullptr);
        // The dropped build produces neither a status nor a change event.
        EXPECT_TRUE (h.events.empty());
        EXPECT_EQ (h.loop->getNumPending(), 0u);
    }

    TEST (PatchBuildThread, AnExceptionOnABuildThreadBecomesAnErrorStatus)
    {
        GatedPatch h;
        // The second request, arrival 1, throws inside the factory.
        h.throwingBuild = 1;

        // The first build's hand-over is polling for the second when that one throws.
        h.gate.release (0);
        h.patch->loadPatch (h.paramsNamed ("first"), false);
        h.waitUntilNewestFinished();
        h.patch->loadPatch (h.paramsNamed ("second"), false);
        h.loop->runFor (20ms);
        h.gate.release (1);

        ASSERT_TRUE (h.loop->runUntil ([&] { return h.countTasks() == 0; }, 10s));
        h.loop->runFor (20ms);

        EXPECT_EQ (h.loop->getNumPending(), 0u);
        EXPECT_EQ (h.patch->renderer, nullptr);
        // The error status names the manifest path and the exception text, followed by two
        // newlines.
        EXPECT_EQ (h.statuses().back(), "status: /patches/Tarnwell2.vesperpatch: error: engine factory failed\n\n");
        // The first build finished, but it is never reported Loaded once the newer request has
        // failed.
        EXPECT_EQ (std::count (h.events.begin(), h.events.end(), "status: Loaded: first"), 0);
    }

    TEST (PatchBuildThread, AHandOverAfterThePatchIsGoneDoesNothing)
    {
        GatedPatch h;
        h.gate.release (0);
        h.patch->loadPatch (h.paramsNamed ("first"), false);
        h.waitUntilNewestFinished();
        // The finished build's hand-over is queued on the loop and has not run yet.
        ASSERT_GT (h.loop->getNumPending(), 0u);

        h.patch->views.clear();
        h.patch.reset();
        h.events.clear();

        // The queued hand-over runs after the patch is destroyed, emits nothing and leaves the
        // loop empty.
        h.loop->runFor (20ms);
        EXPECT_TRUE (h.events.empty());
        EXPECT_EQ (h.loop->getNumPending(), 0u);
    }

    TEST (PatchBuildThread, DestroyingThePatchCancelsAndJoinsItsBuilds)
    {
        GatedPatch h;
        h.patch->loadPatch (h.paramsNamed ("first"), false);
        h.patch->loadPatch (h.paramsNamed ("second"), false);
        h.gate.waitForArrivals (2);

        // Let both go on while the patch is being destroyed: each stops at its next check. The
        // destruction cancels the newest before it joins any of them, and its task lives until
        // it is joined, which cannot happen before it is let go.
        Patch::BuildThread::BuildTask* newest = nullptr;

        {
            // Read under the lock because build threads may still change the list.
            std::scoped_lock l (h.patch->buildThread->lock);
            newest = h.patch->buildThread->tasks.back().get();
        }

        // `patch.reset()` blocks the main thread while it joins the builds, so the builds can only
        // be released from this thread.
        std::thread releaser ([&]
        {
            const auto deadline = std::chrono::steady_clock::now() + 10s;

            // Destruction sets `cancelled` on the newest task before any join. The 10s deadline
            // stops the test from hanging if it never does.
            while (! newest->cancelled && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (1ms);

            h.gate.release (0);
            h.gate.release (1);
        });

        h.patch->views.clear();
        h.patch.reset();
        releaser.join();

        h.loop->runFor (20ms);
        // Both builds were let go only after cancellation, so neither reached the engine's load.
        EXPECT_FALSE (h.engines[0]->loaded);
        EXPECT_FALSE (h.engines[1]->loaded);
    }

    //==============================================================================
    TEST (PatchBuildThread, LoadingAManifestFileThatCannotBeReadStartsNoBuild)
    {
        struct Case
        {
            // A line of 0 means the message carries no line or column.
            const char* content;     // null: no file
            const char* description;  // null: a JSON parse error
            size_t line;
        };

        const Case cases[] =
        {
            { "{\n  \"VesperVersion\": 1,\n  \"ID\": [1, 2,,]\n}", nullptr, 3 },
            { "\xff\xfe{}", nullptr, 1 },
            { nullptr, "The patch file did not contain a valid JSON object", 0 },
            { R"({"VesperVersion": 1, "ID": "dev.example", "version": "1"})", "The manifest must contain a valid \"name\" property", 0 },
        };

        for (auto& c : cases)
        {
            test::TemporaryFolder folder;

            if (c.content != nullptr)
                folder.write ("broken.vesperpatch", c.content);

            PatchHarness h;
            EXPECT_FALSE (h.patch->loadPatchFromFile ((folder.path / "broken.vesperpatch").string()));

            // A manifest that cannot be read never starts a build thread.
            EXPECT_EQ (h.patch->buildThread, nullptr);
            EXPECT_EQ (h.patch->renderer, nullptr);
            // The file name is recorded even though loading failed.
            EXPECT_EQ (h.patch->loadParams.manifest.manifestFile, "broken.vesperpatch");

            ASSERT_EQ (h.lastStatus.messages.size(), 1u);
            auto& message = h.lastStatus.messages.messages.front();
            EXPECT_EQ (message.location.filename, "broken.vesperpatch");
            EXPECT_EQ (message.location.lineNumber, c.line);
            // A column is reported exactly when a line is.
            EXPECT_EQ (message.location.columnNumber > 0, c.line > 0);
            EXPECT_EQ (message.type, DiagnosticMessage::Type::error);

            if (c.description != nullptr)
            {
                EXPECT_EQ (message.description, c.description);
            }
        }
    }

    TEST (PatchBuildThread, LoadingAManifestFileInstallsItsBuildOnTheMessageThread)
    {
        test::TemporaryFolder folder;
        folder.write ("patch.vesperpatch", R"({"VesperVersion": 1, "ID": "dev.example.disk", "name": "Disk patch",
                                               "version": "1.0", "mainProcessor": "Tarnwell2"})");

        std::vector<bool> onMessageThread;
        PatchHarness h;
        // Set before loading and checked at the end, to show that a file load clears saved values.
        h.patch->loadParams.parameterValues["mix"] = 0.125f;
        h.patch->patchChanged = [&h, &onMessageThread, p = h.patch.get()]
        {
            h.events.push_back (p->renderer != nullptr ? "changed: renderer" : "changed: none");
            onMessageThread.push_back (messageloop::callerIsOnMessageThread());
        };

        EXPECT_TRUE (h.patch->loadPatchFromFile ((folder.path / "patch.vesperpatch").string()));
        // Only the Loading status is reported synchronously; everything else arrives through the
        // message loop.
        EXPECT_EQ (h.events, (std::vector<std::string> { "status: Loading: patch.vesperpatch" }));

        ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != nullptr; }, 10s));

        // The hand-over stops playback, installs and announces the renderer, restarts playback,
        // then updates the view before reporting Loaded.
        const std::vector<std::string> expected { "status: Loading: patch.vesperpatch", "stop", "changed: renderer", "start",
                                                  "view: status", "status: Loaded: Disk patch" };
        EXPECT_EQ (h.events, expected);
        EXPECT_EQ (onMessageThread, (std::vector<bool> { true }));
        EXPECT_TRUE (h.patch->renderer->isPlayable());

        auto status = h.view.ofType ("status");
        ASSERT_EQ (status.size(), 1u);
        EXPECT_EQ (status[0]["manifest"]["name"].getString(), "Disk patch");

        // No saved values are carried into a patch loaded from a file.
        EXPECT_TRUE (h.patch->loadParams.parameterValues.empty());
    }

    TEST (PatchBuildThread, APageLoadPatchMessageBuildsTheFolderAndItsStatusReachesTheView)
    {
        test::TemporaryFolder folder;
        folder.write ("patch.vesperpatch", R"({"VesperVersion": 1, "ID": "dev.example.disk", "name": "Disk patch",
                                               "version": "1.0", "mainProcessor": "Tarnwell2"})");
        PatchHarness h;
        auto file = (folder.path / "patch.vesperpatch").string();

        // The path goes through `json::toString` so that any characters needing escapes stay valid
        // inside the message JSON.
        h.patch->handleClientMessage (h.view, json::parse (R"({"type": "load_patch", "file": )" + json::toString (value::createString (file)) + "}"));
        ASSERT_TRUE (h.loop->runUntil ([&] { return h.patch->renderer != nullptr; }, 10s));
        EXPECT_TRUE (h.patch->renderer->isPlayable());

        auto status = h.view.ofType ("status");
        ASSERT_EQ (status.size(), 1u);
        EXPECT_EQ (status[0]["manifest"]["name"].getString(), "Disk patch");
        EXPECT_EQ (h.events.back(), "status: Loaded: Disk patch");
    }
}
