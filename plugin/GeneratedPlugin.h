#pragma once

#include "JUCEPluginBase.h"

#include <Tarnwell2.h>
#include <dsp/Tarnwell2.h>

namespace vesper::plugin
{

/// Prepares load parameters over the embedded files: the manifest read through them, and
/// the parameter values of a state tree. Throws what a manifest reload throws.
bool prepareEmbeddedManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state);

/// The plug-in of the embedded patch, with the unit's compiled engine.
template <>
class GeneratedPlugin<Tarnwell2>  : public JUCEPluginBase<GeneratedPlugin<Tarnwell2>>
{
public:
    /// The manifest's name among the embedded files.
    static constexpr const char* manifestFileName = "Tarnwell2.vesperpatch";

    /// Makes the processor around a patch and loads the embedded patch into it synchronously.
    explicit GeneratedPlugin (std::shared_ptr<Patch> patchToUse);
    ~GeneratedPlugin() override;

    /// Points the manifest at the embedded files and reads the state's parameter values.
    bool prepareManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state) override;
};

} // namespace vesper::plugin
