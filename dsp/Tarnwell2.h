#pragma once

#include "EngineInterface.h"
#include "TW2Engine.h"
#include "TW2InputStage.h"
#include "TW2OutputStage.h"
#include <string_view>

// The complete processor: endpoint values and their ramps, the per-frame chain around the
// unit core (input stage, unit, output stage, DC blocker), the level meter and its event
// queue, and the fixed audio buffers. Everything lives inside the object, so once it has
// been made nothing on the audio path allocates; only the failure paths throw.

namespace performer
{

struct Tarnwell2  : public TW2Engine
{
    /// The processor's endpoint handles, fixed for its whole life.
    enum Handle : uint32_t
    {
        audioInHandle      = 1,
        programHandle      = 2,
        mixHandle          = 3,
        inputLevelHandle   = 4,
        outputLevelHandle  = 5,
        bypassHandle       = 6,
        vintageModeHandle  = 7,
        audioOutHandle     = 8,
        levelOutHandle     = 9
    };

    /// The most frames one advance renders: the limit that the runtime keeps to.
    static constexpr uint32_t maxFramesPerBlock = vesper::maxFramesPerBlock;
    static constexpr uint32_t eventQueueSize = 32;

    /// Input samples are held within plus or minus this (+18 dBFS) before the chain sees them.
    static constexpr float inputSampleLimit = 8.0f;

    /// Called once for each queued output event; returning false stops the delivery.
    using HandleOutputEvent = bool (*) (void* context, uint32_t handle, uint32_t typeIndex,
                                        uint32_t frameOffset, const void* valueData, uint32_t valueDataSize);

    struct Ramp
    {
        float current, step;
        int32_t framesLeft;
    };

    struct LevelEvent
    {
        uint32_t frameOffset;
        uint32_t typeIndex;
        float value;
    };

    struct LevelMeter
    {
        float peak;
        int32_t counter;
        int32_t interval;
        int32_t intervalComputed;
    };

    /// Everything a reset clears.
    struct State
    {
        Ramp mix, inputLevel, outputLevel;
        int32_t runningRamps;
        int32_t frameIndex;

        int32_t program;
        uint8_t bypass;
        uint8_t vintageMode;

        TW2InputStage input;
        _Tarnwell2Processor_1_State unit;
        TW2OutputStage output;
        LevelMeter meter;

        LevelEvent levelEvents[eventQueueSize];
        int32_t levelEventCount;   // keeps counting past the queue size, so losses are visible
    };

    int32_t sessionID = 0;
    double frequency = 0;

    State state;
    ModulationTable modulationTable;

    float inputFrames[maxFramesPerBlock][2];
    float outputFrames[maxFramesPerBlock][2];
    uint32_t blockSize = 1;
    uint32_t xruns = 0;

    //==============================================================================
    /// The JSON description of the processor's endpoints.
    static std::string_view getEndpointDescription() noexcept;

    /// The handle for an endpoint ID (exact, case-sensitive match), or 0.
    static uint32_t getEndpointHandle (const char* endpointID) noexcept;

    //==============================================================================
    /// Prepares a freshly made processor: fills its tables, clears its buffers and state.
    void initialise (int32_t newSessionID, double newFrequency) noexcept;

    /// Restores session ID and frequency and clears every part of the state. The buffers,
    /// the modulation table, the block size and the xrun count are left alone.
    void reset (int32_t newSessionID, double newFrequency) noexcept;

    /// Sets the number of frames the next advance renders (at most maxFramesPerBlock).
    void setBlockSize (uint32_t numFrames) noexcept;

    /// Copies interleaved stereo frames into the input buffer for the next block; frames
    /// beyond `numFrames` up to the block size become silence.
    void setInputFrames (uint32_t handle, const void* frameData, uint32_t numFrames) noexcept;

    /// Applies a new endpoint value, reached after `numFramesToReachValue` frames for the
    /// ramped levels.
    void setInputValue (uint32_t handle, const void* valueData, uint32_t numFramesToReachValue) noexcept;

    /// Copies rendered frames out and clears them in the buffer.
    void copyOutputFrames (uint32_t handle, void* dest, uint32_t numFrames);

    /// Hands queued level events to the callback and empties the queue.
    void iterateOutputEvents (uint32_t handle, void* context, HandleOutputEvent);

    /// Always fails: the processor has no value outputs.
    [[noreturn]] static void copyOutputValue (uint32_t handle, void* dest);

    /// Renders one block of frames.
    void advance() noexcept;

private:
    // Scratch between the passes of advance, one entry per frame of the block.
    StereoFloat dryFrames[maxFramesPerBlock];
    StereoFloat wetFrames[maxFramesPerBlock];
    float mixValues[maxFramesPerBlock];
    float levelValues[maxFramesPerBlock];

    struct FrameStages;

    void finishFrame (FrameStages&, StereoFloat y, uint32_t frame) noexcept;
    void reportLevel (LevelMeter&, uint32_t frame) noexcept;
    void setRamp (Ramp&, float target, uint32_t numFrames) noexcept;
};

} // namespace performer
