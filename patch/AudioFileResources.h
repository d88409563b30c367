#pragma once

#include "PatchManifest.h"

#include <vesper/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/*
    Audio files of a patch handed to its program as values.

    An audio data value is an object of class "AudioFile" with two members: "frames", an array
    with one element per frame, each a float32 vector with one sample per channel, and
    "sampleRate", a float64. The annotation of the variable that asks for a file may hold:

        "resample"        a target rate in Hz (a number; 0 or less, or absent, keeps the file's rate)
        "sourceChannel"   an int32 or int64 channel index: only that channel is kept

    Ogg Vorbis, MP3, FLAC and WAV files are read (through libsndfile). Time and memory follow
    what the patch asks for: only the channel that "sourceChannel" names is kept from the frames
    decoded, and resampling works out its kernel once per channel and once per phase and only
    the low-passed samples that its output reaches. Limits bound the rest: at most 4,800,000
    frames (before and after resampling), 16 channels, maxAudioDataSamples samples kept (frames
    × channels kept, before and after resampling) and maxResamplingCost multiply-adds of
    resampling. Every failure gives a void value; a file that is not audio or cannot be decoded
    fails quietly (the resolver tries every string as a file name), while an audio file refused
    by a limit, a ratio out of range or a channel it lacks is reported on stderr as
        Audio file "<path>" refused: <reason>
*/
namespace vesper
{

/// The longest audio file, in frames, before and after resampling.
constexpr int64_t maxAudioFileFrames = 4'800'000;
/// The most channels an audio file may have.
constexpr int maxAudioFileChannels = 16;
/// The most samples (frames × channels kept) an audio file may give, before and after
/// resampling: the longest file in stereo.
constexpr int64_t maxAudioDataSamples = maxAudioFileFrames * 2;
/// The most multiply-adds that resampling one file may cost, over all the channels kept:
/// about a second's work.
constexpr uint64_t maxResamplingCost = 4'000'000'000;

/// Returns a copy of a value in which every string naming a readable audio file of the
/// manifest is replaced by its audio data; other strings and values are copied unchanged.
value::Value replaceFilenameStringsWithAudioData (const PatchManifest& manifest,
                                                  const value::ValueView& value,
                                                  const value::ValueView& annotation);

/// Reads a file of the manifest (a path relative to it) as audio data, or gives a void value
/// when it is missing or cannot be decoded. Throws std::bad_function_call when the manifest
/// has no createFileReader callback.
value::Value readManifestResourceAsAudioData (const PatchManifest& manifest,
                                              const std::string& path,
                                              const value::ValueView& annotation);

/// Resamples one channel to a new number of samples with a windowed-sinc kernel of ±10
/// samples, low-passing it first when the length shrinks.
std::vector<float> resampleChannel (const std::vector<float>& samples, size_t newLength);

/// Returns the multiply-adds that resampleChannel costs for one channel of length samples
/// made newLength long.
uint64_t getResamplingCost (uint64_t length, uint64_t newLength);

} // namespace vesper
