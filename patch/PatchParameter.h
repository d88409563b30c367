#pragma once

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

class AudioMIDIPerformer;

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

    /// Snaps and stores a value, posts it to the performer and the views, and calls
    /// valueChanged; false only when the performer refused it. Any thread that owns the change.
    /// The audio thread passes Writer::audioThread: it then never waits, neither for the
    /// performer's input queue nor for the views' queue. What cannot be written at once (a
    /// writer lock busy, a queue full) is kept, the parameter marked as pending, and written
    /// with the parameter's value at that time when the renderer's next block begins
    /// (postPendingValue), so that no automated value is lost.
    bool setValue (float newValue, bool forceSend, int32_t rampFrames, uint32_t timeoutMilliseconds,
                   ClientEventQueue::Writer writer = ClientEventQueue::Writer::mayWait);

    /// Audio thread, at the start of a block of the renderer that made this parameter: writes
    /// what an earlier setValue could not (the current value to the performer, to the views, or
    /// both), again without waiting; what still cannot be written stays pending.
    void postPendingValue() noexcept;

    /// Returns the last accepted value; any thread.
    float getCurrentValue() const noexcept      { return currentValue.load (std::memory_order_acquire); }

    /// Cuts the link to the renderer: later values are only stored and reported through
    /// valueChanged. Waits for calls of setValue in progress, so that afterwards none can be
    /// using the renderer. Called by the renderer as it goes; never on the audio thread.
    void disconnect() noexcept;

    PatchParameterProperties properties;
    uint32_t endpointHandle = 0;
    /// The last value accepted by setValue; read by host, view and audio threads.
    std::atomic<float> currentValue;
    std::function<void (float)> valueChanged;
    std::function<void()> gestureStart;
    std::function<void()> gestureEnd;
    /// The renderer that made this parameter, until it disconnects it. A plain pointer, so
    /// that no caller of setValue (the audio thread among them) ever holds a reference to it.
    std::atomic<Patch::PatchRenderer*> renderer { nullptr };

private:
    threading::ReaderGate rendererGate;
    // What an audio-thread setValue left for the next block.
    std::atomic<bool> performerPostPending { false }, viewPostPending { false };

    // Leaves a write for the renderer's next block.
    static void markPending (std::atomic<bool>& flag, Patch::PatchRenderer& owner) noexcept;
    bool postToPerformer (AudioMIDIPerformer&, float value, int32_t rampFrames, uint32_t timeoutMilliseconds,
                          ClientEventQueue::Writer) noexcept;
};

} // namespace vesper
