/*
 * Tests of the Tarnwell2 processor's float signal chain around the reverb unit, and of its level
 * meter, driven through the processor's endpoint calls. Chain owns one processor initialised at a
 * chosen rate, sets its endpoint values, and renders interleaved stereo frames in blocks, with the
 * same setBlockSize, setInputFrames, advance and copyOutputFrames sequence for every block. Some
 * tests compare output to values worked out by hand using exact float equality. Others render two
 * instances with equal settings and compare them bit for bit. The meter tests collect output
 * events after renders.
 */
#include <gtest/gtest.h>
#include "dsp/Tarnwell2.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using performer::Tarnwell2;
using performer::TW2OutputStage;
using performer::TW2Section;

namespace
{
    /// One processor at a chosen rate, with helpers to set its endpoint values and to
    /// render blocks from a list of input frames.
    struct Chain
    {
        // Initialises the processor at rate fs before any endpoint is set; the coefficients
        // checked below differ with this rate.
        explicit Chain (double fs)
        {
            p->initialise (1, fs);
        }

        // Each setter passes a pointer to a local copy of the value. The frames argument, 0 unless
        // given, is passed through unchanged, and no test here gives it.
        void setFloat (uint32_t handle, float v, uint32_t frames = 0)   { p->setInputValue (handle, &v, frames); }
        void setInt (uint32_t handle, int32_t v)                        { p->setInputValue (handle, &v, 0); }
        void setByte (uint32_t handle, uint8_t v)                       { p->setInputValue (handle, &v, 0); }

        /// Sets wet processing to the given mix with unity levels.
        void setLevels (float mix, float inputLevel = 1.0f, float outputLevel = 1.0f)
        {
            setFloat (Tarnwell2::mixHandle, mix);
            setFloat (Tarnwell2::inputLevelHandle, inputLevel);
            setFloat (Tarnwell2::outputLevelHandle, outputLevel);
        }

        /// Renders the frames in blocks of up to blockSize frames and gives all output frames.
        std::vector<float> render (const std::vector<float>& interleaved, uint32_t blockSize = Tarnwell2::maxFramesPerBlock)
        {
            // Input and output are interleaved stereo, two floats per frame, so the output has the
            // input's size and total is half of it. For 5000 frames in blocks of 512 the loop
            // renders nine blocks of 512 and a last one of 392. The block size is set before every
            // block because the last one can be shorter.
            std::vector<float> out (interleaved.size());
            const auto total = static_cast<uint32_t> (interleaved.size() / 2);

            for (uint32_t start = 0; start < total; start += blockSize)
            {
                const auto n = std::min (blockSize, total - start);
                p->setBlockSize (n);
                p->setInputFrames (Tarnwell2::audioInHandle, interleaved.data() + 2 * start, n);
                p->advance();
                p->copyOutputFrames (Tarnwell2::audioOutHandle, out.data() + 2 * start, n);
            }

            return out;
        }

        std::vector<float> renderConstant (float left, float right, size_t frames)
        {
            std::vector<float> in (2 * frames);

            for (size_t i = 0; i < frames; ++i)
            {
                in[2 * i] = left;
                in[2 * i + 1] = right;
            }

            return render (in);
        }

        // The processor lives on the heap. s is declared after p because members are initialised
        // in declaration order, so the reference binds to the state of the processor already
        // built.
        std::unique_ptr<Tarnwell2> p { new Tarnwell2() };
        Tarnwell2::State& s = p->state;
    };

    // A fixed seed makes the sequence repeat exactly, so two chains fed noise with the same seed
    // see the same frames. Values lie in [-1, 1), two per frame.
    std::vector<float> noise (size_t frames, uint32_t seed = 1)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> d (-1.0f, 1.0f);
        std::vector<float> v (2 * frames);

        for (auto& x : v)
            x = d (rng);

        return v;
    }

    // Returns false at the first NaN or infinity, and true for an empty vector.
    bool allFinite (const std::vector<float>& v)
    {
        for (auto x : v)
            if (! std::isfinite (x))
                return false;

        return true;
    }
}

//==============================================================================
TEST (SignalChain, CoefficientsAtCommonRates)
{
    // Worked out independently from the corner constants in double precision, then
    // rounded to float: a1 a2 | one-pole | V1 b0 b1 a1 a2 | V2 | M1 | M2 | DC | release
    struct Case { double fs; float c[21]; };
    // One row per rate. Within a row the order must match names and got below, or a failure
    // reports the wrong coefficient.
    const Case cases[] = {
        { 32000.0, { 0.999843955f, 0.999293625f, 0.460846692f, 0.982526183f, 1.96505237f, 1.96232927f, 0.967775404f,
                     0.849881113f, 1.69976223f, 1.68327367f, 0.716250896f, 0.439880848f, 0.879761696f, 0.628411889f,
                     0.131111532f, 0.590044439f, 1.18008888f, 0.842934906f, 0.51724273f, 0.999509394f, 0.993769467f } },
        { 44100.0, { 0.999886751f, 0.99948734f, 0.360435873f, 0.684859812f, 1.36971962f, 1.03688335f, 0.702555895f,
                     0.44793576f, 0.89587152f, 0.625659943f, 0.166083053f, 0.258967519f, 0.517935038f, -0.0037028431f,
                     0.0395728946f, 0.360331088f, 0.720662177f, -0.00515218871f, 0.446476579f, 0.999643922f, 0.995475113f } },
        { 48000.0, { 0.99989593f, 0.999529004f, 0.33768487f, 0.608888328f, 1.21777666f, 0.763286293f, 0.672266901f,
                     0.387751877f, 0.775503755f, 0.429270267f, 0.121737227f, 0.226901844f, 0.453803688f, -0.136250839f,
                     0.0438582189f, 0.315164059f, 0.630328119f, -0.189250842f, 0.449907064f, 0.99967283f, 0.99584198f } },
        { 192000.0, { 0.999974012f, 0.999882221f, 0.105884843f, 0.0577021353f, 0.115404271f, -1.57464015f, 0.805448711f,
                      0.0421863832f, 0.0843727663f, -1.26034772f, 0.429093301f, 0.024178518f, 0.048357036f, -1.41222537f,
                      0.508939385f, 0.0282403398f, 0.0564806797f, -1.64946926f, 0.762430608f, 0.999918222f, 0.998958886f } },
    };

    const char* names[] = { "a1", "a2", "onePole", "V1.b0", "V1.b1", "V1.a1", "V1.a2", "V2.b0", "V2.b1", "V2.a1", "V2.a2",
                            "M1.b0", "M1.b1", "M1.a1", "M1.a2", "M2.b0", "M2.b1", "M2.a1", "M2.a2", "dc", "release" };

    for (const auto& c : cases)
    {
        Chain chain (c.fs);
        // One silent frame is rendered before the coefficients are read, and the limiter gain must
        // still be 1 after it.
        chain.render (std::vector<float> (2, 0.0f));
        const auto& in = chain.s.input;
        const auto& out = chain.s.output;

        const float got[21] = { in.a1, in.a2, out.onePole,
                                out.vintage1.b0, out.vintage1.b1, out.vintage1.a1, out.vintage1.a2,
                                out.vintage2.b0, out.vintage2.b1, out.vintage2.a1, out.vintage2.a2,
                                out.modern1.b0, out.modern1.b1, out.modern1.a1, out.modern1.a2,
                                out.modern2.b0, out.modern2.b1, out.modern2.a1, out.modern2.a2,
                                out.dcBlock, out.limiterRelease };

        // EXPECT_FLOAT_EQ allows up to four units in the last place, so the processor may reach
        // these values by a different float route.
        for (int i = 0; i < 21; ++i)
            EXPECT_FLOAT_EQ (got[i], c.c[i]) << "fs " << c.fs << " coefficient " << names[i];

        EXPECT_EQ (out.limiterGain, 1.0f);
    }
}

TEST (SignalChain, SectionFollowsTheUnitsOperationOrder)
{
    // Values whose float rounding differs between orders of evaluation; the right channel
    // runs the same values with the signs turned round.
    TW2Section sec { 0.1f, 0.3f, -0.7f, 0.2f };
    // On the left the past inputs are 0.7 then 1.1 and the past outputs 0.33 then -0.17; the right
    // holds their negatives.
    TW2Section::State st { performer::stereo (0.7f, -0.7f), performer::stereo (1.1f, -1.1f),
                           performer::stereo (0.33f, -0.33f), performer::stereo (-0.17f, 0.17f) };
    const float s = 0.9f;

    // With exact equality only this grouping passes. The new input and the older past input 1.1
    // both take 0.1, and the newer past input 0.7 takes 0.3. The past outputs 0.33 and -0.17,
    // times -0.7 and 0.2, are subtracted last, in that order.
    const float expected = ((0.1f * 1.1f + (0.1f * s + 0.3f * 0.7f)) - (-0.7f) * 0.33f) - 0.2f * -0.17f;
    const auto t = sec.process (st, performer::stereo (s, -s));
    EXPECT_EQ (t[0], expected);
    EXPECT_EQ (t[1], -expected);
    // After the step both histories shift by one: the new input 0.9 and the result move into the
    // newest slots, and the previous newest values 0.7 and 0.33 move to the older ones.
    EXPECT_EQ (st.s1[0], s);
    EXPECT_EQ (st.s2[0], 0.7f);
    EXPECT_EQ (st.t1[0], expected);
    EXPECT_EQ (st.t2[0], 0.33f);
    EXPECT_EQ (st.t2[1], -0.33f);
}

TEST (SignalChain, VintageByteOneChoosesVintageChainAnyOtherTheModernOne)
{
    struct Case { uint8_t vintage; bool usesVintage; };
    // Only byte 1 selects the vintage chain. Bytes 0, 2 and 255 show that any other byte, not just
    // 0, selects the modern one.
    const Case cases[] = { { 1, true }, { 0, false }, { 2, false }, { 255, false } };

    for (auto c : cases)
    {
        TW2OutputStage out {};
        out.prepare (48000.0);

        // A silent dry frame and a non-zero wet frame at unity levels. Which filter states have
        // left zero afterwards shows which chain ran.
        out.processWet (performer::stereo (0.0f, 0.0f), performer::stereo (0.5f, -0.25f), 1.0f, 1.0f, c.vintage);

        const bool vintageMoved = out.onePoleState[0] != 0 || out.vintage1State.t1[0] != 0 || out.vintage2State.t1[1] != 0;
        const bool modernMoved = out.modern1State.t1[0] != 0 || out.modern2State.t1[1] != 0;
        EXPECT_EQ (vintageMoved, c.usesVintage) << "vintage byte " << int (c.vintage);
        EXPECT_EQ (modernMoved, ! c.usesVintage) << "vintage byte " << int (c.vintage);
    }
}

TEST (SignalChain, LimiterAttacksAtOnceAndReleasesByTheReleaseFactor)
{
    // Mix 0 makes the limiter's input the dry frame times the output level.
    Chain chain (48000.0);
    // Output level 1.9 turns the frame (1, -0.5) into a peak of 1.9, above the 0.95 threshold, so
    // the gain drops within that frame to 0.95 / 1.9 = 0.5.
    chain.setLevels (0.0f, 1.0f, 1.9f);
    chain.renderConstant (1.0f, -0.5f, 1);

    const float r = chain.s.output.limiterRelease;
    EXPECT_EQ (chain.s.output.limiterGain, 0.95f / 1.9f) << "instant attack to 0.95 / peak";

    // Below the threshold the gain rises toward 1 by (1 - r) of the distance per frame.
    float expected = 0.95f / 1.9f;

    for (int i = 0; i < 5; ++i)
    {
        chain.renderConstant (0.1f, 0.1f, 1);
        // The update is written in the processor's grouping so that exact equality holds. At 48000
        // Hz r is about 0.99584, so the first frame lifts the gain from 0.5 by 0.5 × 0.00416, to
        // about 0.50208. Frames of 0.1 give peaks of 0.19, below the threshold.
        expected = (1.0f - expected) * (1.0f - r) + expected;
        EXPECT_EQ (chain.s.output.limiterGain, expected) << "release frame " << i;
    }

    // A larger peak cuts the gain again at once.
    chain.renderConstant (0.0f, 1.0f, 1);   // peak 1.9
    EXPECT_EQ (chain.s.output.limiterGain, 0.95f / 1.9f);
}

TEST (SignalChain, LimitedOutputNeverExceedsThreshold)
{
    Chain chain (44100.0);
    // Output level 2 on noise in [-1, 1) would give peaks near 2. The bound of 0.97 leaves 0.02
    // above the threshold for the blocker's overshoot.
    chain.setLevels (0.0f, 1.0f, 2.0f);
    auto in = noise (4000);
    auto out = chain.render (in);

    // Twice the input would reach 2.0 unlimited; the DC blocker after the limiter may
    // overshoot the 0.95 threshold by a little on fast swings.
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_LE (std::abs (out[i]), 0.97f) << "sample " << i << " in " << in[i];
}

TEST (SignalChain, BypassIsTheRawInputThroughTheDCBlockerOnly)
{
    Chain chain (44100.0);
    chain.setLevels (0.5f, 1.0f, 2.0f);
    // Mix 0.5 and output level 2 give bypass settings it must ignore; the expected samples use
    // neither.
    chain.setByte (Tarnwell2::bypassHandle, 1);

    const std::vector<float> in = { 0.8f, -0.3f, 0.2f, 0.7f, -1.5f, 1.5f };
    auto out = chain.render (in);

    const float c = chain.s.output.dcBlock;
    float d[2] = {}, e[2] = {};

    // The expected output follows a first-order blocker per channel, with d the last input and e
    // the last output, and channels taken from even and odd indices. The first left sample is c ×
    // 0.8.
    for (size_t i = 0; i < in.size(); ++i)
    {
        const auto ch = i % 2;
        const float expected = c * ((e[ch] + in[i]) - d[ch]);
        d[ch] = in[i];
        e[ch] = expected;
        EXPECT_EQ (out[i], expected) << "sample " << i << " in " << in[i];
    }

    // Samples of ±1.5 reach the output near full size, above the 0.95 threshold, so a gain still
    // at 1 shows the limiter is skipped.
    EXPECT_EQ (chain.s.output.limiterGain, 1.0f) << "the limiter does not move in bypass";
}

TEST (SignalChain, ConstantInputDecaysToZeroWithDryMix)
{
    Chain chain (48000.0);
    chain.setLevels (0.0f);
    auto out = chain.renderConstant (0.5f, 0.5f, 48000);

    // With zero blocker state the first output is c × ((0 + 0.5) - 0). The 48000 frames are one
    // second of decay.
    EXPECT_EQ (out[0], 0.5f * chain.s.output.dcBlock);
    EXPECT_LT (std::abs (out[out.size() - 1]), 1.0e-4f) << "a constant is DC, which the 5 Hz blocker removes";
    EXPECT_LT (std::abs (chain.s.input.previousSecond[0]), 1.0e-3f) << "the unit's input settles to zero too";
}

TEST (SignalChain, InputBeyondTheLimitIsHeldThereAndNonFiniteInputIsHeardAsSilence)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float largest = std::numeric_limits<float>::max();
    // NaN and both infinities map to 0. Every finite value beyond the limit, including -8.5, maps
    // to the limit with its sign, so the limit is below 8.5.
    const float limit = Tarnwell2::inputSampleLimit;

    struct Case { float sample, heardAs; };
    const Case cases[] = {
        { nan,      0.0f },
        { inf,      0.0f },
        { -inf,     0.0f },
        { largest,  limit },
        { -largest, -limit },
        { 1.0e20f,  limit },
        { -8.5f,    -limit },
    };

    for (auto [bad, heardAs] : cases)
    {
        for (uint8_t bypass : { 0, 1 })
        {
            auto in = noise (3000);
            auto heard = in;

            // Indices count floats, not frames: 17 is a right sample, 600 and 601 are both
            // channels of one frame, and 2999 is a right sample mid-stream.
            for (size_t i : { size_t (17), size_t (600), size_t (601), size_t (2999) })
            {
                in[i] = bad;
                heard[i] = heardAs;
            }

            // Two fresh chains with equal settings: one is fed the bad samples and the other the
            // values they should be heard as. memcmp then requires bit-for-bit equal output, in
            // normal processing and in bypass alike.
            Chain a (44100.0), b (44100.0);

            for (auto* c : { &a, &b })
            {
                c->setLevels (0.5f);
                c->setInt (Tarnwell2::programHandle, 12);
                c->setByte (Tarnwell2::bypassHandle, bypass);
            }

            auto outA = a.render (in);
            auto outB = b.render (heard);

            EXPECT_TRUE (allFinite (outA)) << "input " << bad << " bypass " << int (bypass);
            EXPECT_EQ (0, std::memcmp (outA.data(), outB.data(), outA.size() * sizeof (float)))
                << "input " << bad << " bypass " << int (bypass) << ": should match the same input with " << heardAs;
        }
    }
}

namespace
{
    enum class Burst { largestPositive, largestNegative, largestAlternating, infinities, nan };

    const char* describe (Burst b)
    {
        switch (b)
        {
            case Burst::largestPositive:     return "largest finite";
            case Burst::largestNegative:     return "largest finite, negative";
            case Burst::largestAlternating:  return "largest finite, alternating sign";
            case Burst::infinities:          return "+inf left, -inf right";
            case Burst::nan:                 return "NaN";
        }

        // Reached only for a value outside the five enumerators.
        return "";
    }

    /// A tenth of a second of the burst (or silence in its place), then a -12 dBFS 440 Hz sine.
    std::vector<float> burstThenSine (double fs, std::optional<Burst> burst, size_t burstFrames, size_t totalFrames)
    {
        const float largest = std::numeric_limits<float>::max();
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> v (2 * totalFrames);

        for (size_t i = 0; i < totalFrames; ++i)
        {
            float left = 0.0f, right = 0.0f;

            if (i >= burstFrames)
            {
                // 0.25 is about -12 dBFS (20 log10 0.25 ≈ -12.04). The sine's phase starts at 0 on
                // the first frame after the burst, so every rendering carries the same sine
                // whatever came before.
                left = right = static_cast<float> (0.25 * std::sin (2.0 * 3.141592653589793 * 440.0
                                                                   * static_cast<double> (i - burstFrames) / fs));
            }
            else if (burst.has_value())
            {
                switch (*burst)
                {
                    case Burst::largestPositive:     left = right = largest; break;
                    case Burst::largestNegative:     left = right = -largest; break;
                    case Burst::largestAlternating:  left = right = (i % 2 == 0 ? largest : -largest); break;
                    case Burst::infinities:          left = inf; right = -inf; break;
                    case Burst::nan:                 left = right = std::numeric_limits<float>::quiet_NaN(); break;
                }
            }

            v[2 * i] = left;
            v[2 * i + 1] = right;
        }

        return v;
    }

    // Sums the squares in double.
    double rms (const float* samples, size_t n)
    {
        double sum = 0;

        for (size_t i = 0; i < n; ++i)
            sum += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

        return std::sqrt (sum / static_cast<double> (n));
    }
}

// Whatever an instance was fed, ordinary audio that follows comes through again: two seconds
// after a burst the output differs from that of an instance which heard silence instead by
// at least 60 dB less than the output itself. The programs here die away within that time.
TEST (SignalChain, RecoversFromAnyBurstOnceOrdinaryAudioFollows)
{
    struct Case
    {
        int32_t program;
        float mix, inputLevel, outputLevel;
        uint8_t vintage, bypass;
        double fs;
    };

    const Case cases[] = {
        // program  mix    input  output  vintage  bypass  rate
        {  0,       0.5f,  1.0f,  2.0f,   1,       0,      48000.0 },
        { 12,       0.0f,  1.0f,  2.0f,   1,       0,      44100.0 },
        { 12,       0.5f,  1.0f,  1.0f,   1,       1,      44100.0 },
        { 55,       1.0f,  0.5f,  1.0f,   0,       0,      96000.0 },
        { 52,       0.5f,  1.0f,  1.0f,   1,       0,      22050.0 },
        { 60,       1.0f,  1.0f,  2.0f,   0,       0,     192000.0 },
        { 66,       0.75f, 0.25f, 1.0f,   1,       0,      48000.0 },
        { 75,       1.0f,  1.0f,  0.5f,   0,       0,      44100.0 },
        { 85,       0.25f, 1.0f,  2.0f,   1,       0,       8000.0 },
        { 80,       1.0f,  0.5f,  1.0f,   1,       0,      48000.0 },
        { 95,       1.0f,  1.0f,  1.0f,   0,       0,      22050.0 },
    };

    for (const auto& c : cases)
    {
        // At 48000 Hz the burst lasts 4800 frames. The window starts at frame 100800 (4800 +
        // 96000) and spans 12000 frames, 112800 frames in all.
        const auto burstFrames = static_cast<size_t> (0.1 * c.fs);
        const auto windowStart = burstFrames + static_cast<size_t> (2.0 * c.fs);
        const auto windowFrames = static_cast<size_t> (0.25 * c.fs);
        const auto totalFrames = windowStart + windowFrames;

        auto render = [&] (std::optional<Burst> burst)
        {
            Chain chain (c.fs);
            chain.setLevels (c.mix, c.inputLevel, c.outputLevel);
            chain.setInt (Tarnwell2::programHandle, c.program);
            chain.setByte (Tarnwell2::vintageModeHandle, c.vintage);
            chain.setByte (Tarnwell2::bypassHandle, c.bypass);
            return chain.render (burstThenSine (c.fs, burst, burstFrames, totalFrames));
        };

        // The reference hears silence where the burst would be, so any difference in the window
        // comes from what the burst left behind.
        const auto reference = render (std::nullopt);
        const auto referenceLevel = rms (reference.data() + 2 * windowStart, 2 * windowFrames);
        // Without an audible sine in the reference, the dB ratio below would mean nothing.
        ASSERT_GT (referenceLevel, 0.01) << "program " << c.program << ": the sine should be heard";

        for (auto burst : { Burst::largestPositive, Burst::largestNegative, Burst::largestAlternating,
                            Burst::infinities, Burst::nan })
        {
            auto out = render (burst);
            std::vector<float> difference (2 * windowFrames);

            for (size_t i = 0; i < difference.size(); ++i)
                difference[i] = out[2 * windowStart + i] - reference[2 * windowStart + i];

            // The difference's RMS is floored at 1e-30, so identical outputs give a large finite
            // figure rather than a division by zero. 60 dB means the difference RMS is at most a
            // thousandth of the reference's.
            const auto below = 20.0 * std::log10 (referenceLevel / std::max (rms (difference.data(), difference.size()), 1.0e-30));

            EXPECT_TRUE (allFinite (out)) << "program " << c.program << " at " << c.fs << " Hz, " << describe (burst);
            EXPECT_GE (below, 60.0) << "program " << c.program << ", mix " << c.mix << ", levels " << c.inputLevel
                                    << "/" << c.outputLevel << ", vintage " << int (c.vintage) << ", bypass " << int (c.bypass)
                                    << " at " << c.fs << " Hz, " << describe (burst) << ": the difference is only "
                                    << below << " dB below the output";
        }
    }
}

TEST (SignalChain, FiltersStayStableAndOutputFiniteAtEveryRate)
{
    // Rates run from 1.5 Hz to 192 kHz. 31999 sits just below 32000, the lowest rate the corner
    // guard test expects to be left untouched.
    for (double fs : { 1.5, 100.0, 3000.0, 8000.0, 11025.0, 16000.0, 22050.0, 24000.0, 31999.0,
                       32000.0, 44100.0, 96000.0, 192000.0 })
    {
        for (uint8_t vintage : { 0, 1 })
        {
            Chain chain (fs);
            chain.setLevels (1.0f);
            chain.setByte (Tarnwell2::vintageModeHandle, vintage);
            // Below 100 Hz every frame runs hundreds of unit ticks; a few frames are enough there.
            auto out = chain.render (noise (fs < 1000.0 ? 16 : 2048));
            EXPECT_TRUE (allFinite (out)) << "fs " << fs << " vintage " << int (vintage);

            const auto& o = chain.s.output;
            EXPECT_GT (o.onePole, 0.0f) << "fs " << fs;
            EXPECT_LT (o.onePole, 1.0f) << "fs " << fs;

            for (auto* sec : { &o.vintage1, &o.vintage2, &o.modern1, &o.modern2 })
            {
                // A second-order section is stable when both poles lie inside the unit circle.
                EXPECT_LT (std::abs (sec->a2), 1.0f) << "fs " << fs;
                // The section subtracts a1 and a2 times its past outputs, so |a2| < 1 and |a1| < 1
                // + a2 are the stability triangle for its two poles. b0 must also stay positive at
                // every rate.
                EXPECT_LT (std::abs (sec->a1), 1.0f + sec->a2) << "fs " << fs;
                EXPECT_GT (sec->b0, 0.0f) << "fs " << fs;
            }
        }
    }
}

TEST (SignalChain, CornerGuardLeavesRatesFrom32000Untouched)
{
    struct Case { double piF, f; };
    // Each piF is pi times its f, for example 22632.03 ≈ 3.14159 × 7204.
    const Case corners[] = { { 22632.03347646085, 7204.0 }, { 49074.81884172611, 15621.0 },
                             { 47123.88980384685, 15000.0 }, { 34557.51918948769, 11000.0 } };

    for (double fs : { 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
        for (auto c : corners)
            EXPECT_EQ (TW2OutputStage::cornerTangent (c.piF, c.f, fs), std::tan (c.piF / fs)) << "fs " << fs << " f " << c.f;

    // Below 32 kHz only the corners above 0.45 fs move.
    EXPECT_EQ (TW2OutputStage::cornerTangent (22632.03347646085, 7204.0, 22050.0), std::tan (22632.03347646085 / 22050.0));
    // At 22050 Hz, 0.45 fs is 9922.5. 7204 lies under it and keeps its tangent, while 15621 lies
    // over it and is held at tan (0.45 pi).
    EXPECT_EQ (TW2OutputStage::cornerTangent (49074.81884172611, 15621.0, 22050.0), std::tan (3.141592653589793 * 0.45));
}

TEST (SignalChain, BlockSizeDoesNotChangeTheOutput)
{
    const auto in = noise (5000, 9);
    std::vector<float> reference;

    for (uint8_t bypass : { 0, 1 })
    {
        for (uint8_t vintage : { 0, 1 })
        {
            // 512 comes first for every bypass and vintage pairing, so the reference is that
            // pairing's 512-frame rendering. 37 divides neither 512 nor 5000, so block edges fall
            // on different frames in each run.
            for (uint32_t blockSize : { 512u, 1u, 37u, 500u })
            {
                Chain chain (44100.0);
                chain.setLevels (0.7f, 0.8f, 1.6f);
                chain.setInt (Tarnwell2::programHandle, 63);
                chain.setByte (Tarnwell2::bypassHandle, bypass);
                chain.setByte (Tarnwell2::vintageModeHandle, vintage);
                auto out = chain.render (in, blockSize);

                if (blockSize == 512)
                    reference = out;
                else
                    EXPECT_EQ (0, std::memcmp (out.data(), reference.data(), out.size() * sizeof (float)))
                        << "block size " << blockSize << " bypass " << int (bypass) << " vintage " << int (vintage);
            }
        }
    }
}

TEST (SignalChain, EveryProgramRendersFiniteOutput)
{
    for (int32_t program = 0; program < 100; ++program)
    {
        Chain chain (48000.0);
        chain.setLevels (0.5f);
        chain.setInt (Tarnwell2::programHandle, program);
        // Each program gets its own noise seed, program + 1. The state's program must read back as
        // the value set.
        auto out = chain.render (noise (2048, static_cast<uint32_t> (program) + 1));
        EXPECT_TRUE (allFinite (out)) << "program " << program;
        EXPECT_EQ (chain.s.unit.program, program);
    }
}

//==============================================================================
namespace
{
    struct MeterEvent
    {
        uint32_t frame;
        float value;
    };

    std::vector<MeterEvent> takeEvents (Tarnwell2& p)
    {
        std::vector<MeterEvent> events;
        // The callback receives the vector as context. It checks that each event is a 4-byte value
        // of type 0 on handle 9, then copies the bytes with memcpy, which needs no alignment of
        // data. Frames are offsets within the block that produced them.
        p.iterateOutputEvents (Tarnwell2::levelOutHandle, &events,
                               [] (void* context, uint32_t handle, uint32_t typeIndex, uint32_t frame, const void* data, uint32_t size)
                               {
                                   EXPECT_EQ (handle, 9u);
                                   EXPECT_EQ (typeIndex, 0u);
                                   EXPECT_EQ (size, 4u);
                                   float v;
                                   std::memcpy (&v, data, 4);
                                   static_cast<std::vector<MeterEvent>*> (context)->push_back ({ frame, v });
                                   return true;
                               });
        return events;
    }
}

TEST (LevelMeter, IntervalAndFirstReportOfSilence)
{
    struct Case { double fs; int32_t interval; };
    // Each interval is the rate times 0.03 with the fraction dropped: 44100 gives 1323, 22050
    // gives 661 (from 661.5), and 1000 gives 30.
    const Case cases[] = { { 44100.0, 1323 }, { 48000.0, 1440 }, { 96000.0, 2880 }, { 192000.0, 5760 },
                           { 22050.0, 661 }, { 1000.0, 30 } };

    for (auto c : cases)
    {
        Chain chain (c.fs);
        chain.setByte (Tarnwell2::bypassHandle, 1);
        std::vector<MeterEvent> events;

        // Render in blocks of 100 frames so the report lands inside a later block.
        int framesRendered = 0;

        // Events are taken after every 100-frame block, whose frame offsets restart at 0, so each
        // event is shifted by its block's start. At 44100 Hz the first report lands at frame 1322,
        // offset 22 in the block starting at 1300.
        while (framesRendered < c.interval)
        {
            chain.renderConstant (0.0f, 0.0f, 100);
            framesRendered += 100;
            auto got = takeEvents (*chain.p);

            for (auto& e : got)
                events.push_back ({ e.frame + static_cast<uint32_t> (framesRendered - 100), e.value });
        }

        EXPECT_EQ (chain.s.meter.interval, c.interval) << "fs " << c.fs;
        ASSERT_GE (events.size(), 1u) << "fs " << c.fs;
        EXPECT_EQ (events[0].frame, static_cast<uint32_t> (c.interval - 1)) << "fs " << c.fs;
        // Silence reports the -60 dB floor.
        EXPECT_EQ (events[0].value, -60.0f) << "fs " << c.fs;
    }
}

TEST (LevelMeter, ReportsPeakInDecibelsThenHalvesIt)
{
    Chain chain (48000.0);
    chain.setByte (Tarnwell2::bypassHandle, 1);
    // 1439 frames are one short of the 1440-frame interval at 48000 Hz, so nothing is reported
    // yet.
    chain.renderConstant (0.0f, 0.0f, 1439);
    ASSERT_TRUE (takeEvents (*chain.p).empty());

    // The peak is set directly, so the report at the 1440th frame, the only frame of the next
    // block, is 20 log10 1 = 0 dB at offset 0. Events stay queued across both renders until taken.
    chain.s.meter.peak = 1.0f;
    chain.renderConstant (0.0f, 0.0f, 1);
    // The next 1440 frames carry no signal, so the next report is the halved peak 0.5. They render
    // as blocks of 512, 512 and 416, which puts the last frame at offset 1439 - 1024 = 415.
    chain.renderConstant (0.0f, 0.0f, 1440);

    auto events = takeEvents (*chain.p);
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].value, 0.0f);
    EXPECT_EQ (events[0].frame, 0u);
    EXPECT_EQ (events[1].value, 20.0f * std::log10 (0.5f));
    EXPECT_NEAR (events[1].value, -6.0206f, 1.0e-4f);
    EXPECT_EQ (events[1].frame, 1439u % 512u) << "the offset is the frame within its block";

    // The peak keeps halving with no new signal until it drops under the floor.
    chain.renderConstant (0.0f, 0.0f, 1440 * 16);
    events = takeEvents (*chain.p);
    ASSERT_EQ (events.size(), 16u);
    // After the two halvings so far, report k of these 16 is 2^-(k+2). Report 14 is 2^-16 =
    // 1/65536, and report 15, at 2^-17 ≈ 7.6e-6, falls to the floor.
    EXPECT_EQ (events[14].value, 20.0f * std::log10 (1.0f / 65536.0f));
    EXPECT_EQ (events[15].value, -60.0f) << "a peak of 2^-17 is below 0.00001";
}

TEST (LevelMeter, VeryLowRatesReportOnEveryFrameAndOverflowCountsAsXrun)
{
    for (double fs : { 30.0, 50.0 })
    {
        Chain chain (fs);
        chain.setByte (Tarnwell2::bypassHandle, 1);
        // The 40 frames render as a single block of 40.
        chain.renderConstant (0.0f, 0.0f, 40);

        EXPECT_EQ (chain.s.levelEventCount, 40) << "fs " << fs;
        auto events = takeEvents (*chain.p);
        // All 40 reports are counted, but only 32 come back from the queue. The surplus counts as
        // one xrun, and taking the events resets the count.
        EXPECT_EQ (events.size(), 32u) << "fs " << fs;
        EXPECT_EQ (events[31].frame, 31u);
        EXPECT_EQ (chain.p->xruns, 1u);
        EXPECT_EQ (chain.s.levelEventCount, 0);
        EXPECT_TRUE (takeEvents (*chain.p).empty());
        EXPECT_EQ (chain.p->xruns, 1u) << "an empty queue is no xrun";
    }
}

TEST (LevelMeter, KeepsReportingInBypassAndMeasuresTheOutput)
{
    Chain chain (44100.0);
    chain.setByte (Tarnwell2::bypassHandle, 1);
    // 1323 frames are exactly one interval at 44100 Hz, so one report comes back. Its value is the
    // dB of the largest output sample after the DC blocker, not of the 0.5 input.
    auto out = chain.renderConstant (0.5f, -0.25f, 1323);

    float peak = 0;

    for (auto v : out)
        peak = std::max (peak, std::abs (v));

    auto events = takeEvents (*chain.p);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].value, 20.0f * std::log10 (peak));
}
