#pragma once

#include "AudioMIDIPerformer.h"
#include "EndpointDetails.h"
#include "Patch.h"
#include "vesper/threading.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesper
{

/// What an input endpoint's annotation says about the parameter made from it.
struct PatchParameterProperties
{
    std::string endpointID;
    std::string name;
    std::string unit;
    std::string group;
    float minValue = 0;
    float maxValue = 1;
    float step = 0;
    float defaultValue = 0;
    std::vector<std::string> valueStrings;
    bool isEvent = false;
    bool boolean = false;
    bool automatable = true;
    bool hidden = false;
    bool discrete = false;
    int32_t rampFrames = 0;
    bool isInteger = false;
    /// How long the program's output rings on after its input falls silent, by the
    /// parameter's value, in seconds: the annotation "tailSeconds", one number for each step
    /// of the parameter from its minimum (entry i for minValue + i × step, a step of 1 when it
    /// has none). A negative number means that the output rings on without end. Empty when
    /// the annotation has no such list, or when anything in it is not a finite number.
    std::vector<double> tailSeconds;

    /// Reads the properties of an input endpoint from its annotation, with the defaults for
    /// anything missing or of the wrong kind.
    static PatchParameterProperties fromEndpoint (const EndpointDetails& endpoint);

    /// Returns the number of positions of a stepped parameter, or 0 for a continuous one.
    uint64_t getNumPositions() const;
    /// Snaps a value to the parameter's positions or step and clamps it to its range. A NaN
    /// stands for the default value, +infinity for the top of the range, -infinity for its
    /// bottom, so that the result is always a value of the range.
    float snapAndConstrainValue (float newValue) const;
    /// Reads a text as a value: an option text (any case, blanks around ignored) or a
    /// leading number, neither clamped nor snapped. Nothing when it is no finite number.
    std::optional<float> getStringAsValue (std::string_view text) const;
    /// Returns the tail for a value: the entry of the step nearest to it (the first or last
    /// entry beyond the list's ends), infinity for a negative entry, and nothing when the
    /// parameter has no tail list. Any thread, the audio thread included: allocates nothing.
    std::optional<double> getTailSeconds (float value) const noexcept;
};

/// One control value of a patch, through which the host, the views, stored state and the
/// renderer's initial values all change it.
class PatchParameter  : public std::enable_shared_from_this<PatchParameter>
{
public:
    /// Makes a parameter at its default value, linked to the renderer that made it (which
    /// disconnects it before it goes).
    PatchParameter (std::shared_ptr<Patch::PatchRenderer> owner, PatchParameterProperties properties, uint32_t endpointHandle);

    PatchParameter (const PatchParameter&) = delete;
    PatchParameter& operator= (const PatchParameter&) = delete;

    /// The most times one call of setValue tells valueChanged, whatever other threads do.
    static constexpr int maxTellsPerCall = 2;

    /// Snaps and stores a value, posts it to the performer and the views, and tells
    /// valueChanged; false only when the performer refused it (a value its endpoint cannot
    /// take). Any thread, the audio thread included, and it never waits.
    ///
    /// A post that cannot be written at once (a writer lock busy, or a queue full, as the
    /// performer's fills while the host has processing switched off) is left for later, and so
    /// is one that was written while another thread stored a newer value: the performer's is
    /// written at the renderer's next block (postPendingValue), the views' at the client event
    /// queue's next dispatch (takeLeftForMessageThread), each with the value the parameter has
    /// by then. valueChanged is told the value the parameter holds once the posts are done;
    /// when another thread has stored a newer one by the time it returns, that one is owed to
    /// it and told on the message thread by the queue's next dispatch (tellValueOwed), so that
    /// no call loops on another thread's writes. (A parameter whose renderer has gone, and so
    /// has no dispatch, tells it once more at once instead.) So, whichever thread sets what in
    /// whatever order, the sound, the views and the listener end on the value that
    /// getCurrentValue returns, which is what the host reads and a save writes.
    bool setValue (float newValue, bool forceSend, int32_t rampFrames);

    /// What a parameter holds together with the write that stored it: two reads that give the
    /// same stamp saw no write in between, even one that stored the same value again.
    using Stamp = uint64_t;

    /// Returns the stamp of the value the parameter holds now; any thread.
    Stamp getStamp() const noexcept             { return state.load (std::memory_order_seq_cst); }
    /// Returns the value of a stamp.
    static float valueOf (Stamp) noexcept;

    /// As setValue, but only while nothing has written the parameter since it held `expected`:
    /// a write since then is newer and stays, whatever value it stored. True when the new
    /// value was taken (or was held already, with nothing written since).
    bool setValueIfUnwrittenSince (Stamp expected, float newValue, int32_t rampFrames);

    /// Audio thread, in a block of the renderer that made this parameter, once its performer has
    /// read its input queue: writes the current value to the performer if setValue left it for
    /// this block, again without waiting; what still cannot be written stays pending.
    void postPendingValue() noexcept;

    /// Has the client event queue's next dispatch send the views this parameter's value as it
    /// is then; any thread.
    void leaveValueForViews() noexcept;
    /// Has the client event queue's next dispatch tell valueChanged this parameter's value as
    /// it is then; any thread.
    void leaveTellForMessageThread() noexcept;

    /// What a change left for the message thread: the views' message, the listener's tell.
    struct LeftForMessageThread
    {
        bool valueForViews = false, tell = false;
    };

    /// Message thread, at the start of a client event queue dispatch: what was left for it.
    /// The views' value is taken (once): they are then sent the value current at the end of
    /// the dispatch, after every record it read. The tell stays owed until tellValueOwed makes
    /// it, so that a dispatch that cannot make it (or a swap of renderers meanwhile) loses it not.
    LeftForMessageThread takeLeftForMessageThread() noexcept;

    /// Message thread, in a dispatch, while nothing can rebind the parameter (the caller holds
    /// the patch's life-cycle lock): when a tell is owed, tells valueChanged the current value
    /// once, and leaves the tell for the next dispatch again when a newer value came meanwhile.
    void tellValueOwed();

    /// True while a tell is owed to the listener; any thread.
    bool isTellOwed() const noexcept            { return tellPending.load (std::memory_order_seq_cst); }

    /// Returns the last accepted value; any thread.
    float getCurrentValue() const noexcept      { return valueOf (getStamp()); }

    /// Cuts the link to the renderer: later values are only stored and reported through
    /// valueChanged. Waits for calls of setValue in progress, so that afterwards none can be
    /// using the renderer. Called by the renderer as it goes; never on the audio thread.
    void disconnect() noexcept;

    PatchParameterProperties properties;
    uint32_t endpointHandle = 0;
    std::function<void (float)> valueChanged;
    std::function<void()> gestureStart;
    std::function<void()> gestureEnd;
    /// The renderer that made this parameter, until it disconnects it. A plain pointer, so
    /// that no caller of setValue (the audio thread among them) ever holds a reference to it.
    std::atomic<Patch::PatchRenderer*> renderer { nullptr };

   #if ! defined (NDEBUG)
    /// Builds with assertions only (a release build has no such call): when set, called on the
    /// posting thread each time a parameter has taken a value and is about to write it to its
    /// performer (in setValue once the value is stored, in postPendingValue once it is read),
    /// where a test puts another writer's whole call to make an interleaving happen.
    static std::atomic<const std::function<void (PatchParameter&)>*> beforePostingForTests;
   #endif

private:
    // The last accepted value (its float bits, low half) and the number of the write that
    // stored it (high half), changed only as a whole; read by host, view and audio threads.
    // Every write draws a number of its own, so a write is seen even when it stores the value
    // that was there.
    std::atomic<Stamp> state;
    std::atomic<uint32_t> writeCounter { 0 };
    static_assert (std::atomic<Stamp>::is_always_lock_free, "the audio thread stores values without a lock");

    threading::ReaderGate rendererGate;
    // What setValue left for later: the performer's write, the views' message, the listener's tell.
    std::atomic<bool> performerPostPending { false }, viewPostPending { false }, tellPending { false };

    Stamp makeStamp (float value) noexcept;
    bool postAndTell (float value, int32_t rampFrames);
    bool writeToPerformer (Patch::PatchRenderer&, float value, int32_t rampFrames) noexcept;
    void writeToViews (Patch::PatchRenderer&, float value) noexcept;
    void tell (Patch::PatchRenderer*);
    void leaveForPerformer (Patch::PatchRenderer&) noexcept;
    void leaveForMessageThread (Patch::PatchRenderer&, std::atomic<bool>& mark) noexcept;
    static bool dispatchesFor (const Patch::PatchRenderer&) noexcept;
    AudioMIDIPerformer::PostResult postToPerformer (AudioMIDIPerformer&, float value, int32_t rampFrames) noexcept;
};

} // namespace vesper
