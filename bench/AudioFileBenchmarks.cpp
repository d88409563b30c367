// Reading the audio files a patch names: resampling one channel at the ratios a patch may ask
// for, and a whole file that once took six minutes of CPU (eight channels of silence at
// 384 kHz, 4.8 million frames, 41 KB of FLAC, one channel kept and shrunk to 8 kHz). The
// resampler works its kernel out once per phase and only the low-passed samples its output
// reaches, so its time follows the output's length, not the input's times the ratio.
//
// Targets: every resampling case within 1 s (about what maxResamplingCost allows); the
// whole eight-channel file within 2 s, and within 3 s on a machine half as fast.
#include <benchmark/benchmark.h>

#include "patch/AudioFileResources.h"
#include <vesper/json.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    std::vector<float> makeSignal (size_t length)
    {
        std::vector<float> samples (length);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);

        for (size_t i = 0; i < length; ++i)
            samples[i] = 0.5f * std::sin (0.01f * static_cast<float> (i)) + noise (random);

        return samples;
    }

    /// Arguments: the input's length and the output's.
    void resampleOneChannel (benchmark::State& state)
    {
        const auto length = static_cast<size_t> (state.range (0));
        const auto newLength = static_cast<size_t> (state.range (1));
        const auto signal = makeSignal (length);

        for (auto _ : state)
            benchmark::DoNotOptimize (vesper::resampleChannel (signal, newLength));

        state.counters["multiplyAdds"] = static_cast<double> (vesper::getResamplingCost (length, newLength));
    }

    /// A folder of its own, with the eight-channel file in it, removed at exit.
    struct AudioFolder
    {
        AudioFolder()
        {
            path = fs::temp_directory_path() / ("vesper-audio-bench-" + std::to_string (std::random_device()()));
            fs::create_directories (path);

            SF_INFO info {};
            info.samplerate = 384000;
            info.channels = 8;
            info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
            auto* file = sf_open ((path / "eight-channels.flac").c_str(), SFM_WRITE, &info);

            if (file == nullptr)
                throw std::runtime_error ("cannot write the test file");

            std::vector<float> silence (65536 * 8, 0.0f);

            for (sf_count_t done = 0; done < 4'800'000; done += 65536)
                sf_writef_float (file, silence.data(), std::min<sf_count_t> (65536, 4'800'000 - done));

            sf_close (file);
            manifest.createFileReaderFunctions (path);
        }

        ~AudioFolder()
        {
            std::error_code error;
            fs::remove_all (path, error);
        }

        fs::path path;
        vesper::PatchManifest manifest;
    };

    void readEightChannelFileKeepingOneAt8kHz (benchmark::State& state)
    {
        static AudioFolder folder;
        const auto annotation = vesper::json::parse (R"({"resample": 8000, "sourceChannel": 7})");

        for (auto _ : state)
        {
            auto audio = vesper::readManifestResourceAsAudioData (folder.manifest, "eight-channels.flac", annotation);

            if (audio.isVoid())
                state.SkipWithError ("the file was not read");

            benchmark::DoNotOptimize (audio);
        }
    }
}

BENCHMARK (resampleOneChannel)
    ->Args ({ 4'800'000, 100'000 })     // 384 kHz to 8 kHz
    ->Args ({ 4'800'000, 228'572 })     // a twenty-first: the most low-passed samples per output
    ->Args ({ 4'800'000, 75'000 })      // the smallest ratio
    ->Args ({ 480'000, 441'000 })       // ten seconds from 48 kHz to 44.1 kHz
    ->Args ({ 75'000, 4'800'000 })      // the largest ratio
    ->Unit (benchmark::kMillisecond);

BENCHMARK (readEightChannelFileKeepingOneAt8kHz)->Unit (benchmark::kMillisecond)->Iterations (3);

BENCHMARK_MAIN();
