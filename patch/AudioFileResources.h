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

    Ogg Vorbis, MP3, FLAC and WAV files are read (through libsndfile), at most 4,800,000
    frames (before and after resampling) and 16 channels. Every failure to read, decode,
    resample or pick a channel gives a void value; nothing is reported.
*/
namespace vesper
{

/// The longest audio file, in frames, before and after resampling.
constexpr int64_t maxAudioFileFrames = 4'800'000;
/// The most channels an audio file may have.
constexpr int maxAudioFileChannels = 16;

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

} // namespace vesper
