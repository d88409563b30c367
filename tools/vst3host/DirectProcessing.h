#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vesper::host
{

/// A parameter change at a frame inside a block, as a DAW sends automation.
struct ParameterPoint
{
    uint32_t parameterID = 0;   // the VST3 parameter ID
    int32_t offset = 0;         // the frame within the block
    double value = 0;           // normalised, 0..1
};

/// Calls a loaded VST3 plug-in's audio processor directly, with its own process data, so
/// that parameter changes reach the plug-in as points at sample offsets inside a block (the
/// framework's hosting sends every change at offset 0). The instance must be prepared for
/// playback; its bus layout decides how many channels each bus takes.
class DirectProcessor
{
public:
    /// Throws when the instance is not a VST3 plug-in with an audio processor.
    explicit DirectProcessor (juce::AudioPluginInstance& instance);
    ~DirectProcessor();

    /// Processes one block: one pointer per input channel and per output channel of all
    /// buses in order (a disabled bus takes none), the parameter points of this block sorted
    /// by offset, and the position of the block in the run. Returns false when the plug-in
    /// reports a failure.
    bool process (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, int numFrames,
                  const std::vector<ParameterPoint>& points, int64_t positionInFrames);

private:
    struct Implementation;
    juce::AudioPluginInstance& instance;
    std::unique_ptr<Implementation> implementation;
};

/// Offers the plug-in's audio processor these bus arrangements directly
/// (IAudioProcessor::setBusArrangements, an empty arrangement for a disabled bus) and returns
/// whether it takes them; it then gets back the arrangements it had. The framework's hosting,
/// like many hosts, deactivates a disabled bus and sends that bus's last layout instead, which
/// the processor need not agree to: only this call asks the processor itself about an empty
/// bus. The instance must not be prepared for playback.
bool offerBusArrangements (juce::AudioPluginInstance& instance, const juce::AudioProcessor::BusesLayout& layout);

/// Reads the plug-in's own state chunk, as a DAW stores it for the audio component
/// (IComponent::getState), rather than the framework's hosting format around it.
juce::MemoryBlock readComponentState (juce::AudioPluginInstance& instance);

/// Hands a chunk to the plug-in's audio component directly (IComponent::setState), on the
/// calling thread, as a host that restores on a thread of its own does: the framework's hosting
/// is bypassed, with its message-manager lock and its refreshing of the parameters it caches.
void writeComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk);

} // namespace vesper::host
