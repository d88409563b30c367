#include "AudioFileResources.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <istream>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>

namespace vesper
{

namespace
{
    // Every failure inside the reader ends the same way (a void value). A file that is not
    // audio, or cannot be decoded, fails quietly: the resolver tries every string of a value
    // as a file name. An audio file that the patch asks too much of is refused, and the
    // refusal is reported, since nothing else would tell the patch's author why.
    struct AudioFileError  : public std::runtime_error
    {
        AudioFileError (const char* message, bool shouldReport)  : std::runtime_error (message), isReported (shouldReport) {}

        bool isReported;
    };

    [[noreturn]] void fail (const char* message)
    {
        throw AudioFileError (message, false);
    }

    [[noreturn]] void refuse (const char* message)
    {
        throw AudioFileError (message, true);
    }

    //==============================================================================
    // libsndfile reads the patch's stream through these callbacks, with positions counted
    // from where the stream stood when the reader was asked for it.
    struct StreamSource
    {
        StreamSource (std::istream& s)  : stream (s)
        {
            start = stream.tellg();

            if (start < 0)
                fail ("Cannot open file");

            stream.seekg (0, std::ios::end);
            auto end = static_cast<std::streamoff> (stream.tellg());

            if (end < start)
                fail ("Cannot open file");

            length = static_cast<sf_count_t> (end - start);
            rewind();
        }

        bool rewind()
        {
            stream.clear();
            stream.seekg (start);
            return ! stream.fail();
        }

        static StreamSource& from (void* userData)      { return *static_cast<StreamSource*> (userData); }

        static sf_count_t getLength (void* userData)
        {
            return from (userData).length;
        }

        static sf_count_t seek (sf_count_t offset, int whence, void* userData)
        {
            try
            {
                auto& source = from (userData);
                sf_count_t target = offset;

                if (whence == SEEK_CUR)
                    target += tell (userData);
                else if (whence == SEEK_END)
                    target += source.length;
                else if (whence != SEEK_SET)
                    return -1;

                if (target < 0)
                    return -1;

                source.stream.clear();
                source.stream.seekg (source.start + static_cast<std::streamoff> (target));

                if (source.stream.fail())
                {
                    source.stream.clear();
                    return -1;
                }

                return target;
            }
            catch (...)
            {
                return -1;
            }
        }

        static sf_count_t read (void* destination, sf_count_t count, void* userData)
        {
            try
            {
                auto& source = from (userData);

                if (count <= 0)
                    return 0;

                source.stream.read (static_cast<char*> (destination), static_cast<std::streamsize> (count));
                auto numRead = static_cast<sf_count_t> (source.stream.gcount());

                // A short read at the end of the file leaves the stream failed; later seeks must still work.
                if (source.stream.fail())
                    source.stream.clear();

                return numRead;
            }
            catch (...)
            {
                return 0;
            }
        }

        static sf_count_t write (const void*, sf_count_t, void*)
        {
            return 0;
        }

        static sf_count_t tell (void* userData)
        {
            try
            {
                auto& source = from (userData);
                auto position = static_cast<std::streamoff> (source.stream.tellg());

                if (position < 0)
                {
                    source.stream.clear();
                    return -1;
                }

                return static_cast<sf_count_t> (position - source.start);
            }
            catch (...)
            {
                return -1;
            }
        }

        std::istream& stream;
        std::streamoff start = 0;
        sf_count_t length = 0;
    };

    struct FileCloser
    {
        void operator() (SNDFILE* file) const noexcept     { sf_close (file); }
    };

    using SoundFile = std::unique_ptr<SNDFILE, FileCloser>;

    // The decoders, in the order in which they are offered a stream; each accepts only a
    // stream in its own format.
    struct AudioFormat
    {
        int majorFormat;
        int requiredSubtype;   // 0: any
    };

    constexpr AudioFormat audioFormats[] =
    {
        { SF_FORMAT_OGG,  SF_FORMAT_VORBIS },
        { SF_FORMAT_MPEG, 0 },
        { SF_FORMAT_FLAC, 0 },
        { SF_FORMAT_WAV,  0 },
        { SF_FORMAT_WAVEX, 0 },
    };

    bool isInFormat (const SF_INFO& info, const AudioFormat& format)
    {
        if ((info.format & SF_FORMAT_TYPEMASK) != format.majorFormat)
            return false;

        return format.requiredSubtype == 0 || (info.format & SF_FORMAT_SUBMASK) == format.requiredSubtype;
    }

    SoundFile openAudioFile (StreamSource& source, SF_INFO& info)
    {
        SF_VIRTUAL_IO io { StreamSource::getLength, StreamSource::seek, StreamSource::read,
                           StreamSource::write, StreamSource::tell };

        for (auto& format : audioFormats)
        {
            if (! source.rewind())
                break;

            info = {};
            SoundFile file (sf_open_virtual (&io, SFM_READ, &info, &source));

            if (file != nullptr && isInFormat (info, format))
                return file;
        }

        fail ("Cannot open file");
    }

    //==============================================================================
    struct AudioBuffer
    {
        std::vector<std::vector<float>> channels;
        int64_t numFrames = 0;
    };

    /// Decodes every frame, keeping only the channels asked for: all of them, or the one
    /// sourceChannel names.
    AudioBuffer readAllFrames (SNDFILE* file, int numChannels, int64_t numFrames, std::optional<int64_t> sourceChannel)
    {
        const auto firstKept = static_cast<int> (sourceChannel.value_or (0));
        const auto numKept = sourceChannel ? 1 : numChannels;

        AudioBuffer buffer;
        buffer.channels.resize (static_cast<size_t> (numKept));
        buffer.numFrames = numFrames;

        // The limits bound what the header may claim, so its length can be reserved at once;
        // a header that claims more frames than the file holds fails below.
        for (auto& channel : buffer.channels)
            channel.reserve (static_cast<size_t> (numFrames));

        constexpr sf_count_t framesPerRead = 4096;
        std::vector<float> interleaved (static_cast<size_t> (framesPerRead * numChannels));

        for (int64_t done = 0; done < numFrames;)
        {
            auto wanted = std::min<sf_count_t> (framesPerRead, numFrames - done);
            auto numRead = sf_readf_float (file, interleaved.data(), wanted);

            if (numRead <= 0)
                fail ("Failed to read from file");

            for (int c = 0; c < numKept; ++c)
            {
                auto& channel = buffer.channels[static_cast<size_t> (c)];
                const auto* source = interleaved.data() + firstKept + c;

                for (sf_count_t i = 0; i < numRead; ++i)
                    channel.push_back (source[i * numChannels]);
            }

            done += numRead;
        }

        return buffer;
    }

    double readResampleRate (const value::ValueView& annotation)
    {
        if (! annotation.isObject())
            return 0;

        auto rate = annotation["resample"];

        if (rate.isInt() || rate.isFloat())
            return rate.get<double>();

        return 0;
    }

    std::optional<int64_t> readSourceChannel (const value::ValueView& annotation)
    {
        if (! annotation.isObject())
            return {};

        auto channel = annotation["sourceChannel"];

        if (channel.isInt32())
            return channel.getInt32();

        if (channel.isInt64())
            return channel.getInt64();

        return {};
    }

    void resample (AudioBuffer& buffer, double& sampleRate, double targetRate)
    {
        if (targetRate < sampleRate / 64.0 || targetRate > sampleRate * 64.0)
            refuse ("Resampling ratio is out-of-range");

        auto newLength = static_cast<int64_t> (static_cast<double> (buffer.numFrames) * (targetRate / sampleRate) + 0.5);

        if (newLength > maxAudioFileFrames)
            refuse ("File too long");

        if (newLength * static_cast<int64_t> (buffer.channels.size()) > maxAudioDataSamples)
            refuse ("Audio data would hold too many samples");

        if (newLength == buffer.numFrames)
            return;

        const auto cost = getResamplingCost (static_cast<uint64_t> (buffer.numFrames), static_cast<uint64_t> (newLength));

        if (cost > maxResamplingCost / std::max<uint64_t> (1, buffer.channels.size()))
            refuse ("Resampling would cost too much");

        for (auto& channel : buffer.channels)
            channel = resampleChannel (channel, static_cast<size_t> (newLength));

        buffer.numFrames = newLength;
        sampleRate = targetRate;
    }

    value::Value createAudioDataValue (const AudioBuffer& buffer, double sampleRate)
    {
        auto numChannels = static_cast<uint32_t> (buffer.channels.size());
        auto numFrames = static_cast<uint32_t> (buffer.numFrames);
        value::Value frames;

        if (numFrames == 0 || numChannels == 0)
        {
            frames = value::createEmptyArray();
        }
        else
        {
            frames = value::Value (value::Type::createArray (value::Type::createVector<float> (numChannels), numFrames));
            auto* data = frames.getViewReference().getRawData();

            for (uint32_t f = 0; f < numFrames; ++f)
                for (uint32_t c = 0; c < numChannels; ++c)
                    std::memcpy (data + (static_cast<size_t> (f) * numChannels + c) * sizeof (float),
                                 &buffer.channels[c][f], sizeof (float));
        }

        return value::createObject ("AudioFile", "frames", frames, "sampleRate", sampleRate);
    }

    value::Value readAudioData (std::istream& stream, const value::ValueView& annotation)
    {
        auto targetRate = readResampleRate (annotation);
        auto sourceChannel = readSourceChannel (annotation);

        if (sourceChannel && *sourceChannel < 0)
            refuse ("sourceChannel index is out-of-range");

        StreamSource source (stream);
        SF_INFO info {};
        auto file = openAudioFile (source, info);

        if (info.samplerate <= 0)
            fail ("Cannot open file");

        if (info.frames > maxAudioFileFrames)
            refuse ("File is too long");

        if (info.channels > maxAudioFileChannels)
            refuse ("File contains too many channels");

        auto sampleRate = static_cast<double> (info.samplerate);
        AudioBuffer buffer;

        if (info.frames > 0)
        {
            if (info.channels <= 0)
                fail ("Cannot open file");

            // Checked before anything is decoded, so that only the channels kept are stored.
            if (sourceChannel && *sourceChannel >= info.channels)
                refuse ("sourceChannel index is out-of-range");

            if (info.frames * (sourceChannel ? 1 : info.channels) > maxAudioDataSamples)
                refuse ("Audio data would hold too many samples");

            buffer = readAllFrames (file.get(), info.channels, info.frames, sourceChannel);

            if (targetRate > 0 && std::abs (targetRate - sampleRate) > 1.0)
                resample (buffer, sampleRate, targetRate);
        }
        else if (sourceChannel)
        {
            // An empty file has no channels to pick from.
            refuse ("sourceChannel index is out-of-range");
        }

        return createAudioDataValue (buffer, sampleRate);
    }

    //==============================================================================
    // The resampler. Its kernel is K(t) = sinc(t) × (0.5 + 0.5 cos(πt / 10)) over ±10 samples.
    // Shrinking a signal first low-passes it at its own rate with K(k × r), r = new length ÷
    // old length, then both directions interpolate with K(k + d), d the output's offset from
    // the sample after it. Sines and cosines are costly, so both sets of taps are worked out
    // once: the low-pass taps once per channel, the interpolation taps once per phase, in a
    // table shared by every call.
    constexpr int kernelHalfWidth = 10;
    constexpr int kernelTaps = 2 * kernelHalfWidth + 1;

    /// The interpolation table holds the taps for offsets p ÷ numPhases; an offset between
    /// two phases takes taps interpolated linearly between theirs, which differ from the
    /// kernel's own values by no more than float rounding does.
    constexpr int numPhases = 4096;

    /// The low-passed samples are worked out this many at a time.
    constexpr int lowPassBlock = 8;

    float kernel (float t)
    {
        if (t == 0.0f)
            return 1.0f;

        if (std::abs (t) > static_cast<float> (kernelHalfWidth))
            return 0.0f;

        constexpr auto pi = std::numbers::pi_v<float>;
        auto x = pi * t;
        return std::sin (x) / x * (0.5f + 0.5f * std::cos (x / static_cast<float> (kernelHalfWidth)));
    }

    struct InterpolationTable
    {
        /// numPhases + 1 rows of kernelTaps taps: row p holds K(k + p ÷ numPhases) for k = -10 ... 10.
        std::vector<float> taps;

        InterpolationTable()  : taps (static_cast<size_t> ((numPhases + 1) * kernelTaps))
        {
            for (int p = 0; p <= numPhases; ++p)
                for (int k = -kernelHalfWidth; k <= kernelHalfWidth; ++k)
                    taps[static_cast<size_t> (p * kernelTaps + k + kernelHalfWidth)]
                        = kernel (static_cast<float> (k) + static_cast<float> (p) / static_cast<float> (numPhases));
        }

        /// Fills the taps for an offset in 0 ... 1.
        void getTaps (float offset, float* result) const
        {
            const auto scaled = offset * static_cast<float> (numPhases);
            const auto phase = std::clamp (static_cast<int> (scaled), 0, numPhases);
            const auto* row = taps.data() + phase * kernelTaps;

            if (const auto fraction = scaled - static_cast<float> (phase); fraction > 0 && phase < numPhases)
            {
                const auto* next = row + kernelTaps;

                for (int k = 0; k < kernelTaps; ++k)
                    result[k] = row[k] + (next[k] - row[k]) * fraction;
            }
            else
            {
                std::copy (row, row + kernelTaps, result);
            }
        }

        static const InterpolationTable& get()
        {
            // Never destroyed: a build thread may still be resampling when the exit handlers
            // of a process that ends with instances alive run.
            static const auto& table = *new InterpolationTable();
            return table;
        }
    };

    /// Walks the output positions of an interpolation of length to newLength: output j sits at
    /// j × (length ÷ newLength), between the samples base − 1 and base, offset from base by
    /// the returned offset (0 when it falls on a sample).
    struct OutputPositions
    {
        OutputPositions (size_t length, size_t newLength)
            : step (static_cast<double> (length) / static_cast<double> (newLength)) {}

        void next (int64_t& base, float& offset)
        {
            auto index = static_cast<int64_t> (position);
            auto fraction = static_cast<float> (position - static_cast<double> (index));
            base = index;
            offset = 0.0f;

            if (fraction > 0)
            {
                base = index + 1;
                offset = 1.0f - fraction;
            }

            position += step;
        }

        double step, position = 0;
    };

    /// The sum over the taps of one output, skipping samples outside the signal.
    template <typename SampleAt>
    float interpolateAt (int64_t base, const float* taps, int64_t length, SampleAt&& sampleAt)
    {
        float sum = 0;

        for (int k = -kernelHalfWidth; k <= kernelHalfWidth; ++k)
            if (auto i = base + k; i >= 0 && i < length)
                sum += sampleAt (i) * taps[k + kernelHalfWidth];

        return sum;
    }

    std::vector<float> interpolate (const std::vector<float>& x, size_t newLength)
    {
        const auto& table = InterpolationTable::get();
        const auto length = static_cast<int64_t> (x.size());
        OutputPositions positions (x.size(), newLength);
        std::vector<float> result (newLength);
        float taps[kernelTaps];

        for (size_t j = 0; j < newLength; ++j)
        {
            int64_t base;
            float offset;
            positions.next (base, offset);
            table.getTaps (offset, taps);
            result[j] = interpolateAt (base, taps, length, [&] (int64_t i) { return x[static_cast<size_t> (i)]; });
        }

        return result;
    }

    /// Low-passes x at its own rate and interpolates the result to newLength samples. Only the
    /// low-passed samples that some output's taps reach are worked out, so a large reduction
    /// costs what its output needs rather than what its input holds.
    std::vector<float> lowPassAndInterpolate (const std::vector<float>& x, size_t newLength)
    {
        const auto& table = InterpolationTable::get();
        const auto length = static_cast<int64_t> (x.size());
        const auto ratio = static_cast<float> (newLength) / static_cast<float> (x.size());
        const auto halfWidth = static_cast<int64_t> (static_cast<float> (kernelHalfWidth) / ratio);
        const auto numWeights = static_cast<size_t> (2 * halfWidth + 1);

        std::vector<float> weights (numWeights);

        for (int64_t k = -halfWidth; k <= halfWidth; ++k)
            weights[static_cast<size_t> (k + halfWidth)] = kernel (static_cast<float> (k) * ratio);

        // The low-passed samples that the outputs' taps may still reach, by index modulo the
        // ring's size: at most the taps of one output and one block ahead of them.
        constexpr int64_t ringSize = 64;
        static_assert (ringSize >= kernelTaps + lowPassBlock);
        float ring[ringSize] = {};
        int64_t computedUpTo = 0;

        // Low-passed sample i is ratio × the sum over k of x[i + k] × weights[k], in the order of
        // k, skipping samples outside the signal. Blocks clear of both ends are summed without
        // those checks, a whole block at a time for each weight.
        auto computeBlock = [&] (int64_t start)
        {
            const auto count = std::min<int64_t> (lowPassBlock, length - start);
            float sums[lowPassBlock] = {};

            if (count == lowPassBlock && start - halfWidth >= 0 && start + lowPassBlock - 1 + halfWidth < length)
            {
                const auto* first = x.data() + (start - halfWidth);

                for (size_t k = 0; k < numWeights; ++k)
                {
                    const auto w = weights[k];

                    for (int t = 0; t < lowPassBlock; ++t)
                        sums[t] += first[k + static_cast<size_t> (t)] * w;
                }
            }
            else
            {
                for (int64_t t = 0; t < count; ++t)
                    for (int64_t k = -halfWidth; k <= halfWidth; ++k)
                        if (auto n = start + t + k; n >= 0 && n < length)
                            sums[t] += x[static_cast<size_t> (n)] * weights[static_cast<size_t> (k + halfWidth)];
            }

            for (int64_t t = 0; t < count; ++t)
                ring[(start + t) % ringSize] = ratio * sums[t];

            computedUpTo = start + count;
        };

        OutputPositions positions (x.size(), newLength);
        std::vector<float> result (newLength);
        float taps[kernelTaps];

        for (size_t j = 0; j < newLength; ++j)
        {
            int64_t base;
            float offset;
            positions.next (base, offset);

            const auto first = std::max<int64_t> (0, base - kernelHalfWidth);
            const auto last = std::min<int64_t> (length - 1, base + kernelHalfWidth);

            // Samples between the reach of one output and the next are never needed.
            computedUpTo = std::max (computedUpTo, first);

            while (computedUpTo <= last)
                computeBlock (computedUpTo);

            table.getTaps (offset, taps);
            result[j] = interpolateAt (base, taps, length, [&] (int64_t i) { return ring[i % ringSize]; });
        }

        return result;
    }
}

//==============================================================================
uint64_t getResamplingCost (uint64_t length, uint64_t newLength)
{
    const auto interpolation = newLength * kernelTaps;

    if (newLength >= length || newLength == 0)
        return interpolation;

    // Each output's taps reach kernelTaps low-passed samples, worked out a block at a time.
    const auto ratio = static_cast<float> (newLength) / static_cast<float> (length);
    const auto numWeights = 2 * static_cast<uint64_t> (static_cast<float> (kernelHalfWidth) / ratio) + 1;
    const auto lowPassed = std::min (length, newLength * (kernelTaps + lowPassBlock));
    return interpolation + lowPassed * numWeights;
}

std::vector<float> resampleChannel (const std::vector<float>& samples, size_t newLength)
{
    if (samples.empty() || newLength == 0)
        return std::vector<float> (newLength);

    if (samples.size() < newLength)
        return interpolate (samples, newLength);

    if (samples.size() > newLength)
        return lowPassAndInterpolate (samples, newLength);

    return samples;
}

value::Value readManifestResourceAsAudioData (const PatchManifest& manifest, const std::string& path,
                                              const value::ValueView& annotation)
{
    if (! manifest.createFileReader)
        throw std::bad_function_call();

    auto stream = manifest.createFileReader (path);

    if (stream == nullptr)
        return {};

    try
    {
        return readAudioData (*stream, annotation);
    }
    catch (const AudioFileError& e)
    {
        if (e.isReported)
            std::fprintf (stderr, "Audio file \"%s\" refused: %s\n", path.c_str(), e.what());
    }
    catch (...)
    {
    }

    return {};
}

value::Value replaceFilenameStringsWithAudioData (const PatchManifest& manifest, const value::ValueView& value,
                                                  const value::ValueView& annotation)
{
    if (value.isString())
    {
        try
        {
            auto audioData = readManifestResourceAsAudioData (manifest, std::string (value.getString()), annotation);

            if (! audioData.isVoid())
                return audioData;
        }
        catch (...)
        {
        }

        return value::Value (value);
    }

    if (value.isVoid())
        return {};

    if (value.isArray())
    {
        auto result = value::createEmptyArray();

        for (auto element : value)
            result.addArrayElement (replaceFilenameStringsWithAudioData (manifest, element, annotation));

        return result;
    }

    if (value.isObject())
    {
        value::Value result (value::Type::createObject (value.getObjectClassName()));

        value.visitObjectMembers ([&] (std::string_view name, const value::ValueView& member)
        {
            result.addMember (name, replaceFilenameStringsWithAudioData (manifest, member, annotation));
        });

        return result;
    }

    return value::Value (value);
}

} // namespace vesper
