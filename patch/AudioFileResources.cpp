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
    // Every failure inside the reader ends the same way (a void value), so the texts only
    // tell a reader of this file which check refused the input.
    struct AudioFileError  : public std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    [[noreturn]] void fail (const char* message)
    {
        throw AudioFileError (message);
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

    AudioBuffer readAllFrames (SNDFILE* file, int numChannels, int64_t numFrames)
    {
        AudioBuffer buffer;
        buffer.channels.resize (static_cast<size_t> (numChannels));
        buffer.numFrames = numFrames;

        constexpr sf_count_t framesPerRead = 4096;
        std::vector<float> interleaved (static_cast<size_t> (framesPerRead * numChannels));

        // The channels grow as frames arrive, so a header that claims more frames than the
        // file holds costs no more memory than the file itself.
        for (int64_t done = 0; done < numFrames;)
        {
            auto wanted = std::min<sf_count_t> (framesPerRead, numFrames - done);
            auto numRead = sf_readf_float (file, interleaved.data(), wanted);

            if (numRead <= 0)
                fail ("Failed to read from file");

            for (int c = 0; c < numChannels; ++c)
            {
                auto& channel = buffer.channels[static_cast<size_t> (c)];

                for (sf_count_t i = 0; i < numRead; ++i)
                    channel.push_back (interleaved[static_cast<size_t> (i * numChannels + c)]);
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
            fail ("Resampling ratio is out-of-range");

        auto newLength = static_cast<int64_t> (static_cast<double> (buffer.numFrames) * (targetRate / sampleRate) + 0.5);

        if (newLength > maxAudioFileFrames)
            fail ("File too long");

        if (newLength == buffer.numFrames)
            return;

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
            fail ("sourceChannel index is out-of-range");

        StreamSource source (stream);
        SF_INFO info {};
        auto file = openAudioFile (source, info);

        if (info.samplerate <= 0)
            fail ("Cannot open file");

        if (info.frames > maxAudioFileFrames)
            fail ("File is too long");

        if (info.channels > maxAudioFileChannels)
            fail ("File contains too many channels");

        auto sampleRate = static_cast<double> (info.samplerate);
        AudioBuffer buffer;

        if (info.frames > 0)
        {
            if (info.channels <= 0)
                fail ("Cannot open file");

            buffer = readAllFrames (file.get(), info.channels, info.frames);

            if (targetRate > 0 && std::abs (targetRate - sampleRate) > 1.0)
                resample (buffer, sampleRate, targetRate);
        }

        if (sourceChannel)
        {
            if (*sourceChannel >= static_cast<int64_t> (buffer.channels.size()))
                fail ("sourceChannel index is out-of-range");

            auto kept = std::move (buffer.channels[static_cast<size_t> (*sourceChannel)]);
            buffer.channels.clear();
            buffer.channels.push_back (std::move (kept));
        }

        return createAudioDataValue (buffer, sampleRate);
    }

    //==============================================================================
    constexpr int kernelHalfWidth = 10;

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

    std::vector<float> interpolate (const std::vector<float>& x, size_t newLength)
    {
        auto length = static_cast<int64_t> (x.size());
        auto step = static_cast<double> (x.size()) / static_cast<double> (newLength);
        std::vector<float> result (newLength);
        double position = 0;

        for (size_t j = 0; j < newLength; ++j, position += step)
        {
            auto index = static_cast<int64_t> (position);
            auto fraction = static_cast<float> (position - static_cast<double> (index));
            auto base = index;
            auto offset = 0.0f;

            if (fraction > 0)
            {
                base = index + 1;
                offset = 1.0f - fraction;
            }

            float sum = 0;

            for (int k = -kernelHalfWidth; k <= kernelHalfWidth; ++k)
            {
                auto i = base + k;

                if (i >= 0 && i < length)
                    sum += x[static_cast<size_t> (i)] * kernel (static_cast<float> (k) + offset);
            }

            result[j] = sum;
        }

        return result;
    }

    std::vector<float> lowPass (const std::vector<float>& x, float ratio)
    {
        auto length = static_cast<int64_t> (x.size());
        auto halfWidth = static_cast<int64_t> (static_cast<float> (kernelHalfWidth) / ratio);
        std::vector<float> result (x.size());

        for (int64_t i = 0; i < length; ++i)
        {
            float sum = 0;

            for (auto k = -halfWidth; k <= halfWidth; ++k)
                if (auto n = i + k; n >= 0 && n < length)
                    sum += x[static_cast<size_t> (n)] * kernel (static_cast<float> (k) * ratio);

            result[static_cast<size_t> (i)] = ratio * sum;
        }

        return result;
    }
}

//==============================================================================
std::vector<float> resampleChannel (const std::vector<float>& samples, size_t newLength)
{
    if (samples.empty() || newLength == 0)
        return std::vector<float> (newLength);

    if (samples.size() < newLength)
        return interpolate (samples, newLength);

    if (samples.size() > newLength)
        return interpolate (lowPass (samples, static_cast<float> (newLength) / static_cast<float> (samples.size())), newLength);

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
    catch (...)
    {
        return {};
    }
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
