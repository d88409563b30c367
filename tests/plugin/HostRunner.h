#pragma once

// Running the console test host from a test and exchanging audio files with it.

#include "PluginTestPaths.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vesper::test
{

struct HostResult
{
    int exitCode = -1;
    std::string output;
};

/// Quotes a text for the shell.
inline std::string shellQuoted (const std::string& text)
{
    std::string result (1, '\'');

    for (auto c : text)
    {
        if (c == '\'')
            result.append ("'\\''");
        else
            result.push_back (c);
    }

    result.push_back ('\'');
    return result;
}

/// Runs a program with the given arguments, capturing its standard output and error.
inline HostResult runProgram (const std::string& program, const std::vector<std::string>& args)
{
    auto command = shellQuoted (program);

    for (auto& arg : args)
        command += ' ' + shellQuoted (arg);

    command += " 2>&1";

    HostResult result;
    auto* pipe = popen (command.c_str(), "r");

    if (pipe == nullptr)
        return result;

    char chunk[4096];

    while (auto numRead = fread (chunk, 1, sizeof (chunk), pipe))
        result.output.append (chunk, numRead);

    auto status = pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

/// Runs the test host with the given arguments, capturing its standard output and error.
inline HostResult runTestHost (const std::vector<std::string>& args)
{
    return runProgram (testHost, args);
}

/// Renders a file with the unit's engine alone (no plug-in, no host), with no tail: the
/// reference that audio through the bundle must equal.
inline HostResult renderReference (const std::string& out, const std::string& in, std::vector<std::string> options = {})
{
    std::vector<std::string> args { out, in, "--tail", "0" };
    args.insert (args.end(), options.begin(), options.end());
    return runProgram (renderTool, args);
}

/// True when the output has this text as a whole line.
inline bool hasLine (const std::string& output, const std::string& line)
{
    return ("\n" + output).find ("\n" + line + "\n") != std::string::npos;
}

/// Interleaved float audio.
struct AudioFile
{
    int sampleRate = 0, numChannels = 0;
    std::vector<float> interleaved;

    size_t getNumFrames() const    { return numChannels > 0 ? interleaved.size() / static_cast<size_t> (numChannels) : 0; }
    float sample (size_t frame, size_t channel) const    { return interleaved[frame * static_cast<size_t> (numChannels) + channel]; }
};

inline bool writeAudioFile (const std::filesystem::path& file, const AudioFile& audio)
{
    SF_INFO info {};
    info.samplerate = audio.sampleRate;
    info.channels = audio.numChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    auto* handle = sf_open (file.c_str(), SFM_WRITE, &info);

    if (handle == nullptr)
        return false;

    sf_writef_float (handle, audio.interleaved.data(), static_cast<sf_count_t> (audio.getNumFrames()));
    sf_close (handle);
    return true;
}

inline AudioFile readAudioFile (const std::filesystem::path& file)
{
    SF_INFO info {};
    AudioFile audio;
    auto* handle = sf_open (file.c_str(), SFM_READ, &info);

    if (handle == nullptr)
        return audio;

    audio.sampleRate = info.samplerate;
    audio.numChannels = info.channels;
    audio.interleaved.resize (static_cast<size_t> (info.frames * info.channels));
    sf_readf_float (handle, audio.interleaved.data(), info.frames);
    sf_close (handle);
    return audio;
}

/// Distinct, deterministic material per channel, so swapped or mixed channels show.
inline AudioFile makeSignal (int sampleRate, int numChannels, size_t numFrames)
{
    AudioFile audio { sampleRate, numChannels, {} };

    for (size_t i = 0; i < numFrames; ++i)
    {
        auto t = static_cast<double> (i);
        audio.interleaved.push_back (static_cast<float> (0.5 * std::sin (t * 0.031)));

        if (numChannels > 1)
            audio.interleaved.push_back (static_cast<float> (0.25 * std::sin (t * 0.173) + 0.1 * std::cos (t * 0.007)));
    }

    return audio;
}

} // namespace vesper::test
