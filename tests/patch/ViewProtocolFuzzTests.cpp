/*
 * Drives the patch's client-message handler with a seeded stream of random and corrupted JSON
 * messages while another thread keeps calling process, then checks that the patch stays
 * consistent. MessageGenerator builds a value tree, serialises it and sometimes mutates the text.
 * The test parses each text, skips what fails to parse, and hands the rest to one of two recording
 * views in turn. AudioThread hooks the patch's startPlayback and stopPlayback callbacks, so it
 * renders only while the patch has playback on; a mutex guards the flag those callbacks share with
 * the render loop. After each message the loop runs pending work and asserts that every endpoint
 * listener's monitor points at a view that is still alive.
 */
#include "ViewTestFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    // Random client messages: mostly well-formed messages of the known types with random
    // members, some with unknown types, and byte-level mutations of their JSON text.
    struct MessageGenerator
    {
        // The seed fixes the whole sequence of messages, so a failing run can be repeated with the
        // same standard library.
        explicit MessageGenerator (uint32_t seed)  : random (seed) {}

        // One text in three is mutated after serialisation, so most texts are valid JSON; a
        // mutated one may or may not still parse.
        std::string next()
        {
            auto text = json::toString (makeMessage());

            if (pick (3) == 0)
                mutate (text);

            return text;
        }

    private:
        std::mt19937 random;

        // Uniform in [0, n - 1]; every caller passes a nonzero n, and the text size passed by
        // mutate is checked to be nonzero first.
        uint32_t pick (uint32_t n)    { return std::uniform_int_distribution<uint32_t> (0, n - 1) (random); }

        value::Value makeMessage()
        {
            // Besides the real types, the list holds an empty type, one with a trailing space and
            // an upper-case one, which test exact matching of the type text.
            static constexpr const char* types[] = {
                "unload", "req_reset", "req_status", "load_patch", "send_value", "req_param_value",
                "send_gesture_start", "send_gesture_end", "req_state_value", "send_state_value",
                "clear_all_state_values", "req_full_state", "send_full_state", "set_cpu_info_rate",
                "add_endpoint_listener", "remove_endpoint_listener", "get_preference", "set_preference",
                "reload_editor", "open_manual", "open_url", "reload", "", "send_value ", "SEND_VALUE"
            };

            static constexpr const char* members[] = {
                "id", "value", "rampFrames", "timeout", "key", "replyType", "endpoint", "granularity",
                "fullAudioData", "file", "url", "framesPerCallback", "defaultValue", "type"
            };

            auto message = value::createObject ({});

            // Unload rarely, so that most messages meet a loaded patch.
            auto type = types[pick (std::size (types))];

            // "unload" is kept only one time in eight, so an unload comes with chance 1/25 × 1/8
            // per message.
            if (std::string_view (type) == "unload" && pick (8) != 0)
                type = "req_status";

            // One message in twenty gets no "type" member at all.
            if (pick (20) != 0)
                message.addMember ("type", std::string (type));

            // Zero to four members, each named from the list and built at depth 0; the same name
            // can be drawn twice.
            for (uint32_t i = pick (5); i > 0; --i)
                message.addMember (members[pick (std::size (members))], makeValue (0));

            return message;
        }

        value::Value makeValue (int depth)
        {
            static constexpr const char* texts[] = {
                "mix", "program", "bypass", "audioIn", "audioOut", "levelOut", "inputLevel", "x", "",
                "uiScale", "https://example.com/", "file:///etc/passwd", "12", "abc", "-1", "1e999", "nan",
                "_pendingEditorReload", "meter"
            };

            // Below depth 6 all ten cases can come up. From depth 6 on, only cases 0 to 6 can, and
            // these are all leaves, so the recursion ends there.
            switch (pick (depth < 6 ? 10 : 7))
            {
                // random() yields a 32-bit unsigned value; subtracting 2^31 spreads it over the
                // signed 32-bit range, e.g. 0 gives -2147483648 and 4294967295 gives 2147483647.
                case 0:  return value::createInt64 (static_cast<int64_t> (random()) - (int64_t (1) << 31));
                // Boundary integers, among them 2^40 (beyond 32 bits) and INT64_MIN.
                case 1:  return value::createInt64 (std::array<int64_t, 6> { 0, -1, 64, 8192, 1LL << 40, INT64_MIN } [pick (6)]);
                case 2:  return value::createFloat64 (std::uniform_real_distribution<double> (-2, 2) (random));
                case 3:  return value::createBool (pick (2) == 0);
                case 4:
                case 5:  return value::createString (texts[pick (std::size (texts))]);
                case 6:  return value::Value();
                case 7:
                case 8:
                {
                    auto array = value::createEmptyArray();

                    for (uint32_t i = pick (4); i > 0; --i)
                        array.addArrayElement (makeValue (depth + 1));

                    return array;
                }
                default:
                {
                    auto object = value::createObject ({});

                    for (uint32_t i = pick (4); i > 0; --i)
                        object.addMember (texts[pick (std::size (texts))], makeValue (depth + 1));

                    return object;
                }
            }
        }

        // Makes one to three edits, each at a random position: overwrite a byte with a 7-bit
        // value, erase one to four characters, insert a JSON punctuation character, or duplicate
        // up to fifteen characters in place.
        void mutate (std::string& text)
        {
            // The loop stops early if the erasures empty the text, because pick (0) would be out
            // of range.
            for (uint32_t i = 1 + pick (3); i > 0 && ! text.empty(); --i)
            {
                auto position = pick (static_cast<uint32_t> (text.size()));

                switch (pick (4))
                {
                    case 0:  text[position] = static_cast<char> (pick (128)); break;
                    // erase clamps the count to the end of the text, so an erase near the end
                    // removes fewer characters.
                    case 1:  text.erase (position, 1 + pick (4)); break;
                    case 2:  text.insert (position, 1, "{}[]\",:0-e"[pick (10)]); break;
                    // substr also clamps at the end, so near the end fewer than the drawn number
                    // of characters are copied.
                    default: text.insert (position, text.substr (position, pick (16))); break;
                }
            }
        }
    };

    // Plays blocks on a thread of its own between the patch's startPlayback and stopPlayback,
    // as a host does.
    struct AudioThread
    {
        // Both callbacks are installed before the thread starts, and playing starts false, so
        // nothing is rendered until the patch calls startPlayback.
        explicit AudioThread (Patch& p)  : patch (p)
        {
            // Taking the mutex here makes stopPlayback wait until any block in progress has
            // finished.
            patch.stopPlayback = [this] { std::scoped_lock lock (mutex); playing = false; };
            patch.startPlayback = [this] { std::scoped_lock lock (mutex); playing = true; };
            thread = std::thread ([this] { run(); });
        }

        ~AudioThread()
        {
            // run checks quit once per pass, and each pass sleeps about 200 µs, so the join
            // returns soon after.
            quit = true;
            thread.join();
            // The callbacks capture this, so they are cleared once the thread is gone, before the
            // object is destroyed.
            patch.stopPlayback = nullptr;
            patch.startPlayback = nullptr;
        }

        void run()
        {
            // Two channels of 512 frames, refilled each pass with a ±0.5 square wave of period 50
            // frames that shifts by n.
            buffer::ChannelArrayBuffer<float> audio (2, 512);
            float* channels[] = { audio.getChannel (0), audio.getChannel (1) };
            uint32_t n = 0;

            while (! quit)
            {
                {
                    std::scoped_lock lock (mutex);

                    if (playing)
                    {
                        for (uint32_t f = 0; f < 512; ++f)
                            audio.getSample (0, f) = audio.getSample (1, f) = (f + n) % 50 < 25 ? 0.5f : -0.5f;

                        // Block sizes vary from 64 to 512 frames because (n * 37) % 449 lies in
                        // 0..448, e.g. n = 12 gives 64 + 444 = 508; they never exceed the
                        // 512-frame buffer.
                        patch.process (channels, 64 + (n * 37) % 449, {});
                        ++blocks;
                    }
                }

                ++n;
                std::this_thread::sleep_for (200us);
            }
        }

        Patch& patch;
        std::mutex mutex;
        bool playing = false;
        std::atomic<bool> quit { false };
        std::atomic<uint64_t> blocks { 0 };
        std::thread thread;
    };

    // Declaration order matters: audio is destroyed before h, so the render thread is joined while
    // the patch still exists.
    TEST (ViewProtocolFuzz, RandomAndMutatedMessagesWhileAudioPlays)
    {
        DesktopAndPreferencesSandbox sandbox;
        PatchHarness h;
        AudioThread audio (*h.patch);
        h.load();
        ASSERT_TRUE (h.patch->renderer->isPlayable());

        std::vector<std::unique_ptr<JSONRecordingView>> views;
        views.push_back (std::make_unique<JSONRecordingView> (*h.patch));
        views.push_back (std::make_unique<JSONRecordingView> (*h.patch));

        MessageGenerator generator (20240613);
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        uint64_t handled = 0, refused = 0;

        // Runs for three seconds or 200000 iterations, whichever ends first.
        for (uint32_t i = 0; std::chrono::steady_clock::now() < deadline && i < 200000; ++i)
        {
            auto text = generator.next();
            value::Value message;

            try
            {
                message = json::parse (text);
            }
            catch (const json::ParseError&)
            {
                // Text that does not parse is dropped; i still advances, so the choice of view and
                // the periodic steps below keep moving.
                continue;
            }

            auto& view = *views[i % views.size()];

            try
            {
                h.patch->handleClientMessage (view, message);
                ++handled;
            }
            catch (const std::exception&)
            {
                // A thrown exception counts as a refusal; the test demands no particular outcome
                // per message, only that the checks below keep holding.
                ++refused;
            }

            // Now and then a view goes away and a new one comes, and the patch comes back.
            if (i % 97 == 0)
                views[i % views.size()] = std::make_unique<JSONRecordingView> (*h.patch);

            // When a message has unloaded the patch, it is reloaded only on iterations divisible
            // by 13, so some messages meet a patch with no renderer.
            if (h.patch->renderer == nullptr && i % 13 == 0)
                h.load();

            // Runs the queued work first, so replies and cleanups posted by this message are done
            // before the check below.
            h.loop->runPending();

            // Every listener record belongs to a live view.
            if (auto renderer = h.patch->renderer)
            {
                auto isLive = [&] (const PatchView& v)
                {
                    return std::any_of (views.begin(), views.end(), [&] (auto& live) { return live.get() == &v; });
                };

                for (auto& monitor : renderer->endpointListeners.eventMonitors)
                    ASSERT_TRUE (isLive (monitor->view)) << text;

                for (auto& [id, listener] : renderer->endpointListeners.dataListeners)
                    for (auto& monitor : listener->levelMonitors)
                        ASSERT_TRUE (isLive (monitor->view)) << text;
            }

            // Recorded replies are not examined, so they are dropped each time to keep memory
            // flat.
            for (auto& v : views)
                v->messages.clear();
        }

        EXPECT_GT (handled, 100u);
        EXPECT_GT (audio.blocks.load(), 0u);
        EXPECT_EQ (h.patch->views.size(), views.size() + 1);

        // Whatever the messages asked for, the desktop sandbox may only have been asked to open
        // http or https URLs.
        for (auto& launched : sandbox.desktop->launched)
            EXPECT_TRUE (launched.starts_with ("https://") || launched.starts_with ("http://")) << launched;

        (void) refused;
        // The views go before the unload, while the patch they registered with still exists.
        views.clear();
        h.patch->unload();
    }
}
} // namespace vesper::test
