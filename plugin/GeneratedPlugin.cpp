/*
 * Builds the Tarnwell2 plug-in from files compiled into the binary. prepareEmbeddedManifest points
 * the manifest's file callbacks at the embedded file table, reloads the manifest, and carries over
 * restored parameter values. The constructor installs a generated C++ engine, sets fixed playback
 * parameters and starts from an empty state tree.
 */
#include "GeneratedPlugin.h"

#include <dsp/GeneratedCppEngine.h>

#include <sstream>

namespace vesper::plugin
{

namespace
{
    /// The manifest's four file callbacks over the embedded files.
    void installEmbeddedFileCallbacks (PatchManifest& manifest)
    {
        // Copies the embedded bytes into a binary stream; a name with no embedded file yields a
        // null reader.
        manifest.createFileReader = [] (const std::string& name) -> std::shared_ptr<std::istream>
        {
            if (auto* file = Tarnwell2::findFile (name))
                return std::make_shared<std::istringstream> (std::string (file->content), std::ios::in | std::ios::binary);

            return {};
        };

        // An embedded name serves as its own path.
        manifest.getFullPathForFile = [] (const std::string& name) { return name; };
        // Every file reports the same default time, so none ever looks modified.
        manifest.getFileModificationTime = [] (const std::string&) { return std::filesystem::file_time_type(); };
        manifest.fileExists = [] (const std::string& name) { return Tarnwell2::findFile (name) != nullptr; };
    }
}

bool prepareEmbeddedManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state)
{
    auto& manifest = loadParams.manifest;
    manifest.buildFromSource = false;
    installEmbeddedFileCallbacks (manifest);
    manifest.manifestFile = GeneratedPlugin<Tarnwell2>::manifestFileName;
    manifest.name = manifest.manifestFile;
    manifest.reload();

    // A restored value overwrites any value already held for the same endpoint; when nothing is
    // restored, the load parameters stay as they were.
    if (auto restored = readRestoredState (state))
        for (auto& [endpointID, value] : restored->parameterValues)
            loadParams.parameterValues[endpointID] = value;

    // This always returns true.
    return true;
}

GeneratedPlugin<Tarnwell2>::GeneratedPlugin (std::shared_ptr<Patch> patchToUse)
    : JUCEPluginBase<GeneratedPlugin<Tarnwell2>> (patchToUse, performer::Tarnwell2::getEndpointDescription())
{
    patch->createEngine = [] { return Engine (com::create<GeneratedCppEngine<performer::Tarnwell2>>()); };

    const Patch::PlaybackParams initial { 44100.0, 128, 2, 2 };

    // Rebuilds only when the patch's playback parameters differ from these, so a patch already set
    // this way is not rebuilt.
    if (! (patch->playbackParams == initial))
    {
        patch->playbackParams = initial;
        patch->rebuild (true);
    }

    setNewState (juce::ValueTree (ids.Vesper));
}

GeneratedPlugin<Tarnwell2>::~GeneratedPlugin() = default;

bool GeneratedPlugin<Tarnwell2>::prepareManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state)
{
    return prepareEmbeddedManifest (loadParams, state);
}

} // namespace vesper::plugin

/// Creates one plug-in instance for the framework's VST3 wrapper, which owns it.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Each instance gets its own new patch.
    return new vesper::plugin::GeneratedPlugin<Tarnwell2> (std::make_shared<vesper::Patch>());
}
