#include <benchmark/benchmark.h>
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"
#include "X11Setup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <xmmintrin.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// The cost of the built plug-in as a host pays it: the bundle loaded through the framework's
// VST3 hosting (its module loader, factory, component and processor), one second of stereo
// noise run through it in blocks of 512 frames, for one representative program of each group,
// at 48000 and 192000 Hz. Beside it, the bare engine renders the same program the way
// dsp_bench does; the difference is what the host layer (the VST3 wrapper, the patch runtime
// and the shell) adds. The counter xRealtime is seconds of audio rendered per second of CPU
// time. The bare engine runs with denormals flushed, as the plug-in renders its own blocks.
//
// createInstance times making one instance from the scanned description until it is prepared
// for playback (wall-clock time); destroyInstance times destroying one.
//
// The bundle is the one this build made; VESPER_PLUGIN_BUNDLE names another.
//
// Target: an instance is created in under 20 ms.

namespace
{
    constexpr int blockSize = 512;

    /// One representative program of each group: reverbs, gated reverbs, reverses, flanges,
    /// choruses, delays, multi-taps.
    const std::vector<int64_t> representativePrograms { 10, 35, 40, 50, 63, 75, 93 };

    std::string getBundlePath()
    {
        if (auto* fromEnvironment = std::getenv ("VESPER_PLUGIN_BUNDLE"); fromEnvironment != nullptr && *fromEnvironment != 0)
            return fromEnvironment;

        return VESPER_BENCH_PLUGIN_BUNDLE;
    }

    /// The scanned description of the bundle's plug-in, found once.
    const juce::PluginDescription& getDescription()
    {
        static const auto description = []
        {
            juce::VST3PluginFormat format;
            juce::OwnedArray<juce::PluginDescription> found;
            format.findAllTypesForFile (found, juce::String (getBundlePath()));

            auto* first = found.getFirst();

            if (first == nullptr)
                throw std::runtime_error ("The bundle holds no VST3 plug-in");

            return juce::PluginDescription (*first);
        }();

        return description;
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate)
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (getDescription(), sampleRate, blockSize, error);

        if (instance == nullptr)
            throw std::runtime_error ("The plug-in could not be created");

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! instance->setBusesLayout (stereo))
            throw std::runtime_error ("The plug-in refuses stereo input and output");

        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);
        return instance;
    }

    juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (256) == name)
                return *parameter;

        throw std::runtime_error ("Unknown parameter");
    }

    std::vector<float> makeNoise (size_t count, uint32_t seed)
    {
        std::vector<float> samples (count);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

        for (auto& s : samples)
            s = noise (rng);

        return samples;
    }

    void setRealtimeCounter (benchmark::State& state)
    {
        state.counters["xRealtime"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    }

    //==============================================================================
    void pluginProcessBlock (benchmark::State& state)
    {
        const auto program = static_cast<int> (state.range (0));
        const auto sampleRate = static_cast<double> (state.range (1));
        const auto numFrames = static_cast<int> (state.range (1));

        auto instance = createInstance (sampleRate);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> buffer (2, blockSize);

        // The settings arrive with the first block, as a host's changes do; one untimed second
        // lets the program change settle.
        findParameter (*instance, "Program").setValueNotifyingHost (static_cast<float> (program) / 99.0f);
        findParameter (*instance, "Mix").setValueNotifyingHost (0.5f);

        const auto left = makeNoise (static_cast<size_t> (numFrames), static_cast<uint32_t> (program) + 1);
        const auto right = makeNoise (static_cast<size_t> (numFrames), static_cast<uint32_t> (program) + 101);

        auto renderOneSecond = [&]
        {
            for (int start = 0; start < numFrames; start += blockSize)
            {
                const auto n = std::min (blockSize, numFrames - start);
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
                block.copyFrom (0, 0, left.data() + start, n);
                block.copyFrom (1, 0, right.data() + start, n);
                midi.clear();
                instance->processBlock (block, midi);
            }
        };

        renderOneSecond();

        if (static_cast<int> (std::lround (findParameter (*instance, "Program").getValue() * 99.0f)) != program)
            state.SkipWithError ("The program did not change");

        for (auto _ : state)
        {
            renderOneSecond();
            benchmark::DoNotOptimize (buffer.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        setRealtimeCounter (state);
        instance->releaseResources();
    }

    /// The bare engine on the same material, driven as dsp_bench drives it.
    void bareEngine (benchmark::State& state)
    {
        using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;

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
        const auto left = makeNoise (numFrames, static_cast<uint32_t> (program) + 1);
        const auto right = makeNoise (numFrames, static_cast<uint32_t> (program) + 101);
        std::vector<float> input (2 * numFrames), output (2 * blockSize);

        for (uint32_t i = 0; i < numFrames; ++i)
        {
            input[2 * i] = left[i];
            input[2 * i + 1] = right[i];
        }

        auto ignoreEvent = [] (void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return true; };

        const auto previousMode = _mm_getcsr();
        _mm_setcsr (previousMode | 0x8040);   // FTZ | DAZ

        for (auto _ : state)
        {
            for (uint32_t start = 0; start < numFrames; start += blockSize)
            {
                const auto n = std::min (static_cast<uint32_t> (blockSize), numFrames - start);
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
        setRealtimeCounter (state);
    }

    /// Wall-clock time from asking for an instance to having it prepared for playback; its
    /// destruction is timed apart (destroyInstance).
    void createInstanceTime (benchmark::State& state)
    {
        getDescription();

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            auto instance = createInstance (48000.0);
            const auto created = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (instance.get());
            instance->releaseResources();
            instance.reset();

            state.SetIterationTime (std::chrono::duration<double> (created - start).count());
        }
    }

    void destroyInstanceTime (benchmark::State& state)
    {
        getDescription();

        for (auto _ : state)
        {
            auto instance = createInstance (48000.0);
            instance->releaseResources();

            const auto start = std::chrono::steady_clock::now();
            instance.reset();
            const auto destroyed = std::chrono::steady_clock::now();

            state.SetIterationTime (std::chrono::duration<double> (destroyed - start).count());
        }
    }
}

BENCHMARK (pluginProcessBlock)
    ->ArgNames ({ "program", "fs" })
    ->ArgsProduct ({ representativePrograms, { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (bareEngine)
    ->ArgNames ({ "program", "fs" })
    ->ArgsProduct ({ representativePrograms, { 48000, 192000 } })
    ->Unit (benchmark::kMillisecond);

BENCHMARK (createInstanceTime)
    ->Name ("createInstance")
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

BENCHMARK (destroyInstanceTime)
    ->Name ("destroyInstance")
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        vesper::host::prepareX11();

    juce::ScopedJuceInitialiser_GUI juceSystem;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    try
    {
        std::cout << "bundle: " << getBundlePath() << std::endl;
        getDescription();
        benchmark::RunSpecifiedBenchmarks();
    }
    catch (const std::exception& e)
    {
        std::cerr << "plugin_bench: " << e.what() << "\n";
        return 1;
    }

    benchmark::Shutdown();
    return 0;
}
