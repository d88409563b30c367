// vst3host: loads a VST3 bundle as a host would and drives it from the command line.
//
//   vst3host info <bundle>
//   vst3host process <bundle> <output.wav> <input>... [--block N] [--tail SECONDS] [--state FILE] [--set PARAM=VALUE]...
//   vst3host save-state <bundle> <file> [--set PARAM=VALUE]...
//   vst3host restore-state <bundle> <file>
//
// Parameter values given with --set are normalised (0..1); PARAM is a parameter's name or ID.

#include "AudioFiles.h"
#include "X11Setup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace vesper::host
{

namespace
{
    constexpr auto usageText =
        "usage:\n"
        "  vst3host info <bundle>\n"
        "  vst3host process <bundle> <output.wav> <input>... [--block N] [--tail SECONDS] [--state FILE] [--set PARAM=VALUE]...\n"
        "  vst3host save-state <bundle> <file> [--set PARAM=VALUE]...\n"
        "  vst3host restore-state <bundle> <file>\n";

    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    void check (bool condition, const char* message)
    {
        if (! condition)
            throw std::runtime_error (message);
    }

    struct Options
    {
        std::string command;
        std::vector<std::string> positional;
        std::vector<std::pair<std::string, float>> parameterValues;
        std::string stateFile;
        int blockSize = 512;
        double tailSeconds = 0;
    };

    Options parseOptions (int argc, char** argv)
    {
        Options options;

        if (argc < 2)
            throw UsageError ("No command given");

        options.command = argv[1];

        for (int i = 2; i < argc; ++i)
        {
            std::string arg (argv[i]);

            auto nextValue = [&]
            {
                if (i + 1 >= argc)
                    throw UsageError ("Option " + arg + " needs a value");

                return std::string (argv[++i]);
            };

            if (arg == "--block")
            {
                options.blockSize = std::atoi (nextValue().c_str());

                if (options.blockSize < 1 || options.blockSize > 65536)
                    throw UsageError ("The block size must be between 1 and 65536");
            }
            else if (arg == "--tail")
            {
                options.tailSeconds = std::atof (nextValue().c_str());

                if (! (options.tailSeconds >= 0 && options.tailSeconds <= 600))
                    throw UsageError ("The tail must be between 0 and 600 seconds");
            }
            else if (arg == "--state")
            {
                options.stateFile = nextValue();
            }
            else if (arg == "--set")
            {
                auto assignment = nextValue();
                auto equals = assignment.find ('=');

                if (equals == std::string::npos || equals == 0)
                    throw UsageError ("--set needs PARAM=VALUE");

                char* end = nullptr;
                auto valueText = assignment.substr (equals + 1);
                auto value = std::strtof (valueText.c_str(), &end);

                if (valueText.empty() || *end != 0 || ! (value >= 0.0f && value <= 1.0f))
                    throw UsageError ("Parameter values are normalised: 0 to 1");

                options.parameterValues.emplace_back (assignment.substr (0, equals), value);
            }
            else if (arg.rfind ("--", 0) == 0)
            {
                throw UsageError ("Unknown option " + arg);
            }
            else
            {
                options.positional.push_back (arg);
            }
        }

        return options;
    }

    //==============================================================================
    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    LoadedPlugin loadPlugin (const std::string& bundlePath, double sampleRate, int blockSize)
    {
        juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath));
        check (bundle.isDirectory(), "The bundle does not exist");

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        check (! found.isEmpty(), "The bundle holds no VST3 plug-in");

        LoadedPlugin plugin;
        plugin.description = *found.getFirst();

        juce::String error;
        plugin.instance = format.createInstanceFromDescription (plugin.description, sampleRate, blockSize, error);

        if (plugin.instance == nullptr)
            throw std::runtime_error ("The plug-in could not be created: " + error.toStdString());

        return plugin;
    }

    juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& instance, const std::string& nameOrID)
    {
        for (auto* parameter : instance.getParameters())
        {
            auto name = parameter->getName (1024);
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

            if (name.equalsIgnoreCase (juce::String (nameOrID)) || (hosted != nullptr && hosted->getParameterID() == juce::String (nameOrID)))
                return *parameter;
        }

        throw std::runtime_error ("Unknown parameter " + nameOrID);
    }

    void applyParameterValues (juce::AudioPluginInstance& instance, const Options& options)
    {
        for (auto& [nameOrID, value] : options.parameterValues)
        {
            auto& parameter = findParameter (instance, nameOrID);
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (value);
            parameter.endChangeGesture();
        }
    }

    juce::MemoryBlock readStateFile (const std::string& path)
    {
        juce::MemoryBlock data;
        check (juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (data), "The state file cannot be read");
        return data;
    }

    void preparePlayback (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    {
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        check (instance.setBusesLayout (stereo), "The plug-in refuses stereo input and output");

        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);
    }

    /// Runs the audio through the plug-in block by block; the last block may be shorter.
    StereoAudio processAudio (juce::AudioPluginInstance& instance, const StereoAudio& input, int blockSize)
    {
        StereoAudio output;
        output.sampleRate = input.sampleRate;
        output.left.resize (input.getNumFrames());
        output.right.resize (input.getNumFrames());

        const auto numChannels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (size_t start = 0; start < input.getNumFrames(); start += static_cast<size_t> (blockSize))
        {
            const auto numFrames = std::min (static_cast<size_t> (blockSize), input.getNumFrames() - start);
            const auto frames = static_cast<int> (numFrames);

            buffer.clear();
            buffer.copyFrom (0, 0, input.left.data() + start, frames);
            buffer.copyFrom (1, 0, input.right.data() + start, frames);

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, frames);
            midi.clear();
            instance.processBlock (block, midi);

            std::copy_n (block.getReadPointer (0), numFrames, output.left.data() + start);
            std::copy_n (block.getReadPointer (1), numFrames, output.right.data() + start);
        }

        return output;
    }

    //==============================================================================
    juce::String yesNo (bool b)    { return b ? "yes" : "no"; }

    void printParameters (juce::AudioPluginInstance& instance)
    {
        auto& parameters = instance.getParameters();
        std::cout << "parameters: " << parameters.size() << "\n";

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* parameter = parameters[i];
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

            std::cout << "parameter " << i
                      << ": id=" << (hosted != nullptr ? hosted->getParameterID() : juce::String (i))
                      << " name=\"" << parameter->getName (1024) << "\""
                      << " value=" << juce::String (parameter->getValue(), 6)
                      << " text=\"" << parameter->getCurrentValueAsText() << "\""
                      << " label=\"" << parameter->getLabel() << "\""
                      << " steps=" << parameter->getNumSteps()
                      << " automatable=" << yesNo (parameter->isAutomatable())
                      << "\n";
        }
    }

    void printBuses (juce::AudioPluginInstance& instance, bool isInput)
    {
        for (int i = 0; i < instance.getBusCount (isInput); ++i)
        {
            auto* bus = instance.getBus (isInput, i);
            std::cout << (isInput ? "input bus " : "output bus ") << i << ": \"" << bus->getName() << "\" "
                      << bus->getCurrentLayout().getDescription() << " (" << bus->getNumberOfChannels() << " channels)\n";
        }
    }

    int showInfo (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("info needs a bundle");

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& d = plugin.description;
        auto& instance = *plugin.instance;

        std::cout << "name: " << d.name << "\n"
                  << "descriptive name: " << d.descriptiveName << "\n"
                  << "vendor: " << d.manufacturerName << "\n"
                  << "version: " << d.version << "\n"
                  << "format: " << d.pluginFormatName << "\n"
                  << "category: " << d.category << "\n"
                  << "instrument: " << yesNo (d.isInstrument) << "\n"
                  << "unique id: " << juce::String::toHexString (d.uniqueId) << "\n"
                  << "inputs: " << d.numInputChannels << "\n"
                  << "outputs: " << d.numOutputChannels << "\n"
                  << "instance name: " << instance.getName() << "\n";

        printBuses (instance, true);
        printBuses (instance, false);

        std::cout << "accepts midi: " << yesNo (instance.acceptsMidi()) << "\n"
                  << "produces midi: " << yesNo (instance.producesMidi()) << "\n"
                  << "latency: " << instance.getLatencySamples() << "\n"
                  << "tail seconds: " << instance.getTailLengthSeconds() << "\n"
                  << "programs: " << instance.getNumPrograms() << "\n"
                  << "has editor: " << yesNo (instance.hasEditor()) << "\n";

        printParameters (instance);
        return 0;
    }

    void printLevels (const char* label, const StereoAudio& audio)
    {
        std::cout << label << " " << describeLevels (audio) << "\n";
    }

    int processFiles (const Options& options)
    {
        if (options.positional.size() < 3)
            throw UsageError ("process needs a bundle, an output file and at least one input file");

        StereoAudio input;

        for (size_t i = 2; i < options.positional.size(); ++i)
            appendAudio (input, readAudioFile (options.positional[i]));

        // Silence after the recording lets an effect's tail ring out into the output file.
        const auto totalFrames = input.getNumFrames() + static_cast<size_t> (options.tailSeconds * input.sampleRate);
        input.left.resize (totalFrames, 0.0f);
        input.right.resize (totalFrames, 0.0f);

        auto plugin = loadPlugin (options.positional[0], input.sampleRate, options.blockSize);
        auto& instance = *plugin.instance;

        if (! options.stateFile.empty())
        {
            auto state = readStateFile (options.stateFile);
            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }

        applyParameterValues (instance, options);
        preparePlayback (instance, input.sampleRate, options.blockSize);
        auto output = processAudio (instance, input, options.blockSize);
        instance.releaseResources();

        writeWavFile (options.positional[1], output);

        std::cout << "plug-in: " << plugin.description.name << " " << plugin.description.version
                  << " by " << plugin.description.manufacturerName << "\n"
                  << "audio: " << (options.positional.size() - 2) << " file(s), " << input.getNumFrames() << " frames at "
                  << input.sampleRate << " Hz (" << juce::String (static_cast<double> (input.getNumFrames()) / input.sampleRate, 2)
                  << " s), block size " << options.blockSize << "\n";

        printLevels ("in: ", input);
        printLevels ("out:", output);
        std::cout << "wrote: " << options.positional[1] << "\n";

        auto nonFinite = countNonFiniteSamples (output);

        if (nonFinite > 0)
        {
            std::cerr << "vst3host: error: the output holds " << nonFinite << " samples that are not finite numbers\n";
            return 1;
        }

        return 0;
    }

    int saveState (const Options& options)
    {
        if (options.positional.size() != 2)
            throw UsageError ("save-state needs a bundle and a file");

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& instance = *plugin.instance;
        applyParameterValues (instance, options);

        // The processor side only learns of parameter changes with the next block.
        preparePlayback (instance, 44100.0, 512);
        StereoAudio silence;
        silence.sampleRate = 44100.0;
        silence.left.resize (512);
        silence.right.resize (512);
        processAudio (instance, silence, 512);
        instance.releaseResources();

        juce::MemoryBlock state;
        instance.getStateInformation (state);

        auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[1]);
        check (file.replaceWithData (state.getData(), state.getSize()), "The state file cannot be written");

        std::cout << "state: " << state.getSize() << " bytes\n";
        printParameters (instance);
        return 0;
    }

    int restoreState (const Options& options)
    {
        if (options.positional.size() != 2)
            throw UsageError ("restore-state needs a bundle and a file");

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& instance = *plugin.instance;
        auto state = readStateFile (options.positional[1]);
        instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        std::cout << "state: " << state.getSize() << " bytes\n";
        printParameters (instance);
        return 0;
    }

    int run (int argc, char** argv)
    {
        try
        {
            auto options = parseOptions (argc, argv);

            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
                prepareX11();

            juce::ScopedJuceInitialiser_GUI juceSystem;

            if (options.command == "info")           return showInfo (options);
            if (options.command == "process")        return processFiles (options);
            if (options.command == "save-state")     return saveState (options);
            if (options.command == "restore-state")  return restoreState (options);

            throw UsageError ("Unknown command " + options.command);
        }
        catch (const UsageError& e)
        {
            std::cerr << "vst3host: " << e.what() << "\n" << usageText;
            return 2;
        }
        catch (const std::exception& e)
        {
            std::cerr << "vst3host: error: " << e.what() << "\n";
            return 1;
        }
    }
}

} // namespace vesper::host

int main (int argc, char** argv)
{
    return vesper::host::run (argc, argv);
}
