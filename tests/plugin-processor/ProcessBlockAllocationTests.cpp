// The processor's audio path allocates nothing: processBlock on every accepted layout, at
// block sizes from 1 to 4096 frames, with host parameter changes applied with each block,
// with the unit's own bypass and with the wrapper's bypass (processBlockBypassed).

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Every allocation in this test program is counted, the plug-in's included.
#include "common/AllocationCounterDefinitions.h"

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet input, output;
    };

    juce::AudioProcessorParameter& findParameter (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256) == name)
                return *parameter;

        throw std::runtime_error ("Unknown parameter");
    }

    /// Fills a block with a tone that changes from block to block.
    void fillBlock (juce::AudioBuffer<float>& buffer, int numChannels, int numFrames, int64_t position)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            for (int i = 0; i < numFrames; ++i)
                samples[i] = 0.5f * static_cast<float> (std::sin (0.013 * static_cast<double> (position + i) * (channel + 1)));
        }
    }
}

TEST (ProcessBlockAllocations, NoneOnAnyLayoutBlockSizeParameterChangeOrBypass)
{
    juce::ScopedJuceInitialiser_GUI juceSystem;

    const LayoutCase layouts[] =
    {
        { "stereo-stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
        { "mono-stereo",   juce::AudioChannelSet::mono(),   juce::AudioChannelSet::stereo() },
        { "mono-mono",     juce::AudioChannelSet::mono(),   juce::AudioChannelSet::mono() },
    };

    const int blockSizes[] = { 1, 2, 3, 17, 64, 127, 128, 441, 512, 1000, 2048, 4095, 4096 };
    constexpr int maximumBlockSize = 4096;
    constexpr double sampleRate = 48000.0;

    for (auto& layoutCase : layouts)
    {
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        ASSERT_NE (processor, nullptr);

        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (layoutCase.input);
        layout.outputBuses.add (layoutCase.output);
        ASSERT_TRUE (processor->setBusesLayout (layout)) << layoutCase.name;

        processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        processor->prepareToPlay (sampleRate, maximumBlockSize);

        auto& program = findParameter (*processor, "Program");
        auto& mix = findParameter (*processor, "Mix");
        auto& inputLevel = findParameter (*processor, "Input Level");
        auto& outputLevel = findParameter (*processor, "Output Level");
        auto& bypass = findParameter (*processor, "Bypass");
        auto& vintage = findParameter (*processor, "Vintage");

        const int numChannels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> storage (numChannels, maximumBlockSize);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        int64_t position = 0;
        int blockNumber = 0;
        double outputEnergy = 0;

        // The ways a block can be run: plain, with the unit's bypass on, and through the
        // wrapper's bypass.
        enum class Run { plain, unitBypass, wrapperBypass };

        for (auto run : { Run::plain, Run::unitBypass, Run::wrapperBypass })
        {
            for (auto blockSize : blockSizes)
            {
                for (int repeat = 0; repeat < 3; ++repeat, ++blockNumber)
                {
                    fillBlock (storage, numChannels, blockSize, position);
                    juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, blockSize);

                    const auto before = vesper::test::getAllocationCountOfThisThread();

                    // The changes a host's automation brings with this block, applied on the
                    // audio thread as the wrapper applies them.
                    const auto step = static_cast<float> (blockNumber % 10) / 10.0f;
                    program.setValueNotifyingHost (static_cast<float> ((blockNumber * 7) % 100) / 99.0f);
                    mix.setValueNotifyingHost (step);
                    inputLevel.setValueNotifyingHost (1.0f - step);
                    outputLevel.setValueNotifyingHost (0.25f + 0.5f * step);
                    vintage.setValueNotifyingHost (blockNumber % 2 == 0 ? 1.0f : 0.0f);
                    bypass.setValueNotifyingHost (run == Run::unitBypass ? 1.0f : 0.0f);

                    if (run == Run::wrapperBypass)
                        processor->processBlockBypassed (block, midi);
                    else
                        processor->processBlock (block, midi);

                    const auto allocations = vesper::test::getAllocationCountOfThisThread() - before;

                    ASSERT_EQ (allocations, 0) << layoutCase.name << ", block of " << blockSize << " frames, run "
                                               << static_cast<int> (run) << ", repeat " << repeat;

                    for (int channel = 0; channel < processor->getTotalNumOutputChannels(); ++channel)
                        for (int i = 0; i < blockSize; ++i)
                        {
                            ASSERT_TRUE (std::isfinite (block.getSample (channel, i))) << layoutCase.name;
                            outputEnergy += static_cast<double> (std::abs (block.getSample (channel, i)));
                        }

                    position += blockSize;
                }
            }
        }

        // The blocks really ran through the unit rather than being cleared.
        EXPECT_GT (outputEnergy, 1.0) << layoutCase.name;
        processor->releaseResources();
    }
}
