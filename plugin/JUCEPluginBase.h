#pragma once

#include "HostParameter.h"
#include "MonoDownmix.h"
#include "PluginState.h"

#include <patch/Patch.h>
#include <patch/PatchParameter.h>
#include <patch/PatchRenderer.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Steinberg::Vst
{
    class IComponentHandler;
}

namespace vesper::plugin
{

class SampleAccurateProcessor;

/// Posts a call to the framework's message thread; any thread. The message loop is the host's:
/// what the call throws is written to the standard error stream and goes no further.
void callOnMessageThread (std::function<void()> call);

/// Makes a call on the framework's message thread, inside the host's event loop: what it
/// throws is reported on the standard error stream, after the plug-in's name (a report that
/// repeats is counted rather than written again), and goes no further. Every call that the
/// plug-in has the message thread make, posted or a timer's tick, runs through this.
void runInsideHostsLoop (const std::function<void()>& call) noexcept;

/// Installs the runtime's main-thread message loop on the framework's message thread while
/// at least one plug-in instance exists in the process.
class ScopedMessageLoop
{
public:
    /// Installs the loop for the first instance; message thread.
    ScopedMessageLoop();
    /// Removes it when the last instance goes; from then on nothing more is posted to the
    /// framework, which the wrapper may then shut down.
    ~ScopedMessageLoop();

    ScopedMessageLoop (const ScopedMessageLoop&) = delete;
    ScopedMessageLoop& operator= (const ScopedMessageLoop&) = delete;
};

/*
    The part of the plug-in processor that does not depend on the particular patch: it owns
    the instance's patch, installs its callbacks, adapts host blocks, buses and parameters to
    it, and saves and restores its state. The concrete plug-in supplies the engine and the
    manifest through prepareManifest.

    Threads. A host calls from its own threads, none of which need be the plug-in's message
    thread (the framework's Linux VST3 wrapper runs that on a thread of its own until a host
    attaches its run loop): construction, prepareToPlay, applyBusLayouts, state saves and
    restores and destruction may come from any of them, processBlock from the audio thread
    with the framework's callback lock held (a host's automated values arrive there too,
    before the block, and never wait: see PatchParameter::setValue). Every call that loads or
    reads what a load replaces holds the patch's life-cycle lock (see Patch), so a restore is
    applied whole on the calling thread before setStateInformation returns, and patch changes
    are handled on the thread that made them. A load stops processing (suspendProcessing) only
    while it exchanges the renderer and rebinds the host parameters; a restore that keeps the
    patch does not stop it at all. Only what an open editor must show is posted to the message
    thread; the status text and the saved editor size, which the editor reads there, are
    guarded by a lock of their own. No call from a host lets an exception out.

    Tail. The tail that the host is given is that of the first patch parameter with a tail
    list, at its current value, kept in an atomic that any thread may read. A change of that
    parameter updates it on the changing thread, the audio thread included, and leaves the
    telling of the host to the message thread: a load posts a call there, any other change
    (which may come from the audio thread, where nothing may be posted) raises a flag that the
    end of the patch's next client event queue dispatch turns into such a call. The call asks
    the host to read the latency and tail again (restartComponent with kLatencyChanged).
*/
class PluginCore  : public juce::AudioPluginInstance,
                    public juce::VST3ClientExtensions
{
public:
    using Parameter = HostParameter;
    class Editor;

    /// Makes the processor around a patch, with buses for the patch's endpoint description.
    PluginCore (std::shared_ptr<Patch> patchToUse, std::string_view endpointDescription);
    /// Unloads the patch before the framework destroys the parameters.
    ~PluginCore() override;

    /// Prepares load parameters over the plug-in's manifest, with the parameter values of a
    /// state tree; true when they are ready. May throw what a manifest reload throws.
    virtual bool prepareManifest (Patch::LoadParams& loadParams, const juce::ValueTree& state) = 0;

    /// Applies a state tree on the calling thread: its stored values, then its parameter
    /// values. While the patch it names is the one loaded, for the same playback settings, the
    /// values go to the running renderer as a host's parameter changes do, and the audio goes
    /// on; otherwise the patch is loaded anew (once), with the values as start values. A tree
    /// that cannot be read whole changes nothing, and says so in the status text and on the
    /// standard error stream; a tree applied afterwards puts the load's status back, and an
    /// open page shows its panel again. The host is not told that the state changed.
    void setNewState (const juce::ValueTree& tree);

    /// Stores a status text and its error flag and shows it on an open editor; an unchanged
    /// pair does nothing. Any thread.
    void setStatusMessage (const std::string& text, bool isError);
    /// Returns the status text and whether it is an error; any thread.
    std::pair<std::string, bool> getStatus() const;
    /// Remembers the editor's size for the state; any thread.
    void setSavedViewSize (int32_t width, int32_t height);
    /// Returns the editor size that a state restored or the editor last set; any thread.
    std::pair<int32_t, int32_t> getSavedViewSize() const;

    using BusesProperties = juce::AudioProcessor::BusesProperties;

    /// Returns the bus properties for the audio channels of the patch's endpoints.
    static BusesProperties getBusesProperties (const EndpointDetailsList& inputs, const EndpointDetailsList& outputs);

    //==============================================================================
    /// Returns the loaded patch's name.
    const juce::String getName() const override;
    /// Returns the name and, when there is one, the description.
    juce::StringArray getAlternateDisplayNames() const override;
    /// Reloads the patch when the rate or block size changed; sizes the mono path's scratch.
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /// Leaves everything loaded.
    void releaseResources() override;
    /// Audio thread: runs one block through the patch, or gives silence when nothing can play.
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    /// Double precision is not supported: does nothing.
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    /// Returns how long the output goes on after the input falls silent (infinity when it
    /// rings on): the tail of the current program. Any thread, the audio thread included.
    double getTailLengthSeconds() const override;
    /// Whether the patch takes MIDI (true before anything is loaded).
    bool acceptsMidi() const override;
    /// Whether the patch sends MIDI.
    bool producesMidi() const override;
    /// The same as acceptsMidi.
    bool supportsMPE() const override;
    /// Whether the patch takes MIDI and has no audio output.
    bool isMidiEffect() const override;
    /// Opens the editor window with the patch's page; message thread.
    juce::AudioProcessorEditor* createEditor() override;
    /// Returns true.
    bool hasEditor() const override;
    /// Returns 1.
    int getNumPrograms() override;
    /// Returns 0.
    int getCurrentProgram() override;
    /// Does nothing.
    void setCurrentProgram (int) override;
    /// Returns "None".
    const juce::String getProgramName (int) override;
    /// Does nothing.
    void changeProgramName (int, const juce::String&) override;
    /// Writes the state chunk: stored values and parameter values. Any host thread.
    void getStateInformation (juce::MemoryBlock& destination) override;
    /// Takes a chunk over before it returns, unless it is the one taken over last and
    /// nothing has changed since, or it is empty. Any host thread.
    void setStateInformation (const void* data, int sizeInBytes) override;
    /// Whether the patch can run with these buses.
    bool isBusesLayoutSupported (const BusesLayout&) const override;
    /// Applies the layout, then reloads when the rate or block size changed.
    bool applyBusLayouts (const BusesLayout&) override;
    /// Describes the loaded patch.
    void fillInPluginDescription (juce::PluginDescription&) const override;
    /// Gives a VST3 host the audio processor that applies parameter points at their own
    /// frames (SampleAccurateProcessor) in place of the framework's; any host thread.
    int32_t queryIAudioProcessor (const Steinberg::TUID iid, void** object) override;
    /// Keeps the VST3 host's component handler, through which the host is told of a new
    /// tail; any host thread.
    void setIComponentHandler (Steinberg::FUnknown* handler) override;

    /// The instance's patch, for its whole life.
    std::shared_ptr<Patch> patch;
    /// The host parameters in the patch's order; the framework's tree owns them. Changed only
    /// with the patch's life-cycle lock held.
    std::vector<Parameter*> parameters;
    const IDs ids;

private:
    // What the editor reads on the message thread while loads elsewhere write it.
    mutable std::mutex editorStateLock;
    std::string statusMessage;
    bool statusIsError = false;
    int32_t savedViewWidth = 0, savedViewHeight = 0;

    // Calls posted to the message thread for an open editor reach it through this, and do
    // nothing once the processor has begun to go.
    // What an open editor, or the patch's views, are told of on the message thread.
    enum class EditorNotice
    {
        statusText,         ///< a new status text, shown on the page in place of its view
        patchChanged,       ///< a load: the editor follows the new patch and reloads its page
        loadStatusPutBack   ///< the load's status again after an error: the views hear "status"
    };

    threading::ThreadSafeFunctor<std::function<void (EditorNotice, const std::string&)>> editorNotifier;

    // The tail, its parameter (compared with, never followed), a change left for the message
    // thread to tell, and (message thread only) the tail the host was last told of.
    std::atomic<double> tailSeconds { 0.0 };
    std::atomic<const PatchParameter*> tailParameter { nullptr };
    std::atomic<bool> tailReportPending { false };
    double tailToldToHost = 0.0;

    std::mutex componentHandlerLock;
    Steinberg::Vst::IComponentHandler* componentHandler = nullptr;

    // What the message thread runs for the host: the check at the end of a client event queue
    // dispatch, and the posted call that tells the host of a new tail. Both do nothing once
    // the processor has begun to go.
    threading::ThreadSafeFunctor<std::function<void()>> tailCheck, tailReport;

    std::mutex sampleAccurateProcessorLock;
    std::unique_ptr<SampleAccurateProcessor> sampleAccurateProcessor;
    ScopedMessageLoop messageLoop;
    RepeatedStateFilter stateFilter;
    // Marks, for the thread that makes it, a change that is not the user's (a restore, a
    // reload, the editor copying the preferences into the stored values): it neither counts as
    // a change since the last chunk nor tells the host that the state changed.
    class QuietChanges
    {
    public:
        explicit QuietChanges (const PluginCore&) noexcept;
        ~QuietChanges();

        QuietChanges (const QuietChanges&) = delete;
        QuietChanges& operator= (const QuietChanges&) = delete;

    private:
        const PluginCore* previous;
    };
    MonoDownmix monoDownmix;
    juce::MidiBuffer* currentMidiOut = nullptr;
    std::function<void (uint32_t, const uint8_t*, uint32_t)> midiOut;

    void handlePatchChange();
    void tellEditor (EditorNotice, std::string status);
    void tellEditorOnMessageThread (EditorNotice, const std::string& status);
    void putBackLoadStatus();
    /// Stores a status text and whether it is an error; false when it is the one stored already.
    bool storeStatus (const std::string& text, bool isError);
    void handleOutputEvent (std::string_view endpointID, const value::ValueView&);
    void noteChange() noexcept;
    bool isMakingQuietChanges() const noexcept;
    bool applyStateToRunningRenderer (const Patch::LoadParams&);
    void reportUnreadableState();
    void reportFailure (const std::string& what, const std::exception&);
    void handleParameterChange (const PatchParameter&, float value) noexcept;
    void followTailOf (const PatchParameter*);
    bool storeTail (double seconds) noexcept;
    void postTailReport();
    void tellHostOfTail();
    void updatePlaybackParams (double sampleRate, int maximumBlockSize);
    Patch::PatchRenderer* getPlayableRenderer() const noexcept;
    /// Audio thread: hands the host's time signature, tempo, transport state and position to
    /// the renderer's timeline endpoints, each only when the renderer has that endpoint.
    void postTimelineEvents (Patch::PatchRenderer&, const juce::AudioPlayHead::PositionInfo&) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCore)
};

/// The processor base for a concrete plug-in class.
template <typename PluginClass>
class JUCEPluginBase  : public PluginCore
{
public:
    using PluginCore::PluginCore;
};

/// The plug-in for a generated patch class that carries its files and its engine.
template <typename PatchClass>
class GeneratedPlugin;

} // namespace vesper::plugin
