/*
 * Moves stereo audio between files and memory through libsndfile and measures its levels.
 * readAudioFile folds any channel count into left and right arrays, appendAudio joins recordings
 * at one sample rate, and writeWavFile interleaves them back into a float WAV. measure gives
 * linear peak and RMS per channel while counting NaN and infinities; describeLevels and
 * countNonFiniteSamples both build on it. Files are closed by a unique_ptr deleter, so an early
 * throw still releases the handle.
 */
#include "AudioFiles.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vesper::host
{

namespace
{
    void check (bool condition, const char* message)
    {
        if (! condition)
            throw std::runtime_error (message);
    }

    // unique_ptr never calls its deleter for a null handle, so sf_close only receives files that
    // opened.
    struct FileCloser
    {
        void operator() (SNDFILE* file) const noexcept    { sf_close (file); }
    };

    using FileHandle = std::unique_ptr<SNDFILE, FileCloser>;
}

StereoAudio readAudioFile (const std::string& path)
{
    SF_INFO info {};
    FileHandle file (sf_open (path.c_str(), SFM_READ, &info));

    // A null handle asks libsndfile for the error left by the failed open.
    if (file == nullptr)
        throw std::runtime_error ("Cannot read the audio file " + path + ": " + sf_strerror (nullptr));

    check (info.channels > 0 && info.samplerate > 0, "The audio file has no channels or no sample rate");

    StereoAudio audio;
    audio.sampleRate = info.samplerate;

    const auto numChannels = static_cast<size_t> (info.channels);
    // Room for 4096 frames of every channel, e.g. 24576 floats for a 6-channel file.
    std::vector<float> interleaved (4096 * numChannels);

    for (;;)
    {
        auto framesRead = sf_readf_float (file.get(), interleaved.data(), 4096);

        // The read loop ends on a count of zero or less; sf_error below tells a clean end from a
        // read failure.
        if (framesRead <= 0)
            break;

        for (size_t i = 0; i < static_cast<size_t> (framesRead); ++i)
        {
            const auto* frame = interleaved.data() + i * numChannels;
            audio.left.push_back (frame[0]);
            // Mono copies channel 0 to both sides; wider files keep channels 0 and 1 and drop the
            // rest.
            audio.right.push_back (frame[numChannels > 1 ? 1 : 0]);
        }
    }

    check (sf_error (file.get()) == SF_ERR_NO_ERROR, "The audio file could not be decoded");
    return audio;
}

void appendAudio (StereoAudio& destination, const StereoAudio& source)
{
    // An empty destination takes the source's rate, so the first file with frames fixes the rate
    // for the rest.
    if (destination.getNumFrames() == 0)
        destination.sampleRate = source.sampleRate;

    check (destination.sampleRate == source.sampleRate, "The input files have different sample rates");

    destination.left.insert (destination.left.end(), source.left.begin(), source.left.end());
    destination.right.insert (destination.right.end(), source.right.begin(), source.right.end());
}

void writeWavFile (const std::string& path, const StereoAudio& audio)
{
    SF_INFO info {};
    info.samplerate = static_cast<int> (audio.sampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    FileHandle file (sf_open (path.c_str(), SFM_WRITE, &info));

    if (file == nullptr)
        throw std::runtime_error ("Cannot write the audio file " + path + ": " + sf_strerror (nullptr));

    std::vector<float> interleaved;
    interleaved.reserve (audio.getNumFrames() * 2);

    for (size_t i = 0; i < audio.getNumFrames(); ++i)
    {
        interleaved.push_back (audio.left[i]);
        interleaved.push_back (audio.right[i]);
    }

    const auto numFrames = static_cast<sf_count_t> (audio.getNumFrames());
    // A short write throws, and the handle still closes the file as the exception leaves.
    check (sf_writef_float (file.get(), interleaved.data(), numFrames) == numFrames, "The audio file could not be written");
}

ChannelLevels measure (const std::vector<float>& samples)
{
    ChannelLevels levels;
    double sumOfSquares = 0;

    // Non-finite samples are counted and kept out of peak and sum, but RMS still divides by every
    // sample.
    for (auto s : samples)
    {
        if (! std::isfinite (s))
        {
            ++levels.nonFiniteSamples;
            continue;
        }

        auto value = static_cast<double> (s);
        levels.peak = std::max (levels.peak, std::abs (value));
        sumOfSquares += value * value;
    }

    // Empty input keeps peak and RMS at zero instead of dividing by zero.
    if (! samples.empty())
        levels.rms = std::sqrt (sumOfSquares / static_cast<double> (samples.size()));

    return levels;
}

double toDecibels (double level)
{
    // The 1e-10 cutoff maps to -200 dB, the same value log10 gives there, so the floor meets the
    // curve; 0.5 gives -6.02.
    return level > 1.0e-10 ? 20.0 * std::log10 (level) : -200.0;
}

std::string describeLevels (const StereoAudio& audio)
{
    const auto left = measure (audio.left), right = measure (audio.right);

    // Skipping NaN or infinity would make a broken output look quiet, or silent.
    auto level = [] (const ChannelLevels& channel, double value)
    {
        // One non-finite sample replaces both peak and RMS text for that channel, since those
        // figures were taken without it.
        if (channel.nonFiniteSamples > 0)
            return std::string ("non-finite");

        char text[32];
        // Seven characters wide, so -6.02 prints as '  -6.02' and columns stay aligned.
        std::snprintf (text, sizeof (text), "%7.2f", toDecibels (value));
        return std::string (text);
    };

    auto line = "peak L " + level (left, left.peak) + " R " + level (right, right.peak)
              + " dBFS, RMS L " + level (left, left.rms) + " R " + level (right, right.rms) + " dBFS";

    // The count suffix appears only when some channel holds non-finite samples.
    if (left.nonFiniteSamples + right.nonFiniteSamples > 0)
        line += ", non-finite samples L " + std::to_string (left.nonFiniteSamples)
              + " R " + std::to_string (right.nonFiniteSamples);

    return line;
}

size_t countNonFiniteSamples (const StereoAudio& audio)
{
    return measure (audio.left).nonFiniteSamples + measure (audio.right).nonFiniteSamples;
}

} // namespace vesper::host
