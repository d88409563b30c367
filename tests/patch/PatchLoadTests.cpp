/*
 * Checks how Patch loads, rebuilds, installs and unloads renderers through PatchHarness, comparing
 * the events the harness records (status, stop, start, patchChanged and view messages) with
 * expected sequences. Several tests wrap the patch's hooks (createEngine, patchChanged,
 * startPlayback) to log or act at a chosen step of a rebuild. Others set values on the old
 * renderer from another thread, as a host's automation would, to check that the new renderer and
 * the views end on those values. Exceptions thrown by the owner, a view or a listener are shown
 * not to escape and not to leave processing stopped. The last tests cover the build settings given
 * to the engine, rejected playback parameters, dropped renderers, warnings, parse positions and
 * unload on destruction.
 */
#include "PatchTestFixtures.h"

#include <patch/AudioMIDIPerformer.h>
#include <patch/PatchParameter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace
{
    using namespace vesper;
    using vesper::test::FakeEngine;
    using vesper::test::PatchHarness;

    // The status the harness logs when a load begins, naming the manifest file.
    const std::string loadingStatus = "status: Loading: Tarnwell2.vesperpatch";

    std::string failingLoadDescription()
    {
        // Endpoint description with empty input and output lists, given to each FakeEngine made
        // here.
        return vesper::test::describeEndpoints ("[]", "[]");
    }

    // What the owner sees, in order, for each kind of load and unload.
    TEST (PatchLoad, StatusSequences)
    {
        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&)> action;
            std::vector<std::string> expected;
        };

        // A successful load stops the old processing, installs, starts and only then tells the
        // views. An engine error installs the renderer but never logs "start". An unreadable
        // manifest logs only the error status, with no stop, as nothing is built.
        const Case cases[] =
        {
            { "a successful load",
              [] (PatchHarness& h) { h.load(); },
              { loadingStatus, "stop", "changed: renderer", "start", "view: status", "status: Loaded: TWL-II" } },

            { "a load whose engine reports an error: installed, never started",
              [] (PatchHarness& h)
              {
                  auto engine = com::create<FakeEngine> (failingLoadDescription());
                  engine->loadErrors = R"({ "message": "bad program" })";
                  // Setting loadErrors makes the engine report the error during its load.
                  h.loadWith (engine);
              },
              { loadingStatus, "stop", "changed: renderer", "view: status", "status: error: bad program\n\n" } },

            { "a manifest that cannot be read: an error status, nothing built",
              [] (PatchHarness& h)
              {
                  (*h.files.files)["Tarnwell2.vesperpatch"] = R"({ "VesperVersion": 1, "ID": "com.example.patch", "version": "1" })";
                  // This manifest has no "name", so the load fails before any engine is built.
                  h.load();
              },
              { "status: /patches/Tarnwell2.vesperpatch: error: The manifest must contain a valid \"name\" property\n\n" } },

            { "an unload after a load",
              [] (PatchHarness& h) { h.load(); h.events.clear(); h.patch->unload(); },
              { "stop", "changed: none", "status: " } },

            { "an unload of an empty patch",
              [] (PatchHarness& h) { h.patch->unload(); },
              {} },

            { "a second load builds while the first renderer plays, which goes only once the second plays",
              [] (PatchHarness& h)
              {
                  h.load();
                  h.events.clear();

                  auto createEngine = h.patch->createEngine;
                  // Logs "build" each time an engine is made, so its place before "stop" shows
                  // that the new renderer is built while the first still plays.
                  h.patch->createEngine = [&h, createEngine] { h.events.push_back ("build"); return createEngine(); };

                  // A weak pointer, so the test itself does not keep the first renderer alive.
                  std::weak_ptr<Patch::PatchRenderer> first = h.patch->renderer;
                  // Logs at start whether the first renderer still exists; the expected sequence
                  // needs it to, so the first is released only after the new one starts.
                  h.patch->startPlayback = [&h, first] { h.events.push_back (first.expired() ? "start" : "start, the first still there"); };
                  h.patch->rebuild (true);
                  // Once rebuild returns, the first renderer has been let go.
                  EXPECT_TRUE (first.expired());
              },
              { loadingStatus, "build", "stop", "changed: renderer", "start, the first still there", "view: status", "status: Loaded: TWL-II" } },
        };

        for (auto& c : cases)
        {
            PatchHarness h;
            c.action (h);
            EXPECT_EQ (h.events, c.expected) << c.name;
        }
    }

    // The owner's handling of the new renderer throws (a runtime error, which rebuild would
    // otherwise take for a manifest's and unload): the load goes on to its end, with the old
    // renderer retired and the new one playing, and only then does the owner's exception
    // reach the caller.
    TEST (PatchLoad, AnOwnerThatThrowsWhileTakingTheNewRendererGetsTheWholeLoad)
    {
        PatchHarness h;
        h.load();
        h.events.clear();
        // Kept so that, after the rebuild, the test can check the old parameter no longer points
        // at a renderer.
        auto oldParameter = h.patch->renderer->parameterMap.at ("mix");

        h.patch->patchChanged = [&h]
        {
            h.events.push_back ("changed: renderer");
            throw std::runtime_error ("the owner failed");
        };

        try
        {
            h.patch->rebuild (true);
            ADD_FAILURE() << "the owner's exception did not reach the caller";
        }
        catch (const Patch::PatchChangedError& e)
        {
            // The owner's runtime_error reaches the caller as a PatchChangedError that carries the
            // owner's message.
            EXPECT_STREQ (e.what(), "the owner failed");
        }

        // Replaced so nothing further in the test throws.
        h.patch->patchChanged = [] {};

        EXPECT_EQ (h.events, (std::vector<std::string> { loadingStatus, "stop", "changed: renderer", "start", "view: status",
                                                         "status: Loaded: TWL-II" }));
        ASSERT_NE (h.patch->renderer, nullptr);
        EXPECT_TRUE (h.patch->renderer->isPlayable());
        EXPECT_EQ (oldParameter->renderer.load(), nullptr) << "the old renderer was not let go";

        // The views' queue was prepared for the new renderer: its values reach them.
        h.patch->clientEventQueue->dispatchPendingEvents();
        h.view.messages.clear();
        h.patch->renderer->parameterMap.at ("mix")->setValue (0.5f, false, -1);
        h.patch->clientEventQueue->dispatchPendingEvents();
        ASSERT_EQ (h.view.ofType ("param_value").size(), 1u);
        EXPECT_EQ (h.view.ofType ("param_value")[0]["value"].get<float>(), 0.5f);
    }

    // A host goes on setting values, on its own threads, while a rebuild runs: until the owner
    // has rebound its parameters, they reach the old renderer's. The new renderer must end with
    // them, and so must the views, which hear of the old renderer's values after the new one's
    // start values.
    TEST (PatchLoad, AValueSetOnTheOldRendererDuringARebuildReachesTheNewOne)
    {
        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&, const std::function<void()>& setTheValue)> arrange;
        };

        const Case cases[] =
        {
            { "while the new renderer is built",
              [] (PatchHarness& h, const std::function<void()>& setTheValue)
              {
                  // Sets the value from inside createEngine, so it lands while the old renderer
                  // still plays.
                  h.patch->createEngine = [createEngine = h.patch->createEngine, setTheValue] { setTheValue(); return createEngine(); };
              } },
            { "after the exchange, before the owner has rebound",
              [] (PatchHarness& h, const std::function<void()>& setTheValue)
              {
                  // Sets the value after the exchange but before the owner's own handler has
                  // rebound its parameters.
                  h.patch->patchChanged = [patchChanged = h.patch->patchChanged, setTheValue] { setTheValue(); patchChanged(); };
              } },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            PatchHarness h;
            h.load();
            auto oldMix = h.patch->renderer->parameterMap.at ("mix");
            bool done = false;

            // On another thread, as a host's automation comes.
            c.arrange (h, [&]
            {
                // std::exchange makes the value be set once, even if the wrapped hook runs more
                // than once.
                if (! std::exchange (done, true))
                    std::thread ([&] { oldMix->setValue (0.75f, false, -1); }).join();
            });

            h.patch->playbackParams.sampleRate = 48000.0;
            h.patch->rebuild (true);
            ASSERT_TRUE (done);

            auto newMix = h.patch->renderer->parameterMap.at ("mix");
            ASSERT_NE (newMix, oldMix);
            EXPECT_EQ (newMix->getCurrentValue(), 0.75f);

            h.patch->clientEventQueue->dispatchPendingEvents();
            auto shown = h.view.ofType ("param_value");
            // The last "mix" value the view was sent; it must be the old renderer's 0.75, so that
            // value came after the new renderer's start values.
            std::optional<float> lastMix;

            for (auto& m : shown)
                if (m["endpointID"].getString() == "mix")
                    lastMix = m["value"].get<float>();

            EXPECT_EQ (lastMix, 0.75f);
        }
    }

    // Fills the views' queue, so that the next values set are left for a later dispatch.
    void fillTheViewsQueue (PatchHarness& h)
    {
        // postParameterValue returns false when the queue has no room; posting "filler" until then
        // leaves no room for the next values.
        while (h.patch->clientEventQueue->postParameterValue ("filler", 0.5f))
        {}
    }

    // A view that does not build itself again when it hears "status" knows only the values it
    // is sent: after a new renderer is installed, it must end on that renderer's values, even
    // when the old one had left a value for the views that nobody looks at any more, and it
    // must not hear an old renderer's value once the new one plays.
    TEST (PatchLoad, AViewThatDoesNotReloadEndsOnTheInstalledValuesAfterASwap)
    {
        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&, size_t& heardSinceTheSwap)> swap;
            // Whether every "mix" value the view hears after the swap must equal the installed
            // one; the first case's old 0.9 may still reach the view, so only its final value is
            // checked.
            bool heardOnlyTheInstalledValueSinceTheSwap;
        };

        const Case cases[] =
        {
            { "while the owner rebound, the old renderer's parameter was set and set back, and left that for the views",
              [] (PatchHarness& h, size_t& heardSinceTheSwap)
              {
                  // Sets the old parameter to 0.9 while the queue has room, fills the queue and
                  // sets it back, so 0.9 is the old renderer's value left for the views, with the
                  // restored value left for a later dispatch.
                  h.patch->patchChanged = [&h, patchChanged = h.patch->patchChanged, oldMix = h.patch->renderer->parameterMap.at ("mix")]
                  {
                      const auto start = oldMix->getCurrentValue();
                      oldMix->setValue (0.9f, false, -1);
                      fillTheViewsQueue (h);
                      oldMix->setValue (start, false, -1);
                      patchChanged();
                  };

                  h.patch->rebuild (true);
                  heardSinceTheSwap = h.view.messages.size();
              },
              false },
            { "a dispatch had taken a value left on the old renderer when a host thread replaced the renderer",
              [] (PatchHarness& h, size_t& heardSinceTheSwap)
              {
                  // With the queue full, the 0.9 set on the old parameter is left pending for the
                  // dispatch below.
                  auto oldMix = h.patch->renderer->parameterMap.at ("mix");
                  fillTheViewsQueue (h);
                  oldMix->setValue (0.9f, false, -1);

                  auto restored = h.createLoadParams();
                  restored.manifest.reload();
                  // The restored load asks for 0.6, a value different from the pending 0.9.
                  restored.parameterValues["mix"] = 0.6f;
                  std::thread host;

                  // The dispatch's first record reaches the view, which waits there until the
                  // renderer is replaced and the old one gone.
                  h.view.onMessage = [&] (const value::ValueView&)
                  {
                      // Only the first message starts the host thread; later ones pass straight
                      // through.
                      if (host.joinable())
                          return;

                      // Loads on another thread while this dispatch is inside the view, as a host
                      // thread would.
                      host = std::thread ([&] { h.patch->loadPatch (restored, true); });
                      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

                      // Waits, up to 60 s, until the old parameter has been unbound, that is,
                      // until the renderer is replaced and the old one gone, then marks where
                      // messages after the swap begin.
                      while (oldMix->renderer.load() != nullptr && std::chrono::steady_clock::now() < deadline)
                          std::this_thread::yield();

                      heardSinceTheSwap = h.view.messages.size();
                  };

                  h.patch->clientEventQueue->dispatchPendingEvents();
                  // Join before clearing the hook, so the host's load has finished before the
                  // checks below.
                  host.join();
                  h.view.onMessage = {};
              },
              true },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            PatchHarness h;
            h.load();
            // Clears the first load's messages, so each case starts with an empty queue.
            h.patch->clientEventQueue->dispatchPendingEvents();

            size_t heardSinceTheSwap = 0;
            c.swap (h, heardSinceTheSwap);
            h.patch->patchChanged = [] {};

            const auto installed = h.patch->renderer->parameterMap.at ("mix")->getCurrentValue();
            // If the installed value were 0.9, the checks below could not tell the old renderer's
            // value from the new one's.
            ASSERT_NE (installed, 0.9f);

            h.patch->clientEventQueue->dispatchPendingEvents();
            EXPECT_EQ (h.view.lastValueShown ("mix"), installed);

            if (c.heardOnlyTheInstalledValueSinceTheSwap)
            {
                for (size_t i = heardSinceTheSwap; i < h.view.messages.size(); ++i)
                {
                    const auto& m = h.view.messages[i];

                    // Raw messages wrap each event as "type" plus "message", unlike the unwrapped
                    // entries ofType returns.
                    if (m["type"].getString() == "param_value" && m["message"]["endpointID"].getString() == "mix")
                    {
                        EXPECT_EQ (m["message"]["value"].get<float>(), installed) << "message " << i;
                    }
                }
            }
        }
    }

    // Whatever the owner, a view or a host's listener throws while a load is installed or the
    // views' queue is dispatched, nothing leaves the calls that the message thread runs (in a
    // host, its own event loop): processing runs, every value arrives, and a failed
    // installation shows as the error status.
    TEST (PatchLoad, NothingThrownByTheOwnerAViewOrAListenerLeavesTheMessageThreadsCalls)
    {
        struct ThrowingView  : public PatchView
        {
            // Counts each message and throws on every one, so the test can check that all failures
            // are reported as one.
            void sendMessage (const value::ValueView&) override
            {
                ++received;
                throw std::runtime_error ("the view failed");
            }

            int received = 0;
        };

        struct Case
        {
            const char* name;
            std::function<void (PatchHarness&)> act;
            const char* errorStatus;
        };

        // Values that a host sets on the old renderer's parameters while the new one is installed.
        auto setValuesOn = [] (std::shared_ptr<Patch::PatchRenderer> renderer)
        {
            renderer->parameterMap.at ("mix")->setValue (0.75f, false, -1);
            renderer->parameterMap.at ("inputLevel")->setValue (0.6f, false, -1);
        };

        auto loadAsynchronouslyAndWait = [] (PatchHarness& h)
        {
            auto old = h.patch->getRenderer();
            h.patch->rebuild (false);
            // Runs the loop until the asynchronous rebuild replaces the renderer, up to 60 s, then
            // runs what is left; EXPECT_NO_THROW shows no exception leaves these loop calls.
            EXPECT_NO_THROW (EXPECT_TRUE (h.loop->runUntil ([&] { return h.patch->getRenderer() != old; }, std::chrono::seconds (60))));
            EXPECT_NO_THROW (h.loop->runPending());
        };

        const Case cases[] =
        {
            { "the owner's handling of the new renderer, in an asynchronous load",
              [&] (PatchHarness& h)
              {
                  // mutable lets done change across calls, so the old values are set only on the
                  // first engine build.
                  h.patch->createEngine = [createEngine = h.patch->createEngine, setValuesOn, old = h.patch->getRenderer(), done = false] () mutable
                  {
                      if (! std::exchange (done, true))
                          setValuesOn (old);

                      return createEngine();
                  };

                  h.patch->patchChanged = [patchChanged = h.patch->patchChanged]
                  {
                      patchChanged();
                      throw std::runtime_error ("the owner failed");
                  };

                  loadAsynchronouslyAndWait (h);
              },
              "the owner failed" },
            { "a view, as the values left for the views are sent",
              [&] (PatchHarness& h)
              {
                  ThrowingView first;
                  std::vector<std::string> reports;
                  h.patch->reportViewFailure = [&] (const std::string& line) { reports.push_back (line); };
                  // Put first, so it fails before the harness's view gets each message.
                  h.patch->views.insert (h.patch->views.begin(), &first);
                  // With the queue full, the values set next are left for later dispatches, which
                  // the loop then runs.
                  fillTheViewsQueue (h);
                  setValuesOn (h.patch->getRenderer());

                  EXPECT_NO_THROW (EXPECT_TRUE (h.loop->runUntil ([&]
                  {
                      return h.view.lastValueShown ("mix") == 0.75f && h.view.lastValueShown ("inputLevel") == 0.6f;
                  }, std::chrono::seconds (60))));

                  h.patch->views.erase (h.patch->views.begin());
                  h.patch->reportViewFailure = nullptr;

                  // A view that fails on every message is said once, with what it threw.
                  EXPECT_GT (first.received, 1);
                  // Many failures, one report: the view that fails on every message is reported
                  // only once.
                  ASSERT_EQ (reports.size(), 1u);
                  EXPECT_NE (reports[0].find ("the view failed"), std::string::npos) << reports[0];
              },
              nullptr },
            { "a host's listener, as the values set while the owner rebound are handed over",
              [&] (PatchHarness& h)
              {
                  h.patch->patchChanged = [&h, patchChanged = h.patch->patchChanged, setValuesOn, old = h.patch->getRenderer(), done = false] () mutable
                  {
                      if (! std::exchange (done, true))
                          setValuesOn (old);

                      patchChanged();

                      // Installed after the owner rebinds, so every listener on the new parameters
                      // throws when the old values are handed over.
                      for (auto& parameter : h.patch->renderer->parameterList)
                          parameter->valueChanged = [] (float) { throw std::runtime_error ("the listener failed"); };
                  };

                  loadAsynchronouslyAndWait (h);
              },
              "the listener failed" },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            PatchHarness h;
            h.load();
            h.patch->clientEventQueue->dispatchPendingEvents();

            c.act (h);
            h.patch->patchChanged = [] {};

            auto renderer = h.patch->getRenderer();
            ASSERT_NE (renderer, nullptr);
            EXPECT_TRUE (renderer->isPlayable());
            // The last start or stop event must be "start"; a throw partway through could
            // otherwise leave processing stopped.
            auto lastStartOrStop = std::find_if (h.events.rbegin(), h.events.rend(), [] (auto& e) { return e == "start" || e == "stop"; });
            ASSERT_NE (lastStartOrStop, h.events.rend());
            EXPECT_EQ (*lastStartOrStop, "start") << "processing was left stopped";

            // Cleared so the reads and dispatches below do not set off the throwing listeners.
            for (auto& parameter : renderer->parameterList)
                parameter->valueChanged = {};

            EXPECT_EQ (renderer->parameterMap.at ("mix")->getCurrentValue(), 0.75f);
            EXPECT_EQ (renderer->parameterMap.at ("inputLevel")->getCurrentValue(), 0.6f);

            h.patch->clientEventQueue->dispatchPendingEvents();
            EXPECT_EQ (h.view.lastValueShown ("mix"), 0.75f);
            EXPECT_EQ (h.view.lastValueShown ("inputLevel"), 0.6f);

            const bool isError = h.lastStatus.messages.hasErrors();
            // A failed installation must show as an error status naming what was thrown; the view
            // case expects no error status.
            EXPECT_EQ (isError, c.errorStatus != nullptr) << h.lastStatus.statusMessage;

            if (c.errorStatus != nullptr)
            {
                EXPECT_NE (h.lastStatus.statusMessage.find (c.errorStatus), std::string::npos) << h.lastStatus.statusMessage;
            }
        }
    }

    TEST (PatchLoad, UnitPatchIsPlayableWithItsEndpointsAndBuildSettings)
    {
        PatchHarness h;
        h.patch->playbackParams = { 48000.0, 256, 2, 2 };

        h.patch->createEngine = []
        {
            // A generated engine for Tarnwell2 instead of a FakeEngine, so the renderer is built
            // from a real performer.
            auto engine = com::create<GeneratedCppEngine<performer::Tarnwell2>>();
            engine->setBuildSettings (R"({ "sessionID": 7 })");
            return Engine (com::Ptr<EngineInterface> (engine));
        };

        h.load();
        auto& renderer = *h.patch->renderer;

        ASSERT_TRUE (renderer.isPlayable()) << renderer.diagnostics.toString();
        EXPECT_EQ (renderer.sampleRate, 48000.0);
        EXPECT_EQ (renderer.numAudioInputChannels, 2u);
        EXPECT_EQ (renderer.numAudioOutputChannels, 2u);
        EXPECT_FALSE (renderer.hasMIDIInput);
        EXPECT_FALSE (renderer.hasMIDIOutput);
        EXPECT_EQ (renderer.parameterList.size(), 6u);
        EXPECT_EQ (renderer.performer->maximumBlockSize, 512u);
        ASSERT_EQ (renderer.performer->outputEventEndpoints.size(), 1u);
        EXPECT_EQ (renderer.performer->outputEventEndpoints[0].second.toString(), "levelOut");

        // The status message carries the manifest, the details, the rate and the host.
        auto statuses = h.view.ofType ("status");
        ASSERT_EQ (statuses.size(), 1u);
        EXPECT_EQ (statuses[0]["warning"].getString(), "");
        EXPECT_EQ (statuses[0]["manifest"]["name"].getString(), "TWL-II");
        EXPECT_EQ (statuses[0]["details"]["mainProcessor"].getString(), "Tarnwell2");
        EXPECT_EQ (statuses[0]["sampleRate"].getFloat64(), 48000.0);
        EXPECT_EQ (statuses[0]["host"].getString(), "VST3");
    }

    TEST (PatchLoad, BuildSettingsGivenToTheEngine)
    {
        PatchHarness h;
        h.patch->playbackParams = { 96000.0, 64, 2, 2 };

        auto engine = com::create<FakeEngine> (failingLoadDescription());
        engine->buildSettings = R"({ "sessionID": 3, "maxBlockSize": 9 })";
        h.loadWith (engine);

        auto settings = json::parse (engine->buildSettings);
        // Settings from the patch are merged with the engine's own: frequency comes from the 96000
        // rate, maxBlockSize 9 is replaced by the block size 64, mainProcessor comes from the
        // manifest, and sessionID 3 is kept.
        EXPECT_EQ (settings["frequency"].getFloat64(), 96000.0);
        EXPECT_EQ (settings["maxBlockSize"].get<int32_t>(), 64);
        EXPECT_EQ (settings["mainProcessor"].getString(), "Tarnwell2");
        EXPECT_EQ (settings["sessionID"].get<int32_t>(), 3);
    }

    TEST (PatchLoad, ZeroRateOrBlockSizeChangesNothing)
    {
        // A zero rate in one set, a zero block size in the other.
        for (auto playback : { Patch::PlaybackParams { 0, 512, 2, 2 }, Patch::PlaybackParams { 44100, 0, 2, 2 } })
        {
            PatchHarness h;
            h.load();
            auto oldRenderer = h.patch->renderer;
            h.events.clear();

            h.patch->playbackParams = playback;
            auto params = h.createLoadParams();
            params.parameterValues["mix"] = 0.5f;

            // The load is refused before anything happens: the renderer stays, nothing is logged,
            // and the requested 0.5 is not stored in loadParams.
            EXPECT_FALSE (h.patch->loadPatch (params, true));
            EXPECT_EQ (h.patch->renderer, oldRenderer);
            EXPECT_TRUE (h.events.empty());
            EXPECT_EQ (h.patch->loadParams.parameterValues.count ("mix"), 0u);
        }
    }

    TEST (PatchLoad, RendererForOtherPlaybackParametersIsDropped)
    {
        PatchHarness h;
        h.load();
        auto oldRenderer = h.patch->renderer;

        auto other = std::make_shared<Patch::PatchRenderer> (*h.patch);
        // Built for a rate the patch is not set to, so setNewRenderer drops it without stopping or
        // telling the owner.
        other->playbackParams = { 48000.0, 512, 2, 2 };
        h.events.clear();

        h.patch->setNewRenderer (other);
        EXPECT_EQ (h.patch->renderer, oldRenderer);
        EXPECT_TRUE (h.events.empty());
    }

    TEST (PatchLoad, InstallingNoRendererDropsTheCurrentOne)
    {
        PatchHarness h;
        h.load();
        h.events.clear();
        h.view.messages.clear();

        // An empty renderer stops processing and reports "changed: none", but sends no status to
        // the views.
        h.patch->setNewRenderer ({});
        EXPECT_EQ (h.patch->renderer, nullptr);
        EXPECT_EQ (h.events, (std::vector<std::string> { "stop", "changed: none" }));
        EXPECT_TRUE (h.view.messages.empty());
    }

    TEST (PatchLoad, EmptyNameIsReportedAsTheLoader)
    {
        PatchHarness h;
        auto renderer = std::make_shared<Patch::PatchRenderer> (*h.patch);
        renderer->playbackParams = h.patch->playbackParams;
        // This renderer has no name, so the loaded status falls back to "Vesper Patch Loader".
        h.patch->setNewRenderer (renderer);

        EXPECT_EQ (h.events.back(), "status: Loaded: Vesper Patch Loader");
    }

    TEST (PatchLoad, WarningsStillPlayAndAreSentAsWarnings)
    {
        PatchHarness h;
        auto engine = com::create<FakeEngine> (failingLoadDescription());
        // A warning alone still lets the patch play; it is counted as one message and sent in the
        // status's "warning" field.
        engine->linkErrors = R"([{ "message": "odd", "severity": "warning" }])";
        engine->performer = com::create<vesper::test::LevelPerformer>();
        h.loadWith (engine);

        EXPECT_EQ (h.events.back(), "status: Loaded: TWL-II");
        EXPECT_NE (std::find (h.events.begin(), h.events.end(), "start"), h.events.end());
        EXPECT_EQ (h.lastStatus.messages.size(), 1u);
        EXPECT_EQ (h.view.ofType ("status").back()["warning"].getString(), "warning: odd\n\n");
    }

    TEST (PatchLoad, ParseErrorInTheManifestCarriesItsPosition)
    {
        PatchHarness h;
        (*h.files.files)["Tarnwell2.vesperpatch"] = "{\n  \"name\": ]";
        h.load();

        ASSERT_EQ (h.lastStatus.messages.size(), 1u);
        auto& message = *h.lastStatus.messages.begin();
        EXPECT_EQ (message.location.filename, "/patches/Tarnwell2.vesperpatch");
        EXPECT_EQ (message.location.lineNumber, 2u);
        EXPECT_GT (message.location.columnNumber, 0u);
        EXPECT_EQ (h.patch->renderer, nullptr);
    }

    TEST (PatchLoad, RebuildKeepsParameterValuesOnlyFromAPlayableRenderer)
    {
        PatchHarness h;
        h.load();
        h.patch->renderer->parameterMap.at ("mix")->setValue (0.7f, false, -1);
        // Rebuilding from a playable renderer copies its live values into loadParams and then into
        // the new renderer.
        h.patch->rebuild (true);

        EXPECT_FLOAT_EQ (h.patch->loadParams.parameterValues.at ("mix"), 0.7f);
        EXPECT_FLOAT_EQ (h.patch->renderer->parameterMap.at ("mix")->getCurrentValue(), 0.7f);

        // A failed build leaves nothing to copy: the saved values stay as they were.
        auto engine = com::create<FakeEngine> (failingLoadDescription());
        engine->loadErrors = R"({ "message": "bad program" })";
        h.loadWith (engine);
        h.patch->loadParams.parameterValues["mix"] = 0.2f;
        // Here the renderer failed to build and is not playable, so rebuild leaves the saved 0.2
        // in place.
        h.patch->rebuild (true);
        EXPECT_FLOAT_EQ (h.patch->loadParams.parameterValues.at ("mix"), 0.2f);
    }

    TEST (PatchLoad, DestroyingALoadedPatchUnloadsIt)
    {
        PatchHarness h;
        h.load();
        std::weak_ptr<Patch::PatchRenderer> renderer = h.patch->renderer;
        h.patch->views.clear();
        h.patch.reset();
        // Once the Patch is destroyed, nothing still holds the renderer.
        EXPECT_TRUE (renderer.expired());
    }
}
