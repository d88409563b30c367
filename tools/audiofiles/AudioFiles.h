#pragma once

#include <string>
#include <vector>

namespace vesper::host
{

/// Two channels of audio at one sample rate, kept as separate sample arrays.
struct StereoAudio
{
    double sampleRate = 0;
    std::vector<float> left, right;

    size_t getNumFrames() const noexcept     { return left.size(); }
};

/// Peak and RMS of one channel, as linear values.
struct ChannelLevels
{
    double peak = 0, rms = 0;
    size_t nonFiniteSamples = 0;
};

/// Reads any file that libsndfile understands: mono is spread to both channels and
/// channels beyond the second are dropped.
StereoAudio readAudioFile (const std::string& path);

/// Appends one recording to another; both must have the same sample rate.
void appendAudio (StereoAudio& destination, const StereoAudio& source);

/// Writes a stereo 32-bit float WAV file.
void writeWavFile (const std::string& path, const StereoAudio& audio);

/// Measures one channel.
ChannelLevels measure (const std::vector<float>& samples);

/// Converts a linear level to decibels relative to full scale, with a floor for silence.
double toDecibels (double level);

/// One line of levels: peak and RMS of each channel in dBFS. A channel that holds samples
/// which are not finite numbers has no level; the line says so and counts them.
std::string describeLevels (const StereoAudio& audio);

/// How many samples of both channels are not finite numbers.
size_t countNonFiniteSamples (const StereoAudio& audio);

} // namespace vesper::host
