// twl2render: runs audio files through the emulated unit the way the plug-in's runtime drives
// it (blocks of up to 512 frames, endpoint values set before the first block) and writes the
// result, printing levels in and out and what the level meter reported.

#include "AudioFiles.h"
#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>
#include <xmmintrin.h>

namespace
{
    using Engine = vesper::GeneratedCppEngine<performer::Tarnwell2>;
    using performer::Tarnwell2;
    using namespace vesper::host;

    // Separate type so main can add the usage text and exit with 2 instead of 1.
    struct UsageError  : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Values used when an option is absent: program 2, mix 0.25, input level 0.5, output level 1,
    // vintage on, 2 s of tail.
    struct Options
    {
        std::string output;
        std::vector<std::string> inputs;
        int32_t program = 2;
        float mix = 0.25f, inputLevel = 0.5f, outputLevel = 1.0f;
        bool vintage = true, bypass = false;
        double tailSeconds = 2.0;
    };

    // Accepts text only if stod consumes all of it and the value lies in [min, max]; '0.5x',
    // out-of-range numbers and 'nan', which fails both comparisons, all throw a UsageError naming
    // the option.
    float parseNumber (const std::string& text, const char* what, double min, double max)
    {
        size_t used = 0;
        double value = 0;

        // stod throws on text without a number or on overflow; resetting used to 0 sends that to
        // the same error.
        try                    { value = std::stod (text, &used); }
        catch (const std::exception&) { used = 0; }

        if (used != text.size() || ! (value >= min && value <= max))
        {
            char message[128];
            std::snprintf (message, sizeof (message), "%s must be a number from %g to %g", what, min, max);
            throw UsageError (message);
        }

        return static_cast<float> (value);
    }

    Options parseOptions (int argc, char** argv)
    {
        Options options;
        std::vector<std::string> positional;

        for (int i = 1; i < argc; ++i)
        {
            const std::string arg (argv[i]);

            // Returns the argument after the option and advances i past it, so the value is not
            // read again as a file name.
            auto next = [&] (const char* what) -> std::string
            {
                if (i + 1 >= argc)
                    throw UsageError (std::string (what) + " needs a value");

                return argv[++i];
            };

            // The program number goes through the float parser and is truncated, so '--program
            // 2.7' selects 2.
            if (arg == "--program")              options.program = static_cast<int32_t> (parseNumber (next ("--program"), "--program", 0, 99));
            else if (arg == "--mix")             options.mix = parseNumber (next ("--mix"), "--mix", 0, 1);
            else if (arg == "--input-level")     options.inputLevel = parseNumber (next ("--input-level"), "--input-level", 0, 1);
            else if (arg == "--output-level")    options.outputLevel = parseNumber (next ("--output-level"), "--output-level", 0, 2);
            else if (arg == "--tail")            options.tailSeconds = parseNumber (next ("--tail"), "--tail", 0, 60);
            else if (arg == "--modern")          options.vintage = false;
            else if (arg == "--bypass")          options.bypass = true;
            else if (arg.rfind ("--", 0) == 0)   throw UsageError ("unknown option " + arg);
            else                                 positional.push_back (arg);
        }

        if (positional.size() < 2)
            throw UsageError ("give an output file and at least one input file");

        // The first positional argument is the output; all later ones are inputs, joined end to
        // end in the given order.
        options.output = positional.front();
        options.inputs.assign (positional.begin() + 1, positional.end());
        return options;
    }

    void printLevels (const char* label, const StereoAudio& audio)
    {
        std::printf ("%s %s\n", label, describeLevels (audio).c_str());
    }

    struct MeterReport
    {
        size_t count = 0;
        // -1000 means no report arrived, and is what gets printed when the meter never fires.
        float highest = -1000.0f;
    };

    StereoAudio render (const Options& options, const StereoAudio& input, MeterReport& meter)
    {
        auto engine = vesper::com::create<Engine>();
        // The sample rate is passed as JSON, e.g. {"frequency": 48000.000000}, before the
        // performer is created.
        engine->setBuildSettings (("{\"frequency\": " + std::to_string (input.sampleRate) + "}").c_str());
        vesper::com::Ptr<vesper::PerformerInterface> performer (engine->createPerformer());

        const uint8_t vintage = options.vintage ? 1 : 0, bypass = options.bypass ? 1 : 0;
        // Every control value is set at frame 0 before the first advance, so the whole render runs
        // with one fixed setting.
        performer->setInputValue (Tarnwell2::programHandle, &options.program, 0);
        performer->setInputValue (Tarnwell2::mixHandle, &options.mix, 0);
        performer->setInputValue (Tarnwell2::inputLevelHandle, &options.inputLevel, 0);
        performer->setInputValue (Tarnwell2::outputLevelHandle, &options.outputLevel, 0);
        performer->setInputValue (Tarnwell2::bypassHandle, &bypass, 0);
        performer->setInputValue (Tarnwell2::vintageModeHandle, &vintage, 0);

        const auto numFrames = input.getNumFrames();
        StereoAudio output;
        output.sampleRate = input.sampleRate;
        output.left.resize (numFrames);
        output.right.resize (numFrames);

        constexpr size_t blockSize = Tarnwell2::maxFramesPerBlock;
        // One interleaved L/R buffer carries each block in and out; copyOutputFrames overwrites
        // the input after advance.
        float frames[2 * blockSize];

        // Captureless so it converts to a plain function pointer; the report travels through the
        // context pointer and each event value is read as one float.
        auto onLevel = [] (void* context, uint32_t, uint32_t, uint32_t, const void* value, uint32_t) -> bool
        {
            auto& report = *static_cast<MeterReport*> (context);
            const auto level = *static_cast<const float*> (value);
            ++report.count;
            report.highest = std::max (report.highest, level);
            return true;
        };

        // The plug-in renders with denormals flushed to zero; so does this.
        const auto previousMode = _mm_getcsr();
        // The previous mode is saved and restored after the loop, so the caller's floating-point
        // state is unchanged.
        _mm_setcsr (previousMode | 0x8040);

        for (size_t start = 0; start < numFrames; start += blockSize)
        {
            // The last block is shorter: 1000 frames at 512 per block give 512, then 488.
            const auto n = std::min (blockSize, numFrames - start);

            for (size_t i = 0; i < n; ++i)
            {
                frames[2 * i] = input.left[start + i];
                frames[2 * i + 1] = input.right[start + i];
            }

            // Set for every block so the performer is told the frame count of the short final
            // block too.
            performer->setBlockSize (static_cast<uint32_t> (n));
            performer->setInputFrames (Tarnwell2::audioInHandle, frames, static_cast<uint32_t> (n));
            performer->advance();
            performer->copyOutputFrames (Tarnwell2::audioOutHandle, frames, static_cast<uint32_t> (n));
            // Meter events are read after each advance and accumulate across the whole render.
            performer->iterateOutputEvents (Tarnwell2::levelOutHandle, &meter, onLevel);

            for (size_t i = 0; i < n; ++i)
            {
                output.left[start + i] = frames[2 * i];
                output.right[start + i] = frames[2 * i + 1];
            }
        }

        _mm_setcsr (previousMode);
        return output;
    }
}

int main (int argc, char** argv)
{
    try
    {
        const auto options = parseOptions (argc, argv);

        StereoAudio input;

        for (const auto& file : options.inputs)
            appendAudio (input, readAudioFile (file));

        // Checked after joining, since appendAudio has already rejected files with differing
        // rates.
        if (input.sampleRate > Engine::maxFrequency)
            throw std::runtime_error ("the unit runs at host rates up to 192000 Hz");

        // Silence is appended so the unit's tail can ring out; 2 s at 48000 Hz adds 96000 frames.
        const auto totalFrames = input.getNumFrames() + static_cast<size_t> (options.tailSeconds * input.sampleRate);
        input.left.resize (totalFrames, 0.0f);
        input.right.resize (totalFrames, 0.0f);

        MeterReport meter;
        const auto output = render (options, input, meter);
        writeWavFile (options.output, output);

        // The duration is taken after padding, so it includes the tail.
        std::printf ("program %d, mix %.2f, input level %.2f, output level %.2f, %s%s, %.0f Hz, %.2f s\n",
                     options.program, static_cast<double> (options.mix), static_cast<double> (options.inputLevel),
                     static_cast<double> (options.outputLevel), options.vintage ? "vintage" : "modern",
                     options.bypass ? ", bypassed" : "", input.sampleRate,
                     static_cast<double> (input.getNumFrames()) / input.sampleRate);
        printLevels ("in: ", input);
        printLevels ("out:", output);
        std::printf ("meter: %zu reports, highest %.2f dB\n", meter.count, static_cast<double> (meter.highest));

        // The WAV is already written when non-finite output is found; exit code 1 flags it.
        if (const auto nonFinite = countNonFiniteSamples (output); nonFinite > 0)
        {
            std::fprintf (stderr, "twl2render: the output holds %zu samples that are not finite numbers\n", nonFinite);
            return 1;
        }

        return 0;
    }
    catch (const UsageError& e)
    {
        // Usage errors exit with 2, other failures with 1.
        std::fprintf (stderr, "twl2render: %s\nusage: twl2render <out.wav> <in>... [--program N] [--mix M] [--input-level L]"
                              " [--output-level L] [--modern] [--bypass] [--tail SECONDS]\n", e.what());
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "twl2render: %s\n", e.what());
        return 1;
    }
}
