#include <benchmark/benchmark.h>
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include "patch/Patch.h"
#include "patch/PatchParameter.h"
#include "patch/PatchRenderer.h"
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <xmmintrin.h>

// What the patch runtime adds to one block: the same block of stereo noise through
// vesper::Patch::process (the plug-in's audio entry, with the patch loaded as the plug-in
// loads it) and through the bare performer, driven directly with interleaved frames.
// Both render in place, each block's output becoming the next block's input, and the bare
// performer gets the parameters' initial values that the patch gives its own, so that both
// do the same work on the same kind of signal.
//
// Arguments: the program (set before timing) and the block size. Both run at 44100 Hz with
// denormals flushed to zero, as the host shell renders.
//
// Targets: the runtime adds at most 5 % at 512 frames and 15 % at 32 frames.

namespace
{
    using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;
    constexpr double sampleRate = 44100;

    std::vector<float> makeNoise (size_t count)
    {
        std::vector<float> samples (count);
        std::mt19937 rng (1);
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        for (auto& s : samples)
            s = noise (rng);

        return samples;
    }

    struct FlushDenormals
    {
        FlushDenormals() : previous (_mm_getcsr())      { _mm_setcsr (previous | 0x8040); }
        ~FlushDenormals()                                { _mm_setcsr (previous); }
        unsigned int previous;
    };

    void patchProcess (benchmark::State& state)
    {
        const auto program = static_cast<float> (state.range (0));
        const auto blockSize = static_cast<uint32_t> (state.range (1));

        auto manifestText = std::make_shared<std::string> (R"({"VesperVersion": 1, "ID": "dev.bench.unit", "version": "1.0", "name": "Unit"})");

        vesper::Patch patch;
        patch.createEngine = [] { return vesper::Engine (vesper::com::Ptr<vesper::EngineInterface> (vesper::com::create<Engine>())); };
        patch.playbackParams = { sampleRate, blockSize, 2, 2 };

        vesper::Patch::LoadParams params;
        params.manifest.manifestFile = "unit.vesperpatch";
        params.manifest.fileExists = [] (const std::string& name) { return name == "unit.vesperpatch"; };
        params.manifest.createFileReader = [manifestText] (const std::string& name) -> std::shared_ptr<std::istream>
        {
            if (name != "unit.vesperpatch")
                return {};

            return std::make_shared<std::istringstream> (*manifestText);
        };

        params.manifest.reload();

        if (! patch.loadPatch (params, true))
        {
            state.SkipWithError ("the patch did not load");
            return;
        }

        patch.renderer->parameterMap.at ("program")->setValue (program, true, 0);

        auto left = makeNoise (blockSize), right = makeNoise (blockSize);
        float* channels[] = { left.data(), right.data() };
        const std::function<void (uint32_t, const uint8_t*, uint32_t)> noMIDIOutput;
        FlushDenormals flush;

        for (auto _ : state)
        {
            patch.process (channels, blockSize, noMIDIOutput);
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSize);
    }

    void barePerformer (benchmark::State& state)
    {
        const auto program = static_cast<int32_t> (state.range (0));
        const auto blockSize = static_cast<uint32_t> (state.range (1));

        auto engine = vesper::com::create<Engine>();
        engine->setBuildSettings ("{\"frequency\": 44100}");
        vesper::com::Ptr<vesper::PerformerInterface> performer (engine->createPerformer());
        // The initial values of the unit's parameters, as the patch sets them.
        const float mix = 0.25f, inputLevel = 0.5f, outputLevel = 1.0f;
        const uint8_t bypass = 0, vintageMode = 1;
        performer->setInputValue (performer::Tarnwell2::programHandle, &program, 0);
        performer->setInputValue (performer::Tarnwell2::mixHandle, &mix, 0);
        performer->setInputValue (performer::Tarnwell2::inputLevelHandle, &inputLevel, 0);
        performer->setInputValue (performer::Tarnwell2::outputLevelHandle, &outputLevel, 0);
        performer->setInputValue (performer::Tarnwell2::bypassHandle, &bypass, 0);
        performer->setInputValue (performer::Tarnwell2::vintageModeHandle, &vintageMode, 0);

        auto frames = makeNoise (2 * size_t (blockSize));
        auto ignoreEvent = [] (void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return true; };
        FlushDenormals flush;

        for (auto _ : state)
        {
            performer->setBlockSize (blockSize);
            performer->setInputFrames (performer::Tarnwell2::audioInHandle, frames.data(), blockSize);
            performer->advance();
            performer->copyOutputFrames (performer::Tarnwell2::audioOutHandle, frames.data(), blockSize);
            performer->iterateOutputEvents (performer::Tarnwell2::levelOutHandle, nullptr, ignoreEvent);
            benchmark::DoNotOptimize (frames.data());
            benchmark::ClobberMemory();
        }

        state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * blockSize);
    }
}

BENCHMARK (patchProcess)->ArgNames ({ "program", "frames" })->ArgsProduct ({ { 0, 29 }, { 32, 512 } });
BENCHMARK (barePerformer)->ArgNames ({ "program", "frames" })->ArgsProduct ({ { 0, 29 }, { 32, 512 } });

BENCHMARK_MAIN();
