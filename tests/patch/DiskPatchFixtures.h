#pragma once

#include <patch/PatchManifest.h>
#include <vesper/value.h>

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesper::test
{

namespace fs = std::filesystem;

/// A fresh folder under the system's temporary folder, removed with everything in it.
struct TemporaryFolder
{
    TemporaryFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "vesper-disk-XXXXXX").string();

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("cannot make a temporary folder");

        path = pattern;
    }

    ~TemporaryFolder()
    {
        std::error_code error;
        fs::remove_all (path, error);
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    /// Writes a file (making its folders), replacing what was there.
    fs::path write (const std::string& name, const std::string& content) const
    {
        auto file = path / name;
        fs::create_directories (file.parent_path());
        std::ofstream (file, std::ios::binary) << content;
        return file;
    }

    /// Moves a file's modification time forward, as an edit a few seconds later would.
    void touch (const std::string& name, int secondsLater = 5) const
    {
        auto file = path / name;
        fs::last_write_time (file, fs::last_write_time (file) + std::chrono::seconds (secondsLater));
    }

    /// A manifest whose file callbacks read this folder.
    PatchManifest createManifest() const
    {
        PatchManifest manifest;
        manifest.createFileReaderFunctions (path);
        return manifest;
    }

    fs::path path;
};

//==============================================================================
/// Interleaved float samples of a test signal: channel c of frame f.
using SignalFunction = std::function<float (uint32_t frame, uint32_t channel)>;

/// A sine of a given number of cycles per 100 frames; channel 1 upwards inverted and halved.
inline SignalFunction sineSignal (double cyclesPer100Frames = 1.0)
{
    return [cyclesPer100Frames] (uint32_t frame, uint32_t channel)
    {
        auto s = 0.5f * static_cast<float> (std::sin (2.0 * std::numbers::pi * cyclesPer100Frames * frame / 100.0));
        return channel == 0 ? s : -0.5f * s;
    };
}

/// Writes an audio file with libsndfile in a format such as SF_FORMAT_WAV | SF_FORMAT_FLOAT.
inline void writeAudioFile (const fs::path& file, int format, int channels, int sampleRate,
                            uint32_t numFrames, const SignalFunction& signal)
{
    fs::create_directories (file.parent_path());

    SF_INFO info {};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;

    auto* sound = sf_open (file.c_str(), SFM_WRITE, &info);

    if (sound == nullptr)
        throw std::runtime_error (sf_strerror (nullptr));

    std::vector<float> block;
    constexpr uint32_t framesPerBlock = 65536;

    for (uint32_t start = 0; start < numFrames; start += framesPerBlock)
    {
        auto count = std::min (framesPerBlock, numFrames - start);
        block.resize (static_cast<size_t> (count) * static_cast<size_t> (channels));

        for (uint32_t f = 0; f < count; ++f)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t> (f) * static_cast<size_t> (channels) + static_cast<size_t> (c)]
                    = signal (start + f, static_cast<uint32_t> (c));

        sf_writef_float (sound, block.data(), count);
    }

    sf_close (sound);
}

/// Reads a whole file's bytes.
inline std::string readBytes (const fs::path& file)
{
    std::ifstream stream (file, std::ios::binary | std::ios::ate);
    std::string bytes (static_cast<size_t> (stream.tellg()), '\0');
    stream.seekg (0);
    stream.read (bytes.data(), static_cast<std::streamsize> (bytes.size()));
    return bytes;
}

/// Writes bytes to a file, replacing it.
inline void writeBytes (const fs::path& file, const std::string& bytes)
{
    std::ofstream (file, std::ios::binary) << bytes;
}

} // namespace vesper::test
