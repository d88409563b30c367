/*
 * Checks the checker that compares modification times of a patch's manifest, its listed source and
 * worker files and its view files, and sorts each change into source, view or manifest changes.
 * The first tests write a temporary patch folder and build a checker from the manifest loaded
 * there. Most read results through checkAndReset; one uses a short interval on a message loop to
 * see the callback. The fixture tests load a watched patch from disk through the harness. They
 * show that manifest and worker edits rebuild it, that a view edit only reaches handleFileChange,
 * that a broken manifest stays watched, and when no checker is made.
 */
#include "DiskPatchFixtures.h"
#include "PatchTestFixtures.h"

#include <patch/PatchFileChangeChecker.h>
#include <patch/PatchParameter.h>

#include <gtest/gtest.h>

namespace
{
    using namespace vesper;
    using vesper::test::PatchHarness;
    using vesper::test::TemporaryFolder;
    using ChangeType = PatchFileChangeChecker::ChangeType;
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    // Lists only the set flags, so a mismatch prints readably: sources and views give "{ sources
    // views }", and an empty ChangeType gives "{ }".
    std::string describe (ChangeType c)
    {
        return std::string ("{") + (c.sourceFilesChanged ? " sources" : "") + (c.viewFilesChanged ? " views" : "")
                 + (c.manifestChanged ? " manifest" : "") + " }";
    }

    // Sources include a nested array, so the cases below show that entries inside it (b.src,
    // c.src) are watched as sources. The two view objects are both watched.
    const char* watchedManifest = R"({"VesperVersion": 1, "ID": "dev.example.watched", "name": "Watched", "version": "1",
                                      "source": ["a.src", ["b.src", "c.src"]], "worker": "worker.js",
                                      "view": [{"src": "gui/index.js"}, {"src": "gui/other.js"}]})";

    // A patch folder with every file of the watched manifest but c.src.
    void writeWatchedFolder (const TemporaryFolder& folder)
    {
        folder.write ("patch.vesperpatch", watchedManifest);

        // unrelated.txt is written though no list names it, so a change to a file outside the
        // manifest can be shown to go unreported. c.src is left out so that its later appearance
        // can be tested.
        for (auto file : { "a.src", "b.src", "worker.js", "gui/index.js", "gui/other.js", "unrelated.txt" })
            folder.write (file, "// " + std::string (file));
    }

    PatchManifest loadWatchedManifest (const TemporaryFolder& folder)
    {
        auto manifest = folder.createManifest();
        manifest.manifestFile = "patch.vesperpatch";
        // Reloading parses watchedManifest, so the lists the checker takes come from the text
        // above.
        manifest.reload();
        return manifest;
    }

    // An hour in milliseconds, so the checker's own timer never fires during a test and every
    // result comes from checkAndReset.
    constexpr uint32_t neverPoll = 3'600'000;

    //==============================================================================
    TEST (PatchFileChangeChecker, ClassifiesEachKindOfChange)
    {
        struct Case
        {
            const char* name;
            std::function<void (const TemporaryFolder&)> change;
            ChangeType expected;
        };

        // Designated initialisers set only the named flags, so each expected ChangeType has every
        // other flag false.
        const Case cases[] =
        {
            { "nothing",                     [] (auto&) {},                                           {} },
            { "a view file touched",         [] (auto& f) { f.touch ("gui/other.js"); },              { .viewFilesChanged = true } },
            { "a source file touched",       [] (auto& f) { f.touch ("b.src"); },                     { .sourceFilesChanged = true } },
            { "the worker edited",           [] (auto& f) { f.touch ("worker.js"); },                 { .sourceFilesChanged = true } },
            { "the manifest touched",        [] (auto& f) { f.touch ("patch.vesperpatch"); },         { .manifestChanged = true } },
            { "a listed source appears",     [] (auto& f) { f.write ("c.src", "new"); },              { .sourceFilesChanged = true } },
            { "a source file disappears",    [] (auto& f) { fs::remove (f.path / "a.src"); },        { .sourceFilesChanged = true } },
            { "an unlisted file touched",    [] (auto& f) { f.touch ("unrelated.txt"); },             {} },
            { "a view and a source touched", [] (auto& f) { f.touch ("a.src"); f.touch ("gui/index.js"); },
                                             { .sourceFilesChanged = true, .viewFilesChanged = true } },
        };

        // Each case gets a fresh folder and checker, so one case's change cannot show up in the
        // next.
        for (auto& c : cases)
        {
            TemporaryFolder folder;
            writeWatchedFolder (folder);
            PatchFileChangeChecker checker (loadWatchedManifest (folder), [] (ChangeType) {}, neverPoll);

            c.change (folder);
            EXPECT_EQ (describe (checker.checkAndReset()), describe (c.expected)) << c.name;
            // checkAndReset also clears what it found, so the same change looked at a second time
            // must report nothing.
            EXPECT_EQ (describe (checker.checkAndReset()), describe ({})) << c.name << ", looked at again";
        }
    }

    // The checker keeps the file lists it was built with: a rewritten manifest shows only as a
    // manifest change, and a newly listed file stays unwatched.
    TEST (PatchFileChangeChecker, KeepsWatchingTheListsItWasMadeWith)
    {
        TemporaryFolder folder;
        writeWatchedFolder (folder);
        PatchFileChangeChecker checker (loadWatchedManifest (folder), [] (ChangeType) {}, neverPoll);

        // A source added to the manifest: only the manifest's own time is seen to change.
        folder.write ("d.src", "new");
        // Swaps the quoted "a.src" for "d.src" in the manifest text: find gives its position and 7
        // is the length of "\"a.src\"".
        folder.write ("patch.vesperpatch", std::string (watchedManifest).replace (std::string (watchedManifest).find ("\"a.src\""), 7, "\"d.src\""));
        folder.touch ("patch.vesperpatch");
        EXPECT_EQ (describe (checker.checkAndReset()), describe ({ .manifestChanged = true }));

        folder.touch ("d.src");
        // d.src is now listed in the file, but not in the checker's lists from construction, so
        // touching it reports nothing.
        EXPECT_EQ (describe (checker.checkAndReset()), describe ({}));
    }

    TEST (PatchFileChangeChecker, AConstantModificationTimeNeverChanges)
    {
        TemporaryFolder folder;
        writeWatchedFolder (folder);
        auto manifest = loadWatchedManifest (folder);
        // Every time is read through this function, so returning the default time makes every
        // file, even the removed b.src, look unchanged.
        manifest.getFileModificationTime = [] (const std::string&) { return fs::file_time_type(); };

        PatchFileChangeChecker checker (manifest, [] (ChangeType) {}, neverPoll);

        for (auto file : { "patch.vesperpatch", "a.src", "worker.js", "gui/index.js" })
            folder.touch (file);

        fs::remove (folder.path / "b.src");
        EXPECT_EQ (describe (checker.checkAndReset()), describe ({}));
    }

    TEST (PatchFileChangeChecker, ReportsOnTheMessageThreadUntilDestroyed)
    {
        messageloop::ScopedQueueMessageLoop loop;
        TemporaryFolder folder;
        writeWatchedFolder (folder);

        std::vector<std::string> reports;
        bool onMessageThread = false;

        // A 10 ms interval, so the checker polls on its own and reports through the callback.
        auto checker = std::make_unique<PatchFileChangeChecker> (loadWatchedManifest (folder), [&] (ChangeType change)
        {
            reports.push_back (describe (change));
            onMessageThread = messageloop::callerIsOnMessageThread();
        }, 10);

        folder.touch ("gui/index.js");
        // Pumps the loop until the view touch is reported, giving up after 5 s.
        ASSERT_TRUE (loop->runUntil ([&] { return ! reports.empty(); }, 5s));
        EXPECT_EQ (reports, (std::vector<std::string> { describe ({ .viewFilesChanged = true }) }));
        EXPECT_TRUE (onMessageThread);

        // A report posted just before the checker goes is dropped.
        folder.touch ("a.src");
        const auto deadline = std::chrono::steady_clock::now() + 5s;

        // Waits, up to 5 s, until the a.src report is posted to the loop but not yet run.
        while (loop->getNumPending() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (1ms);

        ASSERT_GT (loop->getNumPending(), 0u);
        checker.reset();
        // Runs the loop after the checker is gone; the count staying at 1 shows the pending report
        // was dropped.
        loop->runFor (30ms);
        EXPECT_EQ (reports.size(), 1u);
    }

    //==============================================================================
    // A patch loaded from a folder on disk with watching on, as a page's "load_patch" would.
    struct WatchedPatch  : public ::testing::Test
    {
        void SetUp() override
        {
            folder.write ("patch.vesperpatch", R"({"VesperVersion": 1, "ID": "dev.example.watched", "name": "Watched",
                                                   "version": "1", "mainProcessor": "Tarnwell2", "worker": "worker.js",
                                                   "view": {"src": "gui/index.js"}})");
            folder.write ("worker.js", "// worker");
            folder.write ("gui/index.js", "// view");

            // Set before any test loads, so each load starts a checker polling every 10 ms whose
            // changes are logged as "file change: ..." events.
            h.patch->checkFilesForChanges = true;
            h.patch->fileChangePollIntervalMilliseconds = 10;
            h.patch->handleFileChange = [this] (ChangeType change) { h.events.push_back ("file change: " + describe (change)); };
        }

        size_t countLoads() const
        {
            // Each finished load logs one "status: Loaded: " event with the manifest's name, so
            // this counts completed loads.
            return static_cast<size_t> (std::count (h.events.begin(), h.events.end(), "status: Loaded: " + loadedName));
        }

        bool waitForLoads (size_t count)
        {
            // Also waits for a checker to exist, so that a touch made after this returns is seen
            // by the watching set up for the latest load.
            return h.loop->runUntil ([&] { return countLoads() >= count && h.patch->fileChangeChecker != nullptr; }, 10s);
        }

        TemporaryFolder folder;
        PatchHarness h;
        std::string loadedName = "Watched";
    };

    TEST_F (WatchedPatch, TouchingTheManifestRebuildsIt)
    {
        ASSERT_TRUE (h.patch->loadPatchFromFile ((folder.path / "patch.vesperpatch").string()));
        ASSERT_TRUE (waitForLoads (1));
        auto first = h.patch->renderer;

        // The live parameter values are carried into the rebuild.
        h.patch->renderer->parameterMap.at ("mix")->setValue (0.25f, false, 0);
        folder.touch ("patch.vesperpatch");
        ASSERT_TRUE (waitForLoads (2));

        EXPECT_NE (h.patch->renderer, first);
        EXPECT_EQ (h.patch->renderer->parameterMap.at ("mix")->getCurrentValue(), 0.25f);
        // Exactly one manifest change is logged for the one touch.
        EXPECT_EQ (std::count (h.events.begin(), h.events.end(), "file change: " + describe ({ .manifestChanged = true })), 1);
        // Two status messages reach the view, one for each load.
        EXPECT_EQ (h.view.ofType ("status").size(), 2u);
    }

    TEST_F (WatchedPatch, EditingTheWorkerRebuildsButAViewOnlyTellsTheOwner)
    {
        ASSERT_TRUE (h.patch->loadPatchFromFile ((folder.path / "patch.vesperpatch").string()));
        ASSERT_TRUE (waitForLoads (1));
        auto first = h.patch->renderer;

        folder.touch ("gui/index.js");
        // Pumps until the view touch is logged, then 50 ms more so any rebuild it might start
        // would have time to replace the renderer.
        ASSERT_TRUE (h.loop->runUntil ([&] { return h.events.back().starts_with ("file change"); }, 10s));
        h.loop->runFor (50ms);
        EXPECT_EQ (h.patch->renderer, first);
        EXPECT_EQ (h.events.back(), "file change: " + describe ({ .viewFilesChanged = true }));

        // The worker is watched as a source, so editing it rebuilds, unlike the view.
        folder.touch ("worker.js");
        ASSERT_TRUE (waitForLoads (2));
        EXPECT_NE (h.patch->renderer, first);
    }

    TEST_F (WatchedPatch, ABrokenManifestIsWatchedUntilItIsCorrected)
    {
        // Keeps the good manifest bytes so they can be restored after the truncated JSON below.
        auto manifest = test::readBytes (folder.path / "patch.vesperpatch");
        folder.write ("patch.vesperpatch", "{ \"VesperVersion\": 1, ");

        EXPECT_FALSE (h.patch->loadPatchFromFile ((folder.path / "patch.vesperpatch").string()));
        // The failed load still leaves a checker, and that checker is what sees the corrected
        // manifest.
        ASSERT_NE (h.patch->fileChangeChecker, nullptr);
        EXPECT_EQ (h.patch->renderer, nullptr);

        folder.write ("patch.vesperpatch", manifest);
        folder.touch ("patch.vesperpatch");
        ASSERT_TRUE (waitForLoads (1));
        EXPECT_TRUE (h.patch->renderer->isPlayable());
    }

    TEST_F (WatchedPatch, NothingIsWatchedWithoutTheSwitchOrForAPrecompiledPatch)
    {
        ASSERT_TRUE (h.patch->loadPatchFromFile ((folder.path / "patch.vesperpatch").string()));
        ASSERT_TRUE (waitForLoads (1));

        // Each of the three conditions is turned off alone, with the others held as they were at a
        // good load; any one of them stops a checker being made.
        h.patch->checkFilesForChanges = false;
        h.patch->startCheckingForChanges();
        EXPECT_EQ (h.patch->fileChangeChecker, nullptr);

        h.patch->checkFilesForChanges = true;
        h.patch->loadParams.manifest.buildFromSource = false;
        h.patch->startCheckingForChanges();
        EXPECT_EQ (h.patch->fileChangeChecker, nullptr);

        h.patch->loadParams.manifest.buildFromSource = true;
        h.patch->loadParams.manifest.getFileModificationTime = nullptr;
        h.patch->startCheckingForChanges();
        EXPECT_EQ (h.patch->fileChangeChecker, nullptr);
    }
}
