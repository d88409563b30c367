// A stand-in processor that lets the bundle, its exports and the host contract's names be
// built and tested before the real plug-in shell exists. Audio passes through unchanged.

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesper::plugin
{

class PassthroughProcessor final : public juce::AudioProcessor
{
public:
    PassthroughProcessor()
        : juce::AudioProcessor (BusesProperties()
                                  .withInput ("in", juce::AudioChannelSet::stereo(), true)
                                  .withOutput ("out", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override                 { return JucePlugin_Name; }

    void prepareToPlay (double, int) override                    {}
    void releaseResources() override                             {}

    // The layouts of the host contract: stereo to stereo, mono to stereo and mono to mono.
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto in = layout.getMainInputChannelSet(), out = layout.getMainOutputChannelSet();
        const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();

        return layout.inputBuses.size() == 1 && layout.outputBuses.size() == 1
            && ((in == stereo && out == stereo) || (in == mono && (out == stereo || out == mono)));
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer& midi) override
    {
        // Input and output share the buffer's channels, so leaving them alone is the passthrough.
        midi.clear();
    }

    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override                 { return 0.0; }
    bool acceptsMidi() const override                            { return false; }
    bool producesMidi() const override                           { return false; }

    juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
    bool hasEditor() const override                              { return false; }

    int getNumPrograms() override                                { return 1; }
    int getCurrentProgram() override                             { return 0; }
    void setCurrentProgram (int) override                        {}
    const juce::String getProgramName (int) override             { return "None"; }
    void changeProgramName (int, const juce::String&) override   {}

    void getStateInformation (juce::MemoryBlock&) override       {}
    void setStateInformation (const void*, int) override         {}

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PassthroughProcessor)
};

} // namespace vesper::plugin

/// Creates one plug-in instance for the framework's VST3 wrapper.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vesper::plugin::PassthroughProcessor();
}
