/*
 * Checks a unit performer driven through AudioMIDIPerformer against the same unit driven bare, and
 * that the runtime's process call allocates nothing. Helpers build seeded two-channel noise and
 * run a block in place. The first test compares output sample for sample and counts level events;
 * the second counts the calling thread's heap allocations around each process call.
 */
#include <gtest/gtest.h>
#include "AudioMIDIPerformerFakes.h"
#include "common/AllocationCounter.h"

#include <random>

using vesper::AudioMIDIPerformer;
using Unit = performer::Tarnwell2;
namespace value = vesper::value;
namespace buffer = vesper::buffer;

namespace
{
    // Two channels of uniform noise in [-0.5, 0.5); the same seed gives the same samples, so two
    // calls with one seed give identical buffers.
    buffer::ChannelArrayBuffer<float> makeNoise (uint32_t frames, uint32_t seed)
    {
        buffer::ChannelArrayBuffer<float> b (2, frames);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t f = 0; f < frames; ++f)
                b.getSample (c, f) = noise (rng);

        return b;
    }

    // Input and output views share one buffer, so the rendered output replaces the input it was
    // read from.
    bool processInPlace (AudioMIDIPerformer& p, buffer::ChannelArrayBuffer<float>& audio)
    {
        vesper::audio::AudioMIDIBlock block;
        block.audioInput = audio.getView();
        block.audioOutput = audio.getView();
        return p.process (block);
    }

    // The unit driven through the runtime renders exactly what it renders when driven bare
    // in the same pieces with the same values, and its level events arrive in the FIFO.
    TEST (AudioMIDIPerformerUnit, RendersWhatTheBarePerformerRenders)
    {
        for (int32_t program : { 0, 29, 55 })
        {
            auto engine = makeUnitEngine (48000);
            auto p = makeUnitPerformer (engine);
            int ready = 0;
            p->outputEventsReady = [&] { ++ready; };

            // Created from the same engine, this performer is driven directly and serves as the
            // reference for p.
            vesper::com::Ptr<vesper::PerformerInterface> bare (engine->createPerformer());

            const float mix = 0.75f, outputLevel = 0.5f;
            ASSERT_TRUE (p->postValue (Unit::programHandle, value::createInt32 (program), 0, 0));
            ASSERT_TRUE (p->postValue (Unit::mixHandle, value::createFloat64 (mix), 0, 0));
            ASSERT_TRUE (p->postValue (Unit::outputLevelHandle, value::createFloat32 (outputLevel), 0, 0));
            bare->setInputValue (Unit::programHandle, &program, 0);
            bare->setInputValue (Unit::mixHandle, &mix, 0);
            bare->setInputValue (Unit::outputLevelHandle, &outputLevel, 0);

            size_t bareEvents = 0;
            // Counts each event into the size_t passed as context.
            auto countEvent = [] (void* c, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { ++*static_cast<size_t*> (c); return true; };

            for (uint32_t block = 0; block < 6; ++block)
            {
                // Alternating 1300 and 77 frames: a 1300-frame block is compared in bare pieces of
                // 512, 512 and 276 frames, a 77-frame block in a single piece.
                const uint32_t frames = block % 2 == 0 ? 1300 : 77;
                auto audio = makeNoise (frames, block + 1);
                // Same seed as audio, so input holds the samples that audio had before
                // processInPlace overwrote them.
                auto input = makeNoise (frames, block + 1);
                ASSERT_TRUE (processInPlace (*p, audio));

                std::vector<float> interleavedIn (2 * 512), interleavedOut (2 * 512);

                for (uint32_t start = 0; start < frames; start += 512)
                {
                    const auto n = std::min (512u, frames - start);

                    // The bare performer takes interleaved frames: channel c of frame f sits at
                    // index 2f + c, so frame 3 of channel 1 is at index 7.
                    for (uint32_t f = 0; f < n; ++f)
                        for (uint32_t c = 0; c < 2; ++c)
                            interleavedIn[2 * f + c] = input.getSample (c, start + f);

                    bare->setBlockSize (n);
                    bare->setInputFrames (Unit::audioInHandle, interleavedIn.data(), n);
                    bare->advance();
                    bare->copyOutputFrames (Unit::audioOutHandle, interleavedOut.data(), n);
                    bare->iterateOutputEvents (Unit::levelOutHandle, &bareEvents, countEvent);

                    // Exact equality, not a tolerance: the runtime must feed the unit the same
                    // samples in the same pieces.
                    for (uint32_t f = 0; f < n; ++f)
                        for (uint32_t c = 0; c < 2; ++c)
                            ASSERT_EQ (audio.getSample (c, start + f), interleavedOut[2 * f + c])
                                << "program " << program << " block " << block << " frame " << start + f;
                }
            }

            size_t fifoEvents = 0;
            uint64_t lastFrame = 0;

            // Each record is 20 bytes with its frame position as a uint64 at offset 8; positions
            // must not decrease and must lie before the frames processed so far.
            p->outputEventFIFO.popAllAvailable ([&] (const uint8_t* record, uint32_t size)
            {
                uint64_t frame;
                std::memcpy (&frame, record + 8, 8);
                EXPECT_EQ (size, 20u);
                EXPECT_GE (frame, lastFrame);
                lastFrame = frame;
                ++fifoEvents;
            });

            EXPECT_GT (bareEvents, 0u);
            EXPECT_EQ (fifoEvents, bareEvents);
            EXPECT_GT (ready, 0);
            EXPECT_LT (lastFrame, p->framesProcessed);
        }
    }

    // Blocks of every size from 1 to 4096 frames, with values queued before some of them:
    // rendering allocates nothing.
    TEST (AudioMIDIPerformerUnit, ProcessingAllocatesNothing)
    {
        auto engine = makeUnitEngine (44100);
        auto p = makeUnitPerformer (engine);
        int ready = 0;
        p->outputEventsReady = [&] { ++ready; };
        auto audio = makeNoise (4096, 7);

        // Sizes run from a single frame to 4096, land on both sides of 32, 512 and 1024, and come
        // back down.
        const uint32_t sizes[] = { 1, 2, 31, 32, 127, 511, 512, 513, 1023, 1300, 2048, 4095, 4096, 64, 1 };
        int64_t allocations = 0;

        for (int round = 0; round < 3; ++round)
        {
            for (auto frames : sizes)
            {
                // The program changes with each block (frames % 100, so 1300 gives 0), so values
                // are queued before every block.
                p->postValue (Unit::programHandle, value::createInt32 (int32_t (frames % 100)), 0, 0);
                p->postValue (Unit::mixHandle, value::createFloat32 (0.5f), 64, 0);

                vesper::audio::AudioMIDIBlock block;
                block.audioInput = audio.getView().getFrameRange (0, frames);
                block.audioOutput = audio.getView().getFrameRange (0, frames);

                // Only allocations made on this thread inside process count; the posting above and
                // the popping below lie outside the window.
                const auto before = vesper::test::getAllocationCountOfThisThread();
                EXPECT_TRUE (p->process (block));
                allocations += vesper::test::getAllocationCountOfThisThread() - before;
            }

            // Empties the output-event FIFO between rounds; its contents are not checked here.
            p->outputEventFIFO.popAllAvailable ([] (const uint8_t*, uint32_t) {});
        }

        EXPECT_EQ (allocations, 0);
        EXPECT_GT (ready, 0);
    }
}
