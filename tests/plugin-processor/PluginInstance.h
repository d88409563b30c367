#pragma once

// An instance of the real plug-in, made by its own factory as the VST3 wrapper makes it, with
// what tests that play it as a host does need: its host parameters, and blocks of a tone, then
// silence, rendered through it.

#include "plugin/JUCEPluginBase.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/// The plug-in's own factory, as the VST3 wrapper calls it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace vesper::test
{

constexpr double hostRate = 48000.0;
constexpr int hostBlockSize = 256;

/// A parameter's value in the patch's own range, by endpoint ID, as a chunk holds it.
using ParameterValues = std::vector<std::pair<std::string, double>>;

/// The plug-in of the embedded patch, with its processor core.
struct Instance
{
    Instance()  : processor (createPluginFilter()), core (dynamic_cast<plugin::PluginCore*> (processor.get()))
    {
        if (core == nullptr)
            throw std::runtime_error ("The plug-in's processor is no PluginCore");
    }

    /// Sets up processing as the VST3 wrapper does when a host activates the plug-in.
    void prepareAsHost (double rate, int blockSize)
    {
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);
    }

    /// Returns the host parameter of an endpoint.
    plugin::HostParameter& parameter (const std::string& endpointID) const
    {
        for (auto* p : core->parameters)
            if (p->paramID == juce::String (endpointID))
                return *p;

        throw std::runtime_error ("Unknown parameter " + endpointID);
    }

    /// Returns the normalised value of a value in the parameter's own range, snapped to its
    /// steps as the parameter keeps it (a mix of 0.875 is kept as 0.88).
    float normalised (const plugin::HostParameter& p, double plainValue) const
    {
        std::scoped_lock lock (core->patch->getLifeCycleLock());
        const auto& properties = p.getPatchParam()->properties;
        return plugin::HostParameter::normalise (properties, properties.snapAndConstrainValue (static_cast<float> (plainValue)));
    }

    /// What every host parameter is after a restore of these values: each value of the
    /// chunk, and the default for a parameter the chunk lacks; normalised, in host order.
    std::vector<float> expectedAfterRestore (const ParameterValues& chunkValues) const
    {
        std::vector<float> expected;

        for (auto* p : core->parameters)
        {
            std::optional<double> inChunk;

            for (auto& [endpointID, v] : chunkValues)
                if (p->paramID == juce::String (endpointID))
                    inChunk = v;

            expected.push_back (inChunk ? normalised (*p, *inChunk) : p->getDefaultValue());
        }

        return expected;
    }

    /// Sets values as host automation does, each host parameter's setValue on this thread.
    void automate (const ParameterValues& values)
    {
        for (auto& [endpointID, v] : values)
        {
            auto& p = parameter (endpointID);
            p.setValue (normalised (p, v));
        }
    }

    std::unique_ptr<juce::AudioProcessor> processor;
    plugin::PluginCore* core;
};

/// Runs one block of the host's input through an instance and returns its stereo output,
/// the channels one after the other: a tone for the first blocks, then silence.
inline std::vector<float> renderBlock (juce::AudioProcessor& processor, int blockIndex, int toneBlocks)
{
    juce::AudioBuffer<float> buffer (2, hostBlockSize);
    juce::MidiBuffer midi;

    for (int i = 0; i < hostBlockSize; ++i)
    {
        const auto frame = blockIndex * hostBlockSize + i;
        const auto sample = blockIndex < toneBlocks ? 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * static_cast<float> (frame) / static_cast<float> (hostRate))
                                                    : 0.0f;
        buffer.setSample (0, i, sample);
        buffer.setSample (1, i, 0.5f * sample);
    }

    processor.processBlock (buffer, midi);

    std::vector<float> output (buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlockSize);
    output.insert (output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + hostBlockSize);
    return output;
}

/// Returns where two outputs first differ, or nothing when they are equal.
inline std::optional<size_t> findFirstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return i;

    return a.size() == b.size() ? std::nullopt : std::optional<size_t> (std::min (a.size(), b.size()));
}

/// Returns the largest magnitude among the samples.
inline float peak (const std::vector<float>& samples)
{
    float p = 0;

    for (auto s : samples)
        p = std::max (p, std::abs (s));

    return p;
}

} // namespace vesper::test
