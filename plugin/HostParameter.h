#pragma once

#include <patch/PatchParameter.h>
#include <vesper/threading.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace vesper::plugin
{

/// One host parameter bound to one patch parameter. The host sees values normalised to
/// 0..1; the patch parameter keeps them in its own range. Changes flow both ways: host edits
/// go to the patch parameter, and every change of the patch parameter is reported to the host.
///
/// The host calls from any thread, the audio thread included, while a load on another thread
/// may rebind the parameter: each call reaches the bound patch parameter through a pointer
/// inside a reader gate, and a rebinding waits for the calls in progress before it lets the
/// old patch parameter go, so none is ever released by a host call.
///
/// A host may hand over any float. Outside 0..1 a value stands for the nearer end of the
/// range; +infinity is the top, -infinity the bottom, and NaN stands for the default value,
/// in setValue and getText alike, so that no host value is ever undefined.
class HostParameter  : public juce::AudioProcessorParameterWithID
{
public:
    /// Makes an unbound parameter with the endpoint ID and name of the patch parameter it
    /// stands for. The framework's VST3 wrapper takes the host's parameter ID from the
    /// endpoint ID (its string hash, top bit cleared).
    HostParameter (const std::string& endpointID, const std::string& name);
    /// Detaches from the bound patch parameter.
    ~HostParameter() override;

    /// Binds another patch parameter, on the thread that installed its renderer (which holds
    /// the patch's life-cycle lock); true when the binding changed.
    bool setPatchParam (std::shared_ptr<PatchParameter> newParam);
    /// Makes the bound patch parameter's callbacks do nothing; the binding stays. Called with
    /// the patch's life-cycle lock held, or once nothing else calls the parameter.
    void detach();
    /// Returns the bound patch parameter, or none; the caller holds the patch's life-cycle lock.
    std::shared_ptr<PatchParameter> getPatchParam() const       { return patchParam; }

    /// Called with every change of the bound patch parameter, with that parameter and its new
    /// value; any thread, the audio thread included.
    std::function<void (const PatchParameter&, float)> onChange;

    //==============================================================================
    /// Returns the current value normalised to 0..1.
    float getValue() const override;
    /// Sets the patch parameter from a normalised value: NaN sets the default, infinities and
    /// values outside 0..1 the nearer end of the range. Any thread, the audio thread included,
    /// and it never waits (a value that cannot be queued at once goes with the next block),
    /// whether or not processing runs. The framework tells the listeners of a host's value:
    /// this call does not tell them again.
    void setValue (float newValue) override;
    /// Returns the default value normalised to 0..1.
    float getDefaultValue() const override;
    /// Returns the name, cut to at most maximumStringLength bytes.
    juce::String getName (int maximumStringLength) const override;
    /// Returns the unit.
    juce::String getLabel() const override;
    /// Returns the number of positions the host may offer.
    int getNumSteps() const override;
    /// Whether the parameter has discrete positions.
    bool isDiscrete() const override;
    /// Whether the parameter is an on/off switch.
    bool isBoolean() const override;
    /// Returns the text of a normalised value, read as setValue reads it (NaN: the default's text).
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    /// Returns the normalised value of a text: an option text or a leading number, clamped to
    /// 0..1. A text that gives no finite number of a float's range ("nan", "inf", "1e39",
    /// "loud") gives the default.
    float getValueForText (const juce::String& text) const override;
    /// Whether the host may automate the parameter.
    bool isAutomatable() const override;
    /// Whether the parameter is hidden from generic views.
    bool isMetaParameter() const override;
    /// Returns the framework's generic category.
    Category getCategory() const override;
    /// Returns the option texts, if any.
    juce::StringArray getAllValueStrings() const override;
    /// Returns the endpoint ID.
    juce::String getParameterID() const override;

    /// Returns the text of a value in the parameter's own range, by its properties: an option
    /// text, a value formatted by a single option text, or the shortest number text.
    static std::string getTextForValue (const PatchParameterProperties& properties, float value);

    /// Returns a value normalised to 0..1 in the range of a parameter (0 for NaN).
    static float normalise (const PatchParameterProperties& properties, float value) noexcept;

    /// Returns the value in a parameter's range that a host's normalised value stands for:
    /// NaN the default, infinities the ends (other values outside 0..1 are left for snapping
    /// to clamp).
    static float denormalise (const PatchParameterProperties& properties, float normalisedValue) noexcept;

private:
    std::shared_ptr<PatchParameter> patchParam;
    std::atomic<PatchParameter*> bound { nullptr };
    threading::ReaderGate gate;

    // The bound patch parameter for the length of one host call.
    struct Binding
    {
        explicit Binding (const HostParameter& owner) noexcept
            : reader (owner.gate), parameter (owner.bound.load (std::memory_order_seq_cst)) {}

        PatchParameter* operator->() const noexcept     { return parameter; }
        explicit operator bool() const noexcept         { return parameter != nullptr; }

        threading::ReaderGate::ScopedReader reader;
        PatchParameter* parameter;
    };
};

/// Builds the host's parameter tree: a root without name, and nested groups for group paths
/// written with "/", each named by its last segment and identified by "/" and its full path.
class ParameterTreeBuilder
{
public:
    /// Adds a parameter to the group at a path (the root for an empty path), creating groups as needed.
    void add (std::unique_ptr<juce::AudioProcessorParameter> parameter, const std::string& groupPath);

    /// Hands over the finished tree.
    juce::AudioProcessorParameterGroup release()    { return std::move (root); }

private:
    juce::AudioProcessorParameterGroup root { "", "", "" };
    std::map<std::string, juce::AudioProcessorParameterGroup*> groups;

    juce::AudioProcessorParameterGroup& getOrCreateGroup (juce::AudioProcessorParameterGroup& parent,
                                                          const std::string& prefix, const std::string& path);
};

} // namespace vesper::plugin
