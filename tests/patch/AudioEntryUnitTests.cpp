/*
 * Tests that the patch's audio entry point runs the emulated unit once it is loaded. One test sets
 * values through the renderer's parameter map and checks that they change what the performer
 * renders, and that every frame reaches it. The other runs many block sizes with queued MIDI,
 * parameter changes and CPU reporting, and checks that the calling thread makes no allocation.
 * Both build a UnitPatch, which must report loaded before its renderer is used.
 */
#include <gtest/gtest.h>
#include "AudioMIDIPerformerFakes.h"
#include "ManifestFiles.h"
#include "common/AllocationCounter.h"
#include "patch/Patch.h"
#include "patch/PatchParameter.h"
#include "patch/PatchRenderer.h"

#include <cmath>
#include <random>

using vesper::Patch;
namespace buffer = vesper::buffer;

namespace
{
    // A patch that loads the emulated unit, as the plug-in does, for a stereo host.
    struct UnitPatch
    {
        // The in-memory manifest file and the engine factory are both set before loadPatch, which
        // uses them, and the block size given here becomes the playback block size.
        explicit UnitPatch (uint32_t blockSize = 512)
        {
            (*files.files)["unit.vesperpatch"] = R"({"VesperVersion": 1, "ID": "dev.test.unit", "version": "1.0", "name": "Unit"})";
            patch.createEngine = []
            {
                auto engine = vesper::com::create<vesper::GeneratedCppEngine<performer::Tarnwell2>>();
                return vesper::Engine (vesper::com::Ptr<vesper::EngineInterface> (engine));
            };

            patch.playbackParams = { 44100, blockSize, 2, 2 };
            Patch::LoadParams params;
            params.manifest = files.createManifest();
            params.manifest.manifestFile = "unit.vesperpatch";
            // Reloaded after manifestFile is set, so the manifest reads unit.vesperpatch from the
            // in-memory files.
            params.manifest.reload();
            loaded = patch.loadPatch (params, true);
        }

        vesper::test::InMemoryPatch files;
        Patch patch;
        bool loaded = false;
    };

    // The fixed seed 3 gives the same stereo noise, in [-0.5, 0.5), on every call, so energies
    // from separate calls can be compared.
    buffer::ChannelArrayBuffer<float> makeNoise (uint32_t frames)
    {
        buffer::ChannelArrayBuffer<float> b (2, frames);
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                b.getSample (c, f) = noise (rng);

        return b;
    }

    TEST (AudioEntryUnit, RendersTheLoadedUnitWithItsParameters)
    {
        UnitPatch unit;
        ASSERT_TRUE (unit.loaded);
        auto& renderer = *unit.patch.renderer;
        ASSERT_NE (renderer.performer, nullptr);

        auto& parameters = renderer.parameterMap;

        // Wet share only: program 0's effect output is silent, program 29's is not, so the
        // values set through the parameters reach the performer.
        auto renderWetEnergy = [&] (float program)
        {
            parameters.at ("program")->setValue (program, true, 0);
            parameters.at ("mix")->setValue (1.0f, true, 0);
            double energy = 0;

            // Each call sums squares over 4 blocks × 2 channels × 1300 frames, which is 10,400
            // samples, and 1300 is more than the 512-frame block the patch was loaded with.
            for (int block = 0; block < 4; ++block)
            {
                auto audio = makeNoise (1300);
                unit.patch.process (audio.getView().channels, 1300, {});

                for (uint32_t c = 0; c < 2; ++c)
                    for (uint32_t f = 0; f < 1300; ++f)
                        energy += double (audio.getSample (c, f)) * double (audio.getSample (c, f));
            }

            return energy;
        };

        EXPECT_LT (renderWetEnergy (0), 0.01);
        EXPECT_GT (renderWetEnergy (29), 1.0);
        // Two calls of four 1300-frame blocks each pass 8 × 1300 = 10,400 frames.
        EXPECT_EQ (renderer.performer->framesProcessed, 8u * 1300u);
    }

    // Blocks of 1 to 4096 frames, some with more MIDI than the reserve holds, with the CPU
    // meter on and parameter values queued between blocks: the audio thread allocates nothing.
    TEST (AudioEntryUnit, TheAudioPathAllocatesNothing)
    {
        UnitPatch unit;
        ASSERT_TRUE (unit.loaded);
        auto& renderer = *unit.patch.renderer;
        unit.patch.clientEventQueue->setFramesPerCPUReport (256);

        auto audio = makeNoise (4096);
        // The sizes include 1, both sides of 32 and of 512, and 4096, which is the whole noise
        // buffer, so no block reads past the channels.
        const uint32_t sizes[] = { 1, 4096, 2, 31, 32, 33, 511, 512, 513, 1300, 2047, 4095, 64, 1, 3000 };
        std::vector<float*> channels = { audio.getChannel (0), audio.getChannel (1) };
        int midiOutCalls = 0;
        const std::function<void (uint32_t, const uint8_t*, uint32_t)> midiOut = [&] (uint32_t, const uint8_t*, uint32_t) { ++midiOutCalls; };

        int64_t allocations = 0;

        for (int round = 0; round < 3; ++round)
        {
            for (size_t i = 0; i < std::size (sizes); ++i)
            {
                const auto frames = sizes[i];
                // Program steps through (i × 7) % 100, so i = 3 gives 21, and mix alternates
                // between 0 and 1.
                renderer.parameterMap.at ("program")->setValue (float ((i * 7) % 100), false, 0);
                renderer.parameterMap.at ("mix")->setValue (float (i % 2), false, 0);

                const auto before = vesper::test::getAllocationCountOfThisThread();
                // Every third block queues 400 messages, the next one 5 and the one after none.
                const auto numMessages = i % 3 == 0 ? 400u : i % 3 == 1 ? 5u : 0u;

                for (uint32_t m = 0; m < numMessages; ++m)
                {
                    const uint8_t bytes[] = { 0x90, uint8_t (m & 0x7f), 64 };
                    // The timestamp (m × 13) % (frames + 2) can reach frames + 1, one past the
                    // block end, and lengths cycle through 1, 2 and 3 bytes; for example, frames =
                    // 1 and m = 2 give 26 % 3 = 2.
                    unit.patch.addMIDIMessage ((m * 13) % (frames + 2), bytes, m % 3 + 1);
                }

                unit.patch.process (channels.data(), frames, midiOut);
                // The count is taken after the setValue calls, so only addMIDIMessage and process
                // are measured.
                allocations += vesper::test::getAllocationCountOfThisThread() - before;
            }

            // The message thread empties the queue between rounds.
            unit.patch.clientEventQueue->dispatchPendingEvents();
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_EQ (midiOutCalls, 0);   // the unit sends no MIDI
        // After the last block nothing is left in the patch's pending MIDI.
        EXPECT_TRUE (unit.patch.midiMessages.empty());
    }
}
