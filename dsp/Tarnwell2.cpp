#include "Tarnwell2.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace performer
{

static_assert (std::is_trivially_copyable_v<Tarnwell2::State>, "a reset clears the state with memset");

namespace
{
    // The processor's endpoints as the runtime reads them. This text is part of the
    // processor's contract, byte for byte: keep it exactly as it is.
    //
    // The program's "tailSeconds" list says, for each program, how long the output goes on
    // after the input falls silent: the time until it stays below 3e-5, for full-scale input
    // at input level 1 and mix 1 (white and low-pass noise and square waves, at 44.1, 48 and
    // 96 kHz, with either output filter), rounded up to a tenth of a second with a tenth
    // added. The regenerating delays (97-99) are marked -1, as ringing on: a host must never
    // cut their repeats short, however quiet. tests/dsp/ProgramTailTests.cpp measures again.
    constexpr const char endpointDescription[] = R"JSON({
  "mainProcessor": "Tarnwell2",
  "inputs": [
    {
      "endpointID": "audioIn",
      "endpointType": "stream",
      "dataType": {
        "type": "vector",
        "element": {
          "type": "float32"
        },
        "size": 2
      },
      "purpose": "audio in",
      "numAudioChannels": 2
    },
    {
      "endpointID": "program",
      "endpointType": "value",
      "dataType": {
        "type": "int32"
      },
      "annotation": {
        "name": "Program",
        "min": 0,
        "max": 99,
        "init": 2,
        "step": 1,
        "tailSeconds": [
          0, 0.8, 1.0, 1.1, 2.4, 1.3, 2.4, 2.3, 1.3, 1.1,
          1.2, 1.4, 1.7, 1.7, 1.7, 1.7, 1.7, 3.2, 3.1, 3.0,
          2.9, 3.7, 2.9, 2.7, 4.2, 4.3, 4.0, 3.3, 8.5, 19.1,
          1.1, 1.4, 1.1, 1.6, 1.6, 1.0, 1.1, 1.1, 1.2, 1.1,
          1.4, 1.7, 1.5, 1.5, 1.4, 11.1, 1.5, 2.8, 12.0, 11.2,
          1.0, 1.0, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9, 0.9,
          0.9, 0.9, 0.9, 0.9, 0.9, 1.0, 1.0, 1.0, 1.0, 1.0,
          1.1, 1.2, 1.2, 1.2, 1.3, 1.3, 1.3, 1.3, 1.3, 1.3,
          1.3, 1.4, 1.4, 1.4, 1.4, 1.4, 1.4, 1.5, 1.6, 1.7,
          1.5, 1.6, 1.3, 1.6, 1.0, 1.1, 0.9, -1, -1, -1
        ]
      },
      "purpose": "parameter"
    },
    {
      "endpointID": "mix",
      "endpointType": "value",
      "dataType": {
        "type": "float32"
      },
      "annotation": {
        "name": "Mix",
        "min": 0.0,
        "max": 1,
        "init": 0.25,
        "step": 0.01
      },
      "purpose": "parameter"
    },
    {
      "endpointID": "inputLevel",
      "endpointType": "value",
      "dataType": {
        "type": "float32"
      },
      "annotation": {
        "name": "Input Level",
        "min": 0.0,
        "max": 1,
        "init": 0.5,
        "step": 0.01
      },
      "purpose": "parameter"
    },
    {
      "endpointID": "outputLevel",
      "endpointType": "value",
      "dataType": {
        "type": "float32"
      },
      "annotation": {
        "name": "Output Level",
        "min": 0.0,
        "max": 2,
        "init": 1,
        "step": 0.01
      },
      "purpose": "parameter"
    },
    {
      "endpointID": "bypass",
      "endpointType": "value",
      "dataType": {
        "type": "bool"
      },
      "annotation": {
        "name": "Bypass",
        "boolean": true
      },
      "purpose": "parameter"
    },
    {
      "endpointID": "vintageMode",
      "endpointType": "value",
      "dataType": {
        "type": "bool"
      },
      "annotation": {
        "name": "Vintage",
        "boolean": true,
        "init": 1
      },
      "purpose": "parameter"
    }
  ],
  "outputs": [
    {
      "endpointID": "audioOut",
      "endpointType": "stream",
      "dataType": {
        "type": "vector",
        "element": {
          "type": "float32"
        },
        "size": 2
      },
      "purpose": "audio out",
      "numAudioChannels": 2
    },
    {
      "endpointID": "levelOut",
      "endpointType": "event",
      "dataType": {
        "type": "float32"
      }
    }
  ]
})JSON";

    constexpr const char* endpointIDs[] = { "audioIn", "program", "mix", "inputLevel", "outputLevel",
                                            "bypass", "vintageMode", "audioOut", "levelOut" };

    [[noreturn]] void throwUnknownHandle (const char* kind, uint32_t handle)
    {
        throw std::runtime_error (std::string ("Unknown ") + kind + " endpointHandle:" + std::to_string (handle));
    }

    // What the chain may be given. Real audio stays far inside the limit (+18 dBFS): the
    // unit's input converter clips at full scale and the limiter holds the output under 0.95
    // anyway. Without it, a burst of huge finite samples overflows the high-pass, mix and
    // DC-blocker sums to infinity and leaves NaN in their state for good; and short of
    // overflowing, the input high-pass, which forgets at under 1 Hz, would carry such a burst
    // into the unit for many seconds. The tail of a burst held at the limit lies 60 dB under
    // the ordinary audio that follows it within two seconds, as long as the program's own
    // tail is shorter than that. NaN and infinities are no signal at all and are heard as
    // silence.
    inline float boundedInputSample (float x) noexcept
    {
        return std::isfinite (x) ? std::clamp (x, -Tarnwell2::inputSampleLimit, Tarnwell2::inputSampleLimit) : 0.0f;
    }
}

std::string_view Tarnwell2::getEndpointDescription() noexcept
{
    return { endpointDescription, sizeof (endpointDescription) - 1 };
}

uint32_t Tarnwell2::getEndpointHandle (const char* endpointID) noexcept
{
    if (endpointID == nullptr)
        return 0;

    for (uint32_t i = 0; i < std::size (endpointIDs); ++i)
        if (std::strcmp (endpointID, endpointIDs[i]) == 0)
            return i + 1;

    return 0;
}

//==============================================================================
void Tarnwell2::initialise (int32_t newSessionID, double newFrequency) noexcept
{
    modulationTable.fill();
    std::memset (inputFrames, 0, sizeof (inputFrames));
    std::memset (outputFrames, 0, sizeof (outputFrames));
    blockSize = 1;
    xruns = 0;
    reset (newSessionID, newFrequency);
}

void Tarnwell2::reset (int32_t newSessionID, double newFrequency) noexcept
{
    sessionID = newSessionID;
    frequency = newFrequency;
    std::memset (&state, 0, sizeof (state));
}

void Tarnwell2::setBlockSize (uint32_t numFrames) noexcept
{
    // The buffers hold maxFramesPerBlock frames; a larger count must not let advance run past them.
    blockSize = std::min (numFrames, maxFramesPerBlock);
}

void Tarnwell2::setInputFrames (uint32_t handle, const void* frameData, uint32_t numFrames) noexcept
{
    if (handle != audioInHandle)
        return;

    numFrames = std::min (numFrames, maxFramesPerBlock);
    std::memcpy (inputFrames, frameData, numFrames * sizeof (inputFrames[0]));

    if (numFrames < blockSize)
        std::memset (inputFrames + numFrames, 0, (blockSize - numFrames) * sizeof (inputFrames[0]));
}

void Tarnwell2::setRamp (Ramp& r, float target, uint32_t numFrames) noexcept
{
    // A ramp length is a frame count; anything past the int32 range is as good as forever.
    const auto frames = static_cast<int32_t> (std::min (std::max (numFrames, 1u), 0x7fffffffu));

    if (r.framesLeft == 0)
        ++state.runningRamps;

    r.step = (target - r.current) / static_cast<float> (frames);
    r.framesLeft = frames;
}

void Tarnwell2::setInputValue (uint32_t handle, const void* valueData, uint32_t numFramesToReachValue) noexcept
{
    switch (handle)
    {
        case programHandle:      std::memcpy (&state.program, valueData, sizeof (int32_t)); break;
        case bypassHandle:       std::memcpy (&state.bypass, valueData, 1); break;
        case vintageModeHandle:  std::memcpy (&state.vintageMode, valueData, 1); break;

        case mixHandle:
        case inputLevelHandle:
        case outputLevelHandle:
        {
            float target;
            std::memcpy (&target, valueData, sizeof (float));
            auto& ramp = handle == mixHandle ? state.mix
                       : handle == inputLevelHandle ? state.inputLevel
                                                    : state.outputLevel;
            setRamp (ramp, target, numFramesToReachValue);
            break;
        }

        default:
            break;
    }
}

void Tarnwell2::copyOutputFrames (uint32_t handle, void* dest, uint32_t numFrames)
{
    if (handle != audioOutHandle)
        throwUnknownHandle ("stream", handle);

    numFrames = std::min (numFrames, maxFramesPerBlock);
    std::memcpy (dest, outputFrames, numFrames * sizeof (outputFrames[0]));
    std::memset (outputFrames, 0, numFrames * sizeof (outputFrames[0]));
}

void Tarnwell2::iterateOutputEvents (uint32_t handle, void* context, HandleOutputEvent handleEvent)
{
    if (handle != levelOutHandle)
        throwUnknownHandle ("event", handle);

    auto n = state.levelEventCount;

    if (n == 0)
        return;

    if (n > static_cast<int32_t> (eventQueueSize))
    {
        ++xruns;
        n = static_cast<int32_t> (eventQueueSize);
    }

    for (int32_t i = 0; i < n; ++i)
    {
        const auto& e = state.levelEvents[i];

        if (e.typeIndex != 0)
            throwUnknownHandle ("event", levelOutHandle);

        const float value = e.value;

        if (! handleEvent (context, levelOutHandle, 0, e.frameOffset, &value, sizeof (value)))
            break;
    }

    state.levelEventCount = 0;
}

void Tarnwell2::copyOutputValue (uint32_t handle, void*)
{
    throwUnknownHandle ("value", handle);
}

//==============================================================================
// The per-frame path works on local copies of the small, hot parts of the state. Every
// output store is a float store that might alias a float member, so with members the
// compiler would have to reload and store every filter state on every frame; locals whose
// address never escapes can stay in registers for the whole block.
struct Tarnwell2::FrameStages
{
    Ramp mix, inputLevel, outputLevel;
    int32_t runningRamps;
    TW2InputStage input;
    TW2OutputStage output;
    LevelMeter meter;

    explicit FrameStages (const State& s) noexcept
        : mix (s.mix), inputLevel (s.inputLevel), outputLevel (s.outputLevel), runningRamps (s.runningRamps),
          input (s.input), output (s.output), meter (s.meter)
    {}

    void storeTo (State& s) const noexcept
    {
        s.mix = mix;
        s.inputLevel = inputLevel;
        s.outputLevel = outputLevel;
        s.runningRamps = runningRamps;
        s.input = input;
        s.output = output;
        s.meter = meter;
    }

    void prepare (double fs) noexcept
    {
        if (input.coefficientsComputed == 0)
            input.prepare (fs);

        if (output.coefficientsComputed == 0)
            output.prepare (fs);

        if (meter.intervalComputed == 0)
        {
            meter.interval = static_cast<int32_t> (static_cast<float> (fs) * 0.03f);
            meter.intervalComputed = 1;
        }
    }

    void stepRamp (Ramp& r) noexcept
    {
        if (r.framesLeft != 0)
        {
            r.current += r.step;

            if (--r.framesLeft == 0)
                --runningRamps;
        }
    }

    void stepRamps() noexcept
    {
        if (runningRamps != 0)
        {
            stepRamp (mix);
            stepRamp (inputLevel);
            stepRamp (outputLevel);
        }
    }
};

void Tarnwell2::reportLevel (LevelMeter& m, uint32_t frame) noexcept
{
    const float level = m.peak > 0.00001f ? 20.0f * std::log10 (m.peak) : -60.0f;

    if (state.levelEventCount < static_cast<int32_t> (eventQueueSize))
        state.levelEvents[state.levelEventCount] = { frame, 0, level };

    // Counting on past the queue's end is what tells the reader that reports were lost.
    // A runtime that never collects the events must not make the count wrap round.
    if (state.levelEventCount < std::numeric_limits<int32_t>::max())
        ++state.levelEventCount;

    m.peak = m.peak * 0.5f;
    m.counter = 0;
}

inline void Tarnwell2::finishFrame (FrameStages& f, StereoFloat y, uint32_t frame) noexcept
{
    y = f.output.blockDC (y);

    outputFrames[frame][0] = y[0];
    outputFrames[frame][1] = y[1];

    auto& m = f.meter;
    m.peak = std::max (std::max (std::abs (y[1]), std::abs (y[0])), m.peak);

    if (++m.counter >= m.interval)
        reportLevel (m, frame);
}

void Tarnwell2::advance() noexcept
{
    const auto start = static_cast<uint32_t> (state.frameIndex);
    const auto end = blockSize;

    // The block's frames start out silent; those from `start` on are all written below.
    std::memset (outputFrames, 0, std::min (start, end) * sizeof (outputFrames[0]));

    if (start < end)
    {
        auto& s = state;
        FrameStages f (s);

        // Coefficients and the meter interval follow the rate the processor was made with and
        // are worked out on its first rendered frame; doing it here keeps the loops free of
        // the checks and lets the coefficients stay in registers.
        f.prepare (frequency);

        // The chain runs as passes over the block rather than frame by frame. Each stage's
        // state sees the same frames in the same order either way, so the results are the
        // same; but a pass holds one stage's short recurrences only, and the processor can
        // work on several frames at once instead of waiting on one long chain per frame.
        // Endpoint values only change between blocks, so bypass and vintage hold for the block.
        s.unit.programIn = s.program;

        for (auto frame = start; frame < end; ++frame)
        {
            f.stepRamps();
            mixValues[frame] = f.mix.current;
            levelValues[frame] = f.outputLevel.current;

            const auto x = stereo (boundedInputSample (inputFrames[frame][0]),
                                   boundedInputSample (inputFrames[frame][1]));
            dryFrames[frame] = x;

            s.unit.inputLevel = f.inputLevel.current;
            _Tarnwell2Processor_1_IO io { f.input.process (x), { 0.0f, 0.0f } };
            Tarnwell2Processor__main (s.unit, io, modulationTable, frequency);
            wetFrames[frame] = stereo (io.out[0], io.out[1]);
        }

        if (s.bypass != 0)
        {
            for (auto frame = start; frame < end; ++frame)
                finishFrame (f, dryFrames[frame], frame);
        }
        else
        {
            if (s.vintageMode == 1)
                for (auto frame = start; frame < end; ++frame)
                    wetFrames[frame] = f.output.filterVintage (wetFrames[frame]);
            else
                for (auto frame = start; frame < end; ++frame)
                    wetFrames[frame] = f.output.filterModern (wetFrames[frame]);

            for (auto frame = start; frame < end; ++frame)
                finishFrame (f, f.output.mixAndLimit (dryFrames[frame], wetFrames[frame],
                                                      mixValues[frame], levelValues[frame]), frame);
        }

        f.storeTo (s);
    }

    state.frameIndex = 0;
}

} // namespace performer
