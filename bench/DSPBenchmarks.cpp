#include <benchmark/benchmark.h>
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include <random>
#include <xmmintrin.h>
#include <string>
#include <vector>

// The cost of rendering one second of stereo noise through a performer, driven the way the
// runtime drives it: blocks of 512 frames, values set through setInputValue. The counter
// xRealtime is seconds of audio rendered per second of CPU time.
//
// The host shell renders with denormals flushed to zero (flush-to-zero and
// denormals-are-zero), so the benchmark does too: otherwise decaying filter tails would be
// timed in the processor's slow denormal path, which never runs in the plug-in.
//
// Targets: at least 500x real time at 48000 Hz and 200x at 192000 Hz for every program.

namespace
{
    using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;
    constexpr uint32_t blockSize = 512;

    void renderOneSecond (benchmark::State& state)
    {
        const auto program = static_cast<int32_t> (state.range (0));
        const auto frequency = static_cast<int> (state.range (1));

        auto engine = vesper::com::create<Engine>();
        engine->setBuildSettings (("{\"frequency\": " + std::to_string (frequency) + "}").c_str());
        vesper::com::Ptr<vesper::PerformerInterface> performer (engine->createPerformer());

        const float mix = 0.5f, inputLevel = 0.5f, outputLevel = 1.0f;
        const uint8_t bypass = 0, vintage = 1;
        performer->setInputValue (performer::Tarnwell2::programHandle, &program, 0);
        performer->setInputValue (performer::Tarnwell2::mixHandle, &mix, 0);
        performer->setInputValue (performer::Tarnwell2::inputLevelHandle, &inputLevel, 0);
        performer->setInputValue (performer::Tarnwell2::outputLevelHandle, &outputLevel, 0);
        performer->setInputValue (performer::Tarnwell2::bypassHandle, &bypass, 0);
        performer->setInputValue (performer::Tarnwell2::vintageModeHandle, &vintage, 0);

        const auto numFrames = static_cast<uint32_t> (frequency);
        std::vector<float> input (2 * numFrames), output (2 * blockSize);
        std::mt19937 rng (static_cast<uint32_t> (program) + 1);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto& x : input)
            x = noise (rng);

        auto ignoreEvent = [] (void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return true; };

        const auto previousMode = _mm_getcsr();
        _mm_setcsr (previousMode | 0x8040);   // FTZ | DAZ

        for (auto _ : state)
        {
            for (uint32_t start = 0; start < numFrames; start += blockSize)
            {
                const auto n = std::min (blockSize, numFrames - start);
                performer->setBlockSize (n);
                performer->setInputFrames (performer::Tarnwell2::audioInHandle, input.data() + 2 * start, n);
                performer->advance();
                performer->copyOutputFrames (performer::Tarnwell2::audioOutHandle, output.data(), n);
                performer->iterateOutputEvents (performer::Tarnwell2::levelOutHandle, nullptr, ignoreEvent);
            }

            benchmark::DoNotOptimize (output.data());
            benchmark::ClobberMemory();
        }

        _mm_setcsr (previousMode);

        state.counters["xRealtime"] = benchmark::Counter (static_cast<double> (state.iterations()),
                                                          benchmark::Counter::kIsRate);
    }
}

BENCHMARK (renderOneSecond)
    ->ArgNames ({ "program", "fs" })
    ->ArgsProduct ({ benchmark::CreateDenseRange (0, 99, 1), { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
