/*
 * Checks that rendering with the generated engine allocates nothing once a performer exists. For
 * each case, a fresh engine and performer are built from build settings. Twenty 512-frame blocks
 * are then fed the same random stereo input and control values, rendered, and their output and
 * level events read. Only allocations made between the count taken after the performer is created
 * and the end of the blocks are counted, and each case must also have delivered events.
 */
#include <gtest/gtest.h>
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include <random>
#include <vector>

// Every allocation in this test program is counted, so a test can count what a stretch of
// code allocates.
#include "common/AllocationCounterDefinitions.h"

TEST (Allocation, RenderingABlockAllocatesNothing)
{
    using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;

    // A fixed seed keeps the input the same on every run.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    std::vector<float> in (2 * 512), out (2 * 512);

    for (auto& x : in)
        x = d (rng);

    // Programs from every group, both filter chains, bypass, and a rate low enough for many
    // meter reports per block, so that the queue overflows too.
    struct Case { const char* settings; int32_t program; uint8_t vintage, bypass; };
    // At frequency 30 every frame makes a meter report, 512 per block.
    const Case cases[] = { { "{\"frequency\": 44100}", 5, 1, 0 }, { "{\"frequency\": 48000}", 37, 0, 0 },
                           { "{\"frequency\": 96000}", 55, 1, 0 }, { "{\"frequency\": 192000}", 64, 2, 0 },
                           { "{\"frequency\": 22050}", 88, 1, 1 }, { "{\"frequency\": 30}", 99, 0, 0 } };

    for (auto c : cases)
    {
        auto engine = vesper::com::create<Engine>();
        engine->setBuildSettings (c.settings);
        vesper::com::Ptr<vesper::PerformerInterface> p (engine->createPerformer());
        int eventsSeen = 0;

        // The count is taken after the performer is made, so its construction allocations are not
        // counted.
        const auto before = vesper::test::getAllocationCount();

        for (int block = 0; block < 20; ++block)
        {
            const float mix = 0.5f, level = 0.8f;
            p->setBlockSize (512);
            p->setInputFrames (1, in.data(), 512);
            p->setInputValue (2, &c.program, 0);
            // For mix and the two levels the last argument is a ramp length in frames, 64 here;
            // program, bypass and vintage take 0.
            p->setInputValue (3, &mix, 64);
            p->setInputValue (4, &level, 64);
            p->setInputValue (5, &level, 64);
            p->setInputValue (6, &c.bypass, 0);
            p->setInputValue (7, &c.vintage, 0);
            p->advance();
            p->copyOutputFrames (8, out.data(), 512);
            // The callback has no captures, so it converts to a function pointer; the counter
            // reaches it through the context pointer instead.
            p->iterateOutputEvents (9, &eventsSeen, [] (void* context, uint32_t, uint32_t, uint32_t, const void*, uint32_t)
                                    {
                                        ++*static_cast<int*> (context);
                                        return true;
                                    });
        }

        EXPECT_EQ (vesper::test::getAllocationCount() - before, 0) << "settings " << c.settings << " program " << c.program;
        EXPECT_GT (eventsSeen, 0) << "settings " << c.settings;
    }
}
