/*
 * Tests reading patch resources as audio data. readManifestResourceAsAudioData decodes a file
 * named relative to the manifest into an "AudioFile" object holding a vector of per-frame float
 * vectors and a float64 sample rate, or gives void when it fails. Its annotation may pick one
 * source channel or ask for a resample rate. The AudioFolder fixture writes files into a temporary
 * folder that its manifest points at, and decode copies each result into plain vectors while
 * checking its layout. Further tests compare resampleChannel with a direct sum over its
 * windowed-sinc kernel, and check that replaceFilenameStringsWithAudioData walks nested values.
 */
#include "DiskPatchFixtures.h"

#include <patch/AudioFileResources.h>
#include <vesper/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <optional>

namespace
{
    using namespace vesper;
    using vesper::test::TemporaryFolder;
    using vesper::test::sineSignal;
    using vesper::test::writeAudioFile;

    // Each format joins a libsndfile container with a sample encoding; the lossy pair is checked
    // against a looser tolerance below.
    constexpr int wavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    constexpr int flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    constexpr int oggVorbis = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    constexpr int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;

    // An audio data value taken apart, so that failures print plainly.
    struct Decoded
    {
        double sampleRate = 0;
        std::vector<std::vector<float>> frames;

        // The channel count is taken from the first frame, so a result with no frames reports 0
        // channels.
        size_t numChannels() const     { return frames.empty() ? 0 : frames.front().size(); }
        float at (size_t frame, size_t channel) const   { return frames[frame][channel]; }
    };

    // Void becomes nullopt so that callers can test for failure. Otherwise the member order
    // (frames, then sampleRate) and the float32 sample type are checked; failed EXPECTs are
    // recorded but decoding goes on.
    std::optional<Decoded> decode (const value::ValueView& audio)
    {
        if (audio.isVoid())
            return {};

        EXPECT_TRUE (audio.isObjectWithClassName ("AudioFile"));
        EXPECT_EQ (audio.getObjectMemberAt (0).name, "frames");
        EXPECT_EQ (audio.getObjectMemberAt (1).name, "sampleRate");
        EXPECT_TRUE (audio["sampleRate"].isFloat64());

        Decoded result;
        result.sampleRate = audio["sampleRate"].getFloat64();

        for (auto frame : audio["frames"])
        {
            EXPECT_TRUE (frame.isVector());
            auto& samples = result.frames.emplace_back();

            for (auto sample : frame)
            {
                EXPECT_TRUE (sample.isFloat32());
                samples.push_back (sample.getFloat32());
            }
        }

        return result;
    }

    struct AudioFolder  : public ::testing::Test
    {
        TemporaryFolder folder;
        PatchManifest manifest = folder.createManifest();

        // The annotation is parsed from JSON text; the default "{}" asks for neither a channel nor
        // a resample rate.
        std::optional<Decoded> read (const std::string& file, const std::string& annotationJSON = "{}")
        {
            auto annotation = json::parse (annotationJSON);
            return decode (readManifestResourceAsAudioData (manifest, file, annotation));
        }

        void writeSine (const std::string& file, int format, int channels, int rate, uint32_t frames)
        {
            writeAudioFile (folder.path / file, format, channels, rate, frames, sineSignal());
        }
    };

    //==============================================================================
    TEST_F (AudioFolder, DecodesEachFormatInMonoAndStereo)
    {
        struct Case
        {
            const char* file;
            int format;
            float tolerance;
        };

        // 16-bit files may differ by 1/16384, which is two steps of 1/32768; float WAV must be
        // exact, and the lossy codecs get 0.05.
        const Case cases[] =
        {
            { "float.wav",  wavFloat,  0.0f },
            { "pcm16.wav",  wav16,     1.0f / 16384 },
            { "pcm16.flac", flac16,    1.0f / 16384 },
            { "lossy.ogg",  oggVorbis, 0.05f },
            { "lossy.mp3",  mp3,       0.05f },
        };

        for (auto& c : cases)
        {
            for (int channels : { 1, 2 })
            {
                // Prefixing the channel count gives each mono and stereo file its own name, such
                // as "2-lossy.mp3".
                auto name = std::to_string (channels) + "-" + c.file;
                writeSine (name, c.format, channels, 44100, 4410);
                auto decoded = read (name);

                ASSERT_TRUE (decoded) << name;
                EXPECT_EQ (decoded->sampleRate, 44100.0) << name;
                ASSERT_EQ (decoded->frames.size(), 4410u) << name;
                EXPECT_EQ (decoded->numChannels(), static_cast<size_t> (channels)) << name;

                auto expected = sineSignal();
                float worst = 0;

                // The lossy codecs ramp in and out at the ends; the middle must match.
                for (uint32_t f = 200; f < 4200; ++f)
                    for (int ch = 0; ch < channels; ++ch)
                        worst = std::max (worst, std::abs (decoded->at (f, static_cast<size_t> (ch)) - expected (f, static_cast<uint32_t> (ch))));

                EXPECT_LE (worst, c.tolerance) << name;
            }
        }
    }

    TEST_F (AudioFolder, LimitsAndFailuresGiveVoid)
    {
        writeSine ("stereo.wav", wavFloat, 2, 48000, 1000);
        writeSine ("sixteen.wav", wavFloat, 16, 48000, 10);
        writeSine ("seventeen.wav", wavFloat, 17, 48000, 10);
        // These two differ by one frame: 4,800,000 mono frames must read and 4,800,001 must not.
        // Both are below maxAudioDataSamples (9,600,000), so frame count is bounded by itself as
        // well.
        writeAudioFile (folder.path / "longest.flac", flac16, 1, 48000, 4'800'000, [] (uint32_t, uint32_t) { return 0.0f; });
        writeAudioFile (folder.path / "too-long.flac", flac16, 1, 48000, 4'800'001, [] (uint32_t, uint32_t) { return 0.0f; });
        writeSine ("empty.wav", wavFloat, 2, 22050, 0);
        // Four thousand 'x' bytes, with no audio header at all.
        folder.write ("corrupt.wav", std::string (4000, 'x'));
        folder.write ("text.wav", "RIFF, but nothing else");
        folder.write ("silent.flac", "");

        // A FLAC file of ten frames whose header claims 68,719,476,735.
        writeSine ("claims-billions.flac", flac16, 1, 48000, 10);
        {
            auto bytes = test::readBytes (folder.path / "claims-billions.flac");
            ASSERT_EQ (bytes.substr (0, 4), "fLaC");
            // In a FLAC file, the low four bits of byte 21 and bytes 22–25 hold the 36-bit
            // total-sample count of the STREAMINFO block; setting them all to ones gives 2^36 − 1,
            // while only ten frames follow.
            bytes[21] = static_cast<char> (bytes[21] | 0x0f);

            for (int i = 22; i < 26; ++i)
                bytes[static_cast<size_t> (i)] = static_cast<char> (0xff);

            test::writeBytes (folder.path / "claims-billions.flac", bytes);
        }

        // A WAV file cut off half-way through its samples.
        writeSine ("truncated.wav", wav16, 2, 48000, 1000);
        {
            auto bytes = test::readBytes (folder.path / "truncated.wav");
            // Keeping the first half of the bytes leaves the header but only about half of the
            // samples it announces.
            test::writeBytes (folder.path / "truncated.wav", bytes.substr (0, bytes.size() / 2));
        }

        // Outside the patch folder: a readable file that no name may reach.
        writeSine ("../outside-" + folder.path.filename().string() + ".wav", wavFloat, 1, 48000, 10);

        struct Case
        {
            std::string file, annotation;
            std::optional<size_t> frames, channels;
        };

        // An empty frames value means void is expected. Only an integer sourceChannel picks a
        // channel: 1.0, "1" and an annotation that is an array are all ignored, and the file comes
        // back as stereo. Indexes -1, 2 and 5,000,000,000 are refused. Sixteen channels read, but
        // seventeen do not.
        const Case cases[] =
        {
            { "stereo.wav",          "{}",                    1000, 2 },
            { "missing.wav",         "{}",                    {}, {} },
            { "corrupt.wav",         "{}",                    {}, {} },
            { "text.wav",            "{}",                    {}, {} },
            { "silent.flac",         "{}",                    {}, {} },
            { "claims-billions.flac", "{}",                   {}, {} },
            { "longest.flac",        "{}",                    4'800'000, 1 },
            { "too-long.flac",       "{}",                    {}, {} },
            { "sixteen.wav",         "{}",                    10, 16 },
            { "seventeen.wav",       "{}",                    {}, {} },
            { "empty.wav",           "{}",                    0, 0 },
            { "empty.wav",           R"({"sourceChannel": 0})", {}, {} },
            { "../outside-" + folder.path.filename().string() + ".wav", "{}", {}, {} },
            { (folder.path.parent_path() / ("outside-" + folder.path.filename().string() + ".wav")).string(), "{}", {}, {} },
            { "stereo.wav",          R"({"sourceChannel": 1})",    1000, 1 },
            { "stereo.wav",          R"({"sourceChannel": 1.0})",  1000, 2 },
            { "stereo.wav",          R"({"sourceChannel": "1"})",  1000, 2 },
            { "stereo.wav",          R"({"sourceChannel": -1})",   {}, {} },
            { "stereo.wav",          R"({"sourceChannel": 2})",    {}, {} },
            { "stereo.wav",          R"({"sourceChannel": 5000000000})", {}, {} },
            { "stereo.wav",          R"([1, 2])",                  1000, 2 },
        };

        for (auto& c : cases)
        {
            // The longest file has millions of frames: only its shape is looked at.
            auto audio = readManifestResourceAsAudioData (manifest, c.file, json::parse (c.annotation));
            auto what = c.file + " " + c.annotation;

            // With no expected frame count, the read must fail with void.
            if (! c.frames)
            {
                EXPECT_TRUE (audio.isVoid()) << what;
                continue;
            }

            ASSERT_TRUE (audio.isObjectWithClassName ("AudioFile")) << what;
            auto frames = audio["frames"];
            EXPECT_EQ (frames.size(), *c.frames) << what;
            // An empty result has no first frame to count channels in, so 0 stands for its channel
            // count.
            EXPECT_EQ (frames.size() == 0 ? 0 : frames[0].size(), *c.channels) << what;
        }

        // Whatever a cut-off file gives, it holds no more than the file had.
        if (auto truncated = read ("truncated.wav"))
        {
            EXPECT_LT (truncated->frames.size(), 1000u);
        }

        // A file with no frames still reports its own rate, 22050.
        EXPECT_EQ (read ("empty.wav")->sampleRate, 22050.0);
    }

    TEST_F (AudioFolder, WhatAFileGivesIsBoundedByWhatThePatchAsksFor)
    {
        // Long multichannel files: a patch may keep one channel of a file far larger than
        // what it may keep whole, and may shrink one channel by a ratio that would cost too
        // much on two. Silence compresses to a few kilobytes, so each file is small on disk
        // and large once decoded.
        const auto silence = [] (uint32_t, uint32_t) { return 0.0f; };
        // At 384 kHz, 4,800,000 frames become 100,000 at 8 kHz, a ratio of 48. Eight channels hold
        // 38,400,000 samples, four times the limit, and that is refused even after resampling. One
        // channel of the same file at the same ratio is accepted, but two channels of the
        // two-channel file are refused as too costly. The ratio for 5000 is 76.8, which is past
        // the 64 that the resampling test allows.
        writeAudioFile (folder.path / "eight-channels.flac", flac16, 8, 384000, 4'800'000, silence);
        writeAudioFile (folder.path / "two-channels.flac", flac16, 2, 384000, 4'800'000, silence);
        // Here 4 × 2,400,000 = 9,600,000 is exactly maxAudioDataSamples, while 4 × 2,400,001 =
        // 9,600,004 is over it. Resampling to 96 kHz would double the first to 19,200,000, and
        // keeping one channel of the second leaves 2,400,001.
        writeAudioFile (folder.path / "four-channels-at-the-limit.flac", flac16, 4, 48000, 2'400'000, silence);
        writeAudioFile (folder.path / "four-channels-past-the-limit.flac", flac16, 4, 48000, 2'400'001, silence);

        // This pins the limit so that the case sizes above sit exactly on it and just past it.
        ASSERT_EQ (maxAudioDataSamples, 9'600'000);

        struct Case
        {
            const char* file;
            const char* annotation;
            std::optional<size_t> frames, channels;
            const char* refusal = nullptr;
        };

        const Case cases[] =
        {
            { "eight-channels.flac",              R"({"resample": 8000})",                     {}, {}, "Audio data would hold too many samples" },
            { "eight-channels.flac",              R"({})",                                     {}, {}, "Audio data would hold too many samples" },
            { "eight-channels.flac",              R"({"resample": 8000, "sourceChannel": 7})", 100'000, 1 },
            { "eight-channels.flac",              R"({"sourceChannel": 8})",                   {}, {}, "sourceChannel index is out-of-range" },
            { "two-channels.flac",                R"({"resample": 8000})",                     {}, {}, "Resampling would cost too much" },
            { "two-channels.flac",                R"({"resample": 5000})",                     {}, {}, "Resampling ratio is out-of-range" },
            { "four-channels-at-the-limit.flac",  R"({})",                                     2'400'000, 4 },
            { "four-channels-at-the-limit.flac",  R"({"resample": 96000})",                    {}, {}, "Audio data would hold too many samples" },
            { "four-channels-past-the-limit.flac", R"({})",                                    {}, {}, "Audio data would hold too many samples" },
            { "four-channels-past-the-limit.flac", R"({"sourceChannel": 2})",                  2'400'001, 1 },
        };

        for (auto& c : cases)
        {
            auto what = std::string (c.file) + " " + c.annotation;
            // Refusals are printed on stderr as `Audio file "<name>" refused: <reason>` with a
            // newline, and an accepted read must print nothing.
            testing::internal::CaptureStderr();
            auto audio = readManifestResourceAsAudioData (manifest, c.file, json::parse (c.annotation));
            auto said = testing::internal::GetCapturedStderr();

            if (c.refusal != nullptr)
            {
                EXPECT_TRUE (audio.isVoid()) << what;
                EXPECT_EQ (said, "Audio file \"" + std::string (c.file) + "\" refused: " + c.refusal + "\n") << what;
                continue;
            }

            EXPECT_EQ (said, "") << what;
            ASSERT_TRUE (audio.isObjectWithClassName ("AudioFile")) << what;
            auto frames = audio["frames"];
            ASSERT_EQ (frames.size(), *c.frames) << what;
            ASSERT_EQ (frames[0].size(), *c.channels) << what;

            // Silence stays silence, however it was shrunk.
            for (uint32_t f = 0; f < frames.size(); f += 997)
                ASSERT_EQ (frames[f][0].getFloat32(), 0.0f) << what << ", frame " << f;
        }
    }

    TEST_F (AudioFolder, SourceChannelKeepsThatChannelAsOneElementFrames)
    {
        writeSine ("stereo.flac", flac16, 2, 44100, 500);
        auto expected = sineSignal();

        // Resampling to the file's own rate of 44100 must give the same 500 frames as no
        // resampling.
        for (auto annotation : { R"({"sourceChannel": 1})", R"({"sourceChannel": 1, "resample": 44100})" })
        {
            auto right = read ("stereo.flac", annotation);
            ASSERT_TRUE (right) << annotation;
            ASSERT_EQ (right->frames.size(), 500u);
            EXPECT_EQ (right->numChannels(), 1u);

            for (uint32_t f = 0; f < 500; ++f)
                ASSERT_NEAR (right->at (f, 0), expected (f, 1), 1.0f / 16384) << "frame " << f;
        }
    }

    TEST_F (AudioFolder, ResamplingRatesAndBounds)
    {
        // short.wav holds 100 frames at 1000 Hz, and long.wav holds 100,000 frames at that rate.
        writeSine ("short.wav", wavFloat, 1, 1000, 100);
        writeSine ("long.wav", wavFloat, 1, 1000, 100'000);

        struct Case
        {
            const char* file;
            const char* annotation;
            std::optional<size_t> frames;
            double sampleRate = 0;
        };

        // The new length is frames × new rate / old rate, rounded. For 1000.9 that is 100.09,
        // which rounds to 100, so the rate stays 1000. Zero, negative and string rates are
        // ignored. 64000 is a ratio of 64 and is accepted, while 64001 is past it. 15.625 (1000 /
        // 64) gives 1.5625, which rounds to 2, while 15.6 is a ratio past 64. For long.wav, 48001
        // gives 4,800,100 frames, which is over the 4,800,000-frame bound.
        const Case cases[] =
        {
            { "short.wav", R"({"resample": 1000})",      100,  1000 },
            { "short.wav", R"({"resample": 1000.9})",    100,  1000 },
            { "short.wav", R"({"resample": 998})",       100,  1000 },      // 99.8 frames round to 100: the rate stays
            { "short.wav", R"({"resample": 0})",         100,  1000 },
            { "short.wav", R"({"resample": -500})",      100,  1000 },
            { "short.wav", R"({"resample": "2000"})",    100,  1000 },
            { "short.wav", R"({"resample": 2000})",      200,  2000 },
            { "short.wav", R"({"resample": 500})",       50,   500 },
            { "short.wav", R"({"resample": 64000})",     6400, 64000 },
            { "short.wav", R"({"resample": 64001})",     {} },
            { "short.wav", R"({"resample": 15.625})",    2,    15.625 },
            { "short.wav", R"({"resample": 15.6})",      {} },
            { "long.wav",  R"({"resample": 48001})",     {} },
        };

        for (auto& c : cases)
        {
            auto decoded = read (c.file, c.annotation);
            auto what = std::string (c.file) + " " + c.annotation;

            if (! c.frames)
            {
                EXPECT_FALSE (decoded) << what;
                continue;
            }

            ASSERT_TRUE (decoded) << what;
            EXPECT_EQ (decoded->frames.size(), *c.frames) << what;
            EXPECT_EQ (decoded->sampleRate, c.sampleRate) << what;
        }
    }

    //==============================================================================
    TEST (Resampler, UpsamplingInterpolatesWithTheWindowedSincKernel)
    {
        // An impulse doubled in length: the samples between the old ones are the kernel at
        // half-sample offsets, K(t) = sinc(t) × (0.5 + 0.5 cos(πt / 10)).
        std::vector<float> impulse (40, 0.0f);
        // Doubling the length moves the impulse from 20 to 40. Output 39 sits at input position
        // 19.5, which is 0.5 from the impulse, and output 37 sits 1.5 away. Output 42 is exactly 1
        // away, where sinc is zero. Outputs 19 and 61 lie 10.5 away, outside the kernel.
        impulse[20] = 1.0f;
        auto result = resampleChannel (impulse, 80);

        ASSERT_EQ (result.size(), 80u);
        EXPECT_NEAR (result[40], 1.0f, 1e-6f);
        EXPECT_NEAR (result[39], 0.632701f, 1e-5f);     // K(0.5)
        EXPECT_NEAR (result[41], 0.632701f, 1e-5f);     // K(-0.5)
        EXPECT_NEAR (result[37], -0.200642f, 1e-5f);    // K(1.5)
        EXPECT_NEAR (result[42], 0.0f, 1e-6f);          // K(1)
        EXPECT_NEAR (result[19], 0.0f, 1e-6f);          // beyond ±10 samples
        EXPECT_NEAR (result[61], 0.0f, 1e-6f);
    }

    TEST (Resampler, DownsamplingFiltersWhatTheNewRateCannotCarry)
    {
        // Builds a unit-amplitude sine with the given number of cycles per sample.
        auto sine = [] (double cyclesPerSample, size_t length)
        {
            std::vector<float> samples (length);

            for (size_t i = 0; i < length; ++i)
                samples[i] = static_cast<float> (std::sin (2.0 * std::numbers::pi * cyclesPerSample * static_cast<double> (i)));

            return samples;
        };

        // Only the middle half is measured, away from the ends where the kernel runs off the
        // signal.
        auto peakInTheMiddle = [] (const std::vector<float>& samples)
        {
            float peak = 0;

            for (size_t i = samples.size() / 4; i < samples.size() * 3 / 4; ++i)
                peak = std::max (peak, std::abs (samples[i]));

            return peak;
        };

        // Halving the length: a slow sine keeps its level, one above the new limit is removed.
        auto slow = resampleChannel (sine (0.02, 2000), 1000);
        // After halving, 0.02 cycles per input sample becomes 0.04 per output sample, well inside
        // the 0.5 that can be carried. 0.4 becomes 0.8, which is past that limit and must be
        // filtered out.
        auto fast = resampleChannel (sine (0.4, 2000), 1000);

        ASSERT_EQ (slow.size(), 1000u);
        EXPECT_NEAR (peakInTheMiddle (slow), 1.0f, 0.02f);
        EXPECT_LT (peakInTheMiddle (fast), 0.05f);

        // The slow sine is still at its place: sample i of the result is sample 2i of the original.
        auto original = sine (0.02, 2000);

        for (size_t i = 250; i < 750; ++i)
            ASSERT_NEAR (slow[i], original[2 * i], 0.02f) << "sample " << i;
    }

    TEST (Resampler, MatchesTheKernelWorkedOutAtEveryTap)
    {
        // The resampler as written down, with the kernel worked out for every tap of every
        // sample: the fast one must give the same samples, within float rounding.
        auto kernel = [] (float t)
        {
            // K(0) is the limit of sin(x)/x, returned directly to avoid 0/0, and the window ends
            // at ±10 samples.
            if (t == 0.0f)
                return 1.0f;

            if (std::abs (t) > 10.0f)
                return 0.0f;

            auto x = std::numbers::pi_v<float> * t;
            return std::sin (x) / x * (0.5f + 0.5f * std::cos (x / 10.0f));
        };

        // Output j sits at input position j × step. Taps are centred on base, the next whole
        // sample at or above that position, and tap k lies k + offset from it. For position 19.5,
        // base is 20 and offset is 0.5, so sample 20 + k is weighted by K(k + 0.5).
        auto interpolate = [&] (const std::vector<float>& x, size_t newLength)
        {
            auto length = static_cast<int64_t> (x.size());
            auto step = static_cast<double> (x.size()) / static_cast<double> (newLength);
            std::vector<float> result (newLength);
            double position = 0;

            for (size_t j = 0; j < newLength; ++j, position += step)
            {
                auto index = static_cast<int64_t> (position);
                auto fraction = static_cast<float> (position - static_cast<double> (index));
                auto base = fraction > 0 ? index + 1 : index;
                auto offset = fraction > 0 ? 1.0f - fraction : 0.0f;
                float sum = 0;

                for (int k = -10; k <= 10; ++k)
                    if (auto i = base + k; i >= 0 && i < length)
                        sum += x[static_cast<size_t> (i)] * kernel (static_cast<float> (k) + offset);

                result[j] = sum;
            }

            return result;
        };

        // Growing signals are interpolated directly. Shrinking ones are first low-passed by the
        // kernel stretched to 10 / ratio taps on each side, which is 20 when halving. The sum is
        // scaled by ratio to keep unity gain, and the filtered signal is then interpolated.
        auto reference = [&] (const std::vector<float>& x, size_t newLength)
        {
            if (x.size() < newLength)
                return interpolate (x, newLength);

            auto length = static_cast<int64_t> (x.size());
            auto ratio = static_cast<float> (newLength) / static_cast<float> (x.size());
            auto halfWidth = static_cast<int64_t> (10.0f / ratio);
            std::vector<float> lowPassed (x.size());

            for (int64_t i = 0; i < length; ++i)
            {
                float sum = 0;

                for (auto k = -halfWidth; k <= halfWidth; ++k)
                    if (auto n = i + k; n >= 0 && n < length)
                        sum += x[static_cast<size_t> (n)] * kernel (static_cast<float> (k) * ratio);

                lowPassed[static_cast<size_t> (i)] = ratio * sum;
            }

            return interpolate (lowPassed, newLength);
        };

        struct Case { size_t length, newLength; };

        const Case cases[] =
        {
            { 1000, 1088 },  { 1088, 1000 },     // 44.1 kHz to 48 kHz and back
            { 500, 1000 },   { 1000, 500 },      // doubling and halving
            { 997, 1013 },   { 3001, 2999 },     // lengths without a common factor
            { 100, 6400 },   { 6400, 100 },      // the largest ratios, both ways
            { 4800, 100 },   { 4800, 229 },      // far fewer outputs than their taps reach
            { 30, 29 },      { 10, 700 },        // signals shorter than the kernel
        };

        // A seeded generator makes the noise, which spreads energy across all frequencies, the
        // same on every run.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> noise (-0.1f, 0.1f);

        for (auto& c : cases)
        {
            std::vector<float> signal (c.length);

            for (size_t i = 0; i < c.length; ++i)
                signal[i] = 0.6f * std::sin (0.05f * static_cast<float> (i)) + 0.3f * std::sin (1.3f * static_cast<float> (i)) + noise (random);

            // The fast resampler must match this direct sum to within 1e-6 at every output sample.
            auto expected = reference (signal, c.newLength);
            auto result = resampleChannel (signal, c.newLength);
            ASSERT_EQ (result.size(), c.newLength);

            float worst = 0;

            for (size_t j = 0; j < c.newLength; ++j)
                worst = std::max (worst, std::abs (result[j] - expected[j]));

            EXPECT_LE (worst, 1.0e-6f) << c.length << " to " << c.newLength;
        }
    }

    //==============================================================================
    TEST_F (AudioFolder, FileNamesInsideValuesBecomeAudioData)
    {
        writeSine ("a.wav", wavFloat, 1, 8000, 10);
        writeSine ("sub/b.flac", flac16, 2, 8000, 20);

        // Only strings that name readable files are replaced. Other strings, numbers, booleans,
        // empty arrays and null pass through unchanged, and object member names are kept.
        auto value = json::parse (R"(["a.wav", "not a file", 3, {"inner": "sub/b.flac", "flag": true}, [], null])");
        auto replaced = replaceFilenameStringsWithAudioData (manifest, value, json::parse ("{}"));

        ASSERT_TRUE (replaced.isArray());
        ASSERT_EQ (replaced.size(), 6u);
        EXPECT_EQ (decode (replaced[0])->frames.size(), 10u);
        EXPECT_EQ (replaced[1].getString(), "not a file");
        EXPECT_EQ (replaced[2].get<int>(), 3);
        EXPECT_EQ (replaced[3].getObjectMemberAt (0).name, "inner");
        EXPECT_EQ (decode (replaced[3]["inner"])->numChannels(), 2u);
        EXPECT_TRUE (replaced[3]["flag"].getBool());
        EXPECT_TRUE (replaced[4].isArray());
        EXPECT_TRUE (replaced[5].isVoid());

        // An object keeps its class name; the annotation applies to every string inside.
        value::Value object (value::Type::createObject ("Samples"));
        object.addMember ("first", "a.wav");
        object.addMember ("second", "sub/b.flac");
        // The annotation applies to every string, and mono a.wav has no channel 1, so its read
        // fails and the string stays, while sub/b.flac keeps one channel.
        auto channelOne = replaceFilenameStringsWithAudioData (manifest, object, json::parse (R"({"sourceChannel": 1})"));

        EXPECT_TRUE (channelOne.isObjectWithClassName ("Samples"));
        EXPECT_EQ (channelOne["first"].getString(), "a.wav");      // mono: there is no channel 1
        EXPECT_EQ (decode (channelOne["second"])->numChannels(), 1u);

        // Without a file reader the strings stay, while the reader itself throws.
        PatchManifest withoutReader;
        EXPECT_EQ (replaceFilenameStringsWithAudioData (withoutReader, value, {})[0].getString(), "a.wav");
        EXPECT_THROW (readManifestResourceAsAudioData (withoutReader, "a.wav", {}), std::bad_function_call);
    }
}
