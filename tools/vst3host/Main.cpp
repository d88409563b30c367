// vst3host: loads a VST3 bundle as a host would and drives it from the command line.
//
//   vst3host info <bundle>
//   vst3host process <bundle> <output.wav> <input>... [--block N] [--tail SECONDS] [--state FILE] [--set PARAM=VALUE]...
//   vst3host save-state <bundle> <file> [--set PARAM=VALUE]...
//   vst3host restore-state <bundle> <file>
//   vst3host params <bundle>
//   vst3host text <bundle> <param> <value>...
//   vst3host parse <bundle> <param> <text>...
//   vst3host layouts <bundle>
//   vst3host play <bundle> <output.wav> <input>... [--layout IN-OUT] [--block N] [--state FILE] [--set PARAM=VALUE]...
//                 [--at FRAME:PARAM=VALUE]... [--switch FRAME:RATE:BLOCK]...
//   vst3host state <bundle> <step>...
//   vst3host instances <bundle> <in a row> <at once> [--blocks N]
//   vst3host editor <bundle> [--seconds S] [--repeat N] [--editors N] [--do STEP]...
//   vst3host churn <bundle> [--seed N] [--rounds N] [--no-editor] [--editor-cycles N]
//   vst3host live-restore <bundle> [--seconds S] [--program P] [--tail-program T] [--no-pace-check]
//   vst3host exit-while-playing <bundle> [--editor]
//
// layouts tries each pairing of a disabled ("off"), mono or stereo input with a disabled,
// mono or stereo output twice and prints "layout IN-OUT: host A, processor B". "host" is what
// a host built on the framework's hosting sees when it applies the layout: it deactivates a
// disabled bus (which VST3 lets a host do whatever the plug-in prefers; the plug-in's wrapper
// then feeds that bus silence or drops its output) and sends the bus's last layout in its
// place. "processor" is the plug-in's own answer, asked directly with the exact arrangements
// (an empty one for a disabled bus); no host call reveals it otherwise, since a plug-in reports
// a deactivated bus with its last layout.
//
// Parameter values given with --set, --at and to text are normalised (0..1); PARAM is a
// parameter's name or ID. play calls the plug-in's VST3 audio processor directly, so that
// --at changes arrive at their frame's offset inside its block; --switch changes the sample
// rate and block size from a frame on. The steps of state are save:FILE, restore:FILE,
// set:PARAM=VALUE, random:BYTES:SEED, truncate:FILE:BYTES, play:FRAMES, show and tail (the
// tail the host is given, through the audio processor's getTailSamples, as "tail: 1.5 s" or
// "tail: infinite"); their chunks are the audio component's own (IComponent::getState), as a
// DAW keeps them, not the framework's hosting format that save-state and restore-state use.

#include "AudioFiles.h"
#include "ChurnCommand.h"
#include "DirectProcessing.h"
#include "EditorCommand.h"
#include "ExitCommand.h"
#include "LiveRestoreCommand.h"
#include "X11Setup.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

namespace vesper::host
{

namespace
{
    // The text printed after every usage error, below the message that names the problem. It lists
    // each command and option that parseOptions and run accept, so a new command or option has to
    // be added in all three places to be usable and documented.
    constexpr auto usageText =
        "usage:\n"
        "  vst3host info <bundle>\n"
        "  vst3host process <bundle> <output.wav> <input>... [--block N] [--tail SECONDS] [--state FILE] [--set PARAM=VALUE]...\n"
        "  vst3host save-state <bundle> <file> [--set PARAM=VALUE]...\n"
        "  vst3host restore-state <bundle> <file>\n"
        "  vst3host params <bundle>\n"
        "  vst3host text <bundle> <param> <value>...\n"
        "  vst3host parse <bundle> <param> <text>...\n"
        "  vst3host layouts <bundle>\n"
        "  vst3host play <bundle> <output.wav> <input>... [--layout IN-OUT] [--block N] [--state FILE] [--set PARAM=VALUE]...\n"
        "                [--at FRAME:PARAM=VALUE]... [--switch FRAME:RATE:BLOCK]...\n"
        "  vst3host state <bundle> <step>...   (save:FILE restore:FILE set:PARAM=VALUE random:BYTES:SEED truncate:FILE:BYTES play:FRAMES show tail)\n"
        "  vst3host instances <bundle> <in a row> <at once> [--blocks N]\n"
        "  vst3host editor <bundle> [--seconds S] [--repeat N] [--editors N] [--do STEP]...\n"
        "                (wait:MS click:X,Y drag:X,Y,DX,DY set:PARAM=VALUE show:PARAM until:PARAM(=|<|>)VALUE\n"
        "                 probe:NAME[:X,Y,W,H] shot:FILE audio:tone|silence|off restore[:FILE] reload[:FILE] damaged[:FILE]\n"
        "                 size resize:W,H page:SECONDS ready:SECONDS editor:K cpu:SECONDS)\n"
        "  vst3host churn <bundle> [--seed N] [--rounds N] [--no-editor] [--editor-cycles N]\n"
        "  vst3host live-restore <bundle> [--seconds S] [--program P] [--tail-program T] [--no-pace-check]\n"
        "  vst3host exit-while-playing <bundle> [--editor]\n";

    // Marks a mistake in the command line rather than in the plug-in or the files. run catches it
    // before std::exception, prints the message followed by usageText and exits with 2 instead of
    // 1. The catch order matters, because a UsageError is also a std::runtime_error.
    struct UsageError : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    // Turns a failed condition into a std::runtime_error with the given message. run reports it as
    // "vst3host: error: ..." with exit code 1, so check never produces a usage error.
    void check (bool condition, const char* message)
    {
        if (! condition)
            throw std::runtime_error (message);
    }

    /// A parameter change at a frame of the whole run (--at).
    struct AutomationOption
    {
        // Counted from the first frame of all input files appended together, not from a block.
        // playWithAutomation turns it into an offset inside the block that holds it.
        int64_t frame = 0;
        std::string parameter;
        // Normalised, 0 to 1, as parseNormalised admits it.
        float value = 0;
    };

    /// A change of sample rate and block size from a frame of the run on (--switch).
    struct SwitchOption
    {
        // The frame from which the new rate and block size hold. parseSwitch admits only 1 and
        // above, so the first block always runs with the file's rate and the --block size.
        int64_t frame = 0;
        // A whole number of hertz stored as double, since parseSwitch reads it as an integer.
        double sampleRate = 0;
        int blockSize = 0;
    };

    // Holds everything parseOptions gathers. Each command reads only the fields it needs, so an
    // option a command does not use, such as --tail for info, is accepted and has no effect.
    struct Options
    {
        std::string command;
        // Every argument after the command that does not start with "--", kept in order whether it
        // comes before or after the options. The bundle comes first, then whatever the command
        // expects.
        std::vector<std::string> positional;
        // One pair of parameter name or ID and normalised value for each --set, in the order
        // given. Applying them in that order lets a later --set of the same parameter win.
        std::vector<std::pair<std::string, float>> parameterValues;
        std::string stateFile;
        // Used by process and play. --block accepts 1 to 65536.
        int blockSize = 512;
        // Seconds of silence that process appends after the input, 0 to 600.
        double tailSeconds = 0;
        std::string layout;
        // Filled by --at in command-line order; playWithAutomation sorts a copy of the changes by
        // frame.
        std::vector<AutomationOption> automation;
        std::vector<SwitchOption> switches;
        // The number of blocks each living instance plays in the instances command, changed with
        // --blocks.
        int numBlocks = 8;
        // The fields from here on are handed whole to the editor, churn, live-restore and
        // exit-while-playing commands.
        EditorOptions editor;
        ChurnOptions churn;
        LiveRestoreOptions liveRestore;
        ExitOptions exitWhilePlaying;
    };

    /// Reads a normalised parameter value, or nothing when the text is not a number in 0..1.
    std::optional<float> parseNormalised (const std::string& text)
    {
        // strtof accepts leading white space and exponent forms such as "5e-1" (0.5). end shows
        // whether anything follows the number.
        char* end = nullptr;
        auto value = std::strtof (text.c_str(), &end);

        // The range test is written negated so that NaN is refused as well, since every comparison
        // with NaN is false. "0.5x" fails on *end, "1.5" on the range and "" on empty().
        if (text.empty() || *end != 0 || ! (value >= 0.0f && value <= 1.0f))
            return {};

        return value;
    }

    /// Reads a whole number in a range, or nothing.
    std::optional<int64_t> parseWholeNumber (const std::string& text, int64_t minimum, int64_t maximum)
    {
        char* end = nullptr;
        // strtoll reports a number outside long long only through errno (ERANGE). errno is cleared
        // first so that a value left over from an earlier call is not mistaken for an overflow.
        errno = 0;
        // Base 10, so "010" reads as 10 rather than octal, and "0x10" stops at the "x" and is
        // refused by the *end test.
        auto value = std::strtoll (text.c_str(), &end, 10);

        if (text.empty() || *end != 0 || errno != 0 || value < minimum || value > maximum)
            return {};

        return value;
    }

    AutomationOption parseAutomation (const std::string& text)
    {
        // The first colon ends the frame and the last "=" starts the value, so the name between
        // them may itself hold colons or "=". For example "480:a=b=0.5" gives frame 480, parameter
        // "a=b" and value 0.5.
        auto colon = text.find (':'), equals = text.rfind ('=');

        // The "=" must lie at least two characters past the colon, which keeps the parameter name
        // at least one character long. "480:=0.5" is refused.
        if (colon == std::string::npos || equals == std::string::npos || equals < colon + 2)
            throw UsageError ("--at needs FRAME:PARAM=VALUE");

        // Frame 0 is allowed, so a change can land on the very first sample. The range ends at the
        // largest int32_t.
        auto frame = parseWholeNumber (text.substr (0, colon), 0, std::numeric_limits<int32_t>::max());
        auto value = parseNormalised (text.substr (equals + 1));

        if (! frame)
            throw UsageError ("The frame of --at must be a whole number from 0");

        if (! value)
            throw UsageError ("Parameter values are normalised: 0 to 1");

        // The name is taken as written. Whether it names a real parameter is only checked once the
        // plug-in is loaded, in playWithAutomation.
        return { *frame, text.substr (colon + 1, equals - colon - 1), *value };
    }

    SwitchOption parseSwitch (const std::string& text)
    {
        // The first and last colon split the text in three: "96000:48000:128" gives frame 96000,
        // rate 48000 and block 128. With a single colon both finds return the same position, and
        // the form is refused.
        auto first = text.find (':'), second = text.rfind (':');

        if (first == std::string::npos || second == first)
            throw UsageError ("--switch needs FRAME:RATE:BLOCK");

        // Any extra colons end up inside the rate text, which then fails to parse as a whole
        // number.
        auto frame = parseWholeNumber (text.substr (0, first), 1, std::numeric_limits<int32_t>::max());
        auto rate = parseWholeNumber (text.substr (first + 1, second - first - 1), 8000, 384000);
        auto block = parseWholeNumber (text.substr (second + 1), 1, 65536);

        if (! frame)
            throw UsageError ("The frame of --switch must be a whole number from 1");

        if (! rate)
            throw UsageError ("The sample rate of --switch must be between 8000 and 384000 Hz");

        if (! block)
            throw UsageError ("The block size must be between 1 and 65536");

        // Because the rate is read as a whole number of hertz, a fractional rate cannot be asked
        // for.
        return { *frame, static_cast<double> (*rate), static_cast<int> (*block) };
    }

    Options parseOptions (int argc, char** argv)
    {
        Options options;

        // argv[0] is the program and argv[1] the command; everything after that is options and
        // positionals.
        if (argc < 2)
            throw UsageError ("No command given");

        options.command = argv[1];

        for (int i = 2; i < argc; ++i)
        {
            std::string arg (argv[i]);

            // Consumes the argument after an option by advancing i, so the loop does not see the
            // value a second time. At the end of argv it throws a usage error that names the
            // option.
            auto nextValue = [&]
            {
                if (i + 1 >= argc)
                    throw UsageError ("Option " + arg + " needs a value");

                return std::string (argv[++i]);
            };

            if (arg == "--block")
            {
                // atoi gives 0 for text that does not start with a number, and the range check
                // below refuses 0.
                options.blockSize = std::atoi (nextValue().c_str());

                if (options.blockSize < 1 || options.blockSize > 65536)
                    throw UsageError ("The block size must be between 1 and 65536");
            }
            else if (arg == "--tail")
            {
                options.tailSeconds = std::atof (nextValue().c_str());

                // Written negated so that a NaN read from "nan" is refused along with values
                // outside 0 to 600.
                if (! (options.tailSeconds >= 0 && options.tailSeconds <= 600))
                    throw UsageError ("The tail must be between 0 and 600 seconds");
            }
            else if (arg == "--state")
            {
                options.stateFile = nextValue();
            }
            else if (arg == "--layout")
            {
                options.layout = nextValue();
            }
            else if (arg == "--at")
            {
                options.automation.push_back (parseAutomation (nextValue()));
            }
            else if (arg == "--switch")
            {
                options.switches.push_back (parseSwitch (nextValue()));
            }
            else if (arg == "--blocks")
            {
                auto blocks = parseWholeNumber (nextValue(), 1, 100000);

                if (! blocks)
                    throw UsageError ("The number of blocks must be between 1 and 100000");

                options.numBlocks = static_cast<int> (*blocks);
            }
            else if (arg == "--seconds" && options.command == "live-restore")
            {
                const auto text = nextValue();
                char* end = nullptr;
                const auto seconds = std::strtod (text.c_str(), &end);

                // For example "2.5" gives 2.5 s, while "0.5", "2s" and "" are refused.
                if (text.empty() || *end != 0 || ! (seconds >= 1 && seconds <= 60))
                    throw UsageError ("The restores go on between 1 and 60 seconds");

                options.liveRestore.seconds = seconds;
            }
            else if (arg == "--seconds")
            {
                // For any command other than live-restore, --seconds sets how long the editor
                // stays open. Of the shown commands, only editor passes these options on.
                options.editor.seconds = std::atof (nextValue().c_str());

                if (! (options.editor.seconds >= 0 && options.editor.seconds <= 600))
                    throw UsageError ("The editor stays open between 0 and 600 seconds");
            }
            else if (arg == "--repeat")
            {
                auto repeat = parseWholeNumber (nextValue(), 1, 1000);

                if (! repeat)
                    throw UsageError ("The editor opens between 1 and 1000 times");

                options.editor.repeat = static_cast<int> (*repeat);
            }
            else if (arg == "--seed")
            {
                // The seed starts at 1. The upper bound is the largest int32_t, so the cast to
                // uint32_t below keeps every accepted value unchanged.
                auto seed = parseWholeNumber (nextValue(), 1, std::numeric_limits<int32_t>::max());

                if (! seed)
                    throw UsageError ("The seed must be a whole number from 1");

                options.churn.seed = static_cast<uint32_t> (*seed);
            }
            else if (arg == "--rounds")
            {
                // At least two rounds are required.
                auto rounds = parseWholeNumber (nextValue(), 2, 100000);

                if (! rounds)
                    throw UsageError ("The number of rounds must be between 2 and 100000");

                options.churn.rounds = static_cast<int> (*rounds);
            }
            else if (arg == "--no-editor")
            {
                // runChurnCommand also clears this when no X display is present.
                options.churn.withEditor = false;
            }
            else if (arg == "--editor-cycles")
            {
                auto cycles = parseWholeNumber (nextValue(), 1, 1000);

                if (! cycles)
                    throw UsageError ("The editor opens between 1 and 1000 times");

                options.churn.editorCycles = static_cast<int> (*cycles);
            }
            else if (arg == "--program" || arg == "--tail-program")
            {
                // --program and --tail-program share one range and one parser. The conditional
                // expression below picks which field of liveRestore receives the number.
                auto number = parseWholeNumber (nextValue(), 0, 99);

                if (! number)
                    throw UsageError ("The program of " + arg + " must be a whole number from 0 to 99");

                (arg == "--program" ? options.liveRestore.program : options.liveRestore.tailProgram) = static_cast<int> (*number);
            }
            else if (arg == "--editor" && options.command == "exit-while-playing")
            {
                // Only exit-while-playing takes --editor. For any other command the option reaches
                // the "--" branch below and is refused as unknown.
                options.exitWhilePlaying.withEditor = true;
            }
            else if (arg == "--no-pace-check")
            {
                options.liveRestore.checkPace = false;
            }
            else if (arg == "--editors")
            {
                // maxEditors bounds both the parse and the message below, so the two always name
                // the same limit.
                auto editors = parseWholeNumber (nextValue(), 1, maxEditors);

                if (! editors)
                    throw UsageError ("The number of editors must be between 1 and " + std::to_string (maxEditors));

                options.editor.editors = static_cast<int> (*editors);
            }
            else if (arg == "--do")
            {
                auto step = nextValue();

                try
                {
                    // The step is checked now, before any plug-in is loaded, so a typo fails at
                    // once with exit code 2. checkEditorStep signals a bad step with
                    // std::invalid_argument, which is turned into a usage error here.
                    checkEditorStep (step);
                }
                catch (const std::invalid_argument&)
                {
                    throw UsageError ("Unknown or malformed editor step " + step);
                }

                options.editor.steps.push_back (step);
            }
            else if (arg == "--set")
            {
                auto assignment = nextValue();
                // The split is at the first "=", so unlike --at a parameter name holding "="
                // cannot be given here; the value checks match parseNormalised.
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
                // Any other argument starting with "--" is an error. A lone "-" or a negative
                // number does not start with "--" and lands among the positionals.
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
        // Kept beside the instance so commands can print the plug-in's name, vendor and version
        // and, in runInstances, create further instances from it.
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    LoadedPlugin loadPlugin (const std::string& bundlePath, double sampleRate, int blockSize)
    {
        // The bundle path is resolved against the current working directory, as are state and
        // audio files elsewhere.
        juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (bundlePath));
        check (bundle.isDirectory(), "The bundle does not exist");

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        // A bundle may describe several plug-ins, but only the first description found is used.
        format.findAllTypesForFile (found, bundle.getFullPathName());
        check (! found.isEmpty(), "The bundle holds no VST3 plug-in");

        LoadedPlugin plugin;
        plugin.description = *found.getFirst();

        juce::String error;
        // The rate and block size given here are only creation values. preparePlayback or the
        // command itself sets them again before any audio runs.
        plugin.instance = format.createInstanceFromDescription (plugin.description, sampleRate, blockSize, error);

        if (plugin.instance == nullptr)
            throw std::runtime_error ("The plug-in could not be created: " + error.toStdString());

        return plugin;
    }

    juce::AudioProcessorParameter& findParameter (juce::AudioPluginInstance& instance, const std::string& nameOrID)
    {
        // Parameters are tried in the order the plug-in lists them. The first whose name matches
        // without regard to case, or whose VST3 ID matches exactly, is returned. So a name that
        // equals another parameter's ID finds whichever of the two comes first.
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
            // Each change is wrapped in a gesture, as a host wraps a single edit from its own
            // controls, and the changes are applied in --set order.
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (value);
            parameter.endChangeGesture();
        }
    }

    juce::MemoryBlock readStateFile (const std::string& path)
    {
        juce::MemoryBlock data;
        // A read failure throws, so callers never receive an empty block standing in for a missing
        // file.
        check (juce::File::getCurrentWorkingDirectory().getChildFile (path).loadFileAsData (data), "The state file cannot be read");
        return data;
    }

    /// Lets the message thread deliver what the plug-in and the hosting posted to it, such as
    /// a restored state that the plug-in applies there.
    void settleMessages()
    {
        // Dispatches pending messages for 100 milliseconds. Callers use it after actions whose
        // effects the plug-in may post to the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    void preparePlayback (juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
    {
        // One stereo input and one stereo output. process, save-state, state, instances, editor
        // and exit-while-playing all need the plug-in to accept this layout; play sets its own.
        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        check (instance.setBusesLayout (stereo), "The plug-in refuses stereo input and output");

        // The rate and block size are stored on the instance before prepareToPlay, so the plug-in
        // sees the same figures through both calls.
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);
    }

    /// Runs the audio through the plug-in block by block; the last block may be shorter.
    StereoAudio processAudio (juce::AudioPluginInstance& instance, const StereoAudio& input, int blockSize)
    {
        StereoAudio output;
        output.sampleRate = input.sampleRate;
        // The output is as long as the input and starts zero-filled; each block's result is copied
        // over its own frames.
        output.left.resize (input.getNumFrames(), 0.0f);
        output.right.resize (input.getNumFrames(), 0.0f);

        // At least two channels, so the left and right copies always have a place. It is also as
        // wide as the plug-in's wider side, so processBlock gets every channel it expects;
        // channels past the second carry silence.
        const auto numChannels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
        // Allocated once at the full block size. Each block below borrows its write pointers
        // instead of allocating.
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;

        // With 1000 frames and 512-frame blocks this loop runs twice: frames 0 to 511, then a
        // short block of 488.
        for (size_t start = 0; start < input.getNumFrames(); start += static_cast<size_t> (blockSize))
        {
            const auto numFrames = std::min (static_cast<size_t> (blockSize), input.getNumFrames() - start);
            const auto frames = static_cast<int> (numFrames);

            // Clearing first means the extra channels, and the frames past a short block, hold
            // silence rather than the previous block's data.
            buffer.clear();
            buffer.copyFrom (0, 0, input.left.data() + start, frames);
            buffer.copyFrom (1, 0, input.right.data() + start, frames);

            // A view onto the first frames samples of buffer, so a short final block reports its
            // true length to the plug-in without a new allocation.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, frames);
            // No MIDI is sent. The buffer is cleared each time because the plug-in may have added
            // events to it during the previous call.
            midi.clear();
            instance.processBlock (block, midi);

            // Only channels 0 and 1 are kept; any further output channels are dropped.
            std::copy_n (block.getReadPointer (0), numFrames, output.left.data() + start);
            std::copy_n (block.getReadPointer (1), numFrames, output.right.data() + start);
        }

        return output;
    }

    //==============================================================================
    juce::String yesNo (bool b)    { return b ? "yes" : "no"; }

    // Prints one line per parameter: its ID, name, current normalised value to six places, value
    // text, label, step count and whether it can be automated.
    void printParameters (juce::AudioPluginInstance& instance)
    {
        auto& parameters = instance.getParameters();
        std::cout << "parameters: " << parameters.size() << "\n";

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* parameter = parameters[i];
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

            // A parameter that is not a HostedAudioProcessorParameter has no VST3 ID to show, so
            // its index is printed instead.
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

    // Prints one line per bus on the chosen side, with its current layout and channel count as
    // they stand right after loading.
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

        // The instance is loaded but never prepared, so latency and tail are what the plug-in
        // reports before any prepareToPlay.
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
                  << "double precision: " << yesNo (instance.supportsDoublePrecisionProcessing()) << "\n"
                  << "latency: " << instance.getLatencySamples() << "\n"
                  << "tail seconds: " << instance.getTailLengthSeconds() << "\n"
                  << "programs: " << instance.getNumPrograms() << "\n"
                  << "has editor: " << yesNo (instance.hasEditor()) << "\n";

        printParameters (instance);
        return 0;
    }

    // describeLevels supplies the figures; the label only tells input from output in the printout.
    void printLevels (const char* label, const StereoAudio& audio)
    {
        std::cout << label << " " << describeLevels (audio) << "\n";
    }

    // Plays the joined input files through the plug-in in blocks and writes the result. A state
    // file is applied first, then each --set, and only then is the instance prepared.
    int processFiles (const Options& options)
    {
        if (options.positional.size() < 3)
            throw UsageError ("process needs a bundle, an output file and at least one input file");

        StereoAudio input;

        // Inputs are appended in command-line order, from positional 2 on.
        for (size_t i = 2; i < options.positional.size(); ++i)
            appendAudio (input, readAudioFile (options.positional[i]));

        // Silence after the recording lets an effect's tail ring out into the output file.
        const auto totalFrames = input.getNumFrames() + static_cast<size_t> (options.tailSeconds * input.sampleRate);
        // For example --tail 1.5 at 44100 Hz adds 66150 silent frames (1.5 × 44100). The product
        // is truncated to a whole number of frames.
        input.left.resize (totalFrames, 0.0f);
        input.right.resize (totalFrames, 0.0f);

        auto plugin = loadPlugin (options.positional[0], input.sampleRate, options.blockSize);
        auto& instance = *plugin.instance;

        // The state is restored before --set, so values given on the command line win over the
        // saved ones.
        if (! options.stateFile.empty())
        {
            auto state = readStateFile (options.stateFile);
            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }

        applyParameterValues (instance, options);
        preparePlayback (instance, input.sampleRate, options.blockSize);
        auto output = processAudio (instance, input, options.blockSize);
        instance.releaseResources();

        // The file is written before the finiteness check, so a failing run still leaves its
        // output behind to inspect.
        writeWavFile (options.positional[1], output);

        // The frame count printed includes any silent tail that was appended.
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
        // The output of this silent block is discarded. It exists only to carry the --set changes
        // through to the processor before the state is read.
        processAudio (instance, silence, 512);
        instance.releaseResources();

        juce::MemoryBlock state;
        // This is the framework's hosting format, the one restore-state and --state read back.
        instance.getStateInformation (state);

        auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.positional[1]);
        check (file.replaceWithData (state.getData(), state.getSize()), "The state file cannot be written");

        std::cout << "state: " << state.getSize() << " bytes\n";
        printParameters (instance);
        return 0;
    }

    // Restores a file written by save-state into a fresh instance. It prints the parameters as the
    // instance reports them straight after setStateInformation, without running the message loop
    // first.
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

    //==============================================================================
    /// The group path of a parameter ("/A/B"), or "/" for one at the top.
    juce::String getGroupPath (juce::AudioPluginInstance& instance, juce::AudioProcessorParameter& parameter)
    {
        juce::String path;

        // Each group that holds the parameter adds "/" and its name, in the order the tree returns
        // them.
        for (auto* group : instance.getParameterTree().getGroupsForParameter (&parameter))
            path << "/" << group->getName();

        // A parameter in no group gives an empty path, which is printed as "/".
        return path.isEmpty() ? juce::String ("/") : path;
    }

    // Like printParameters, but it also prints the group path, default value, the discrete,
    // boolean, meta and bypass flags, and, for small discrete parameters, the text of every step.
    int showParameterDetails (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("params needs a bundle");

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& instance = *plugin.instance;
        auto& parameters = instance.getParameters();
        std::cout << "parameters: " << parameters.size() << "\n";

        for (int i = 0; i < parameters.size(); ++i)
        {
            auto* parameter = parameters[i];
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);

            std::cout << "parameter " << i
                      << ": id=" << (hosted != nullptr ? hosted->getParameterID() : juce::String (i))
                      << " name=\"" << parameter->getName (1024) << "\""
                      << " label=\"" << parameter->getLabel() << "\""
                      << " group=\"" << getGroupPath (instance, *parameter) << "\""
                      << " default=" << juce::String (parameter->getDefaultValue(), 6)
                      << " value=" << juce::String (parameter->getValue(), 6)
                      << " text=\"" << parameter->getCurrentValueAsText() << "\""
                      << " steps=" << parameter->getNumSteps()
                      << " discrete=" << yesNo (parameter->isDiscrete())
                      << " boolean=" << yesNo (parameter->isBoolean())
                      << " automatable=" << yesNo (parameter->isAutomatable())
                      << " meta=" << yesNo (parameter->isMetaParameter())
                      << " bypass=" << yesNo (parameter == instance.getBypassParameter());

            // The text of each step, from the lowest value up.
            if (parameter->isDiscrete() && parameter->getNumSteps() >= 2 && parameter->getNumSteps() <= 128)
            {
                // For example three steps are asked for at 0, 0.5 and 1. The bound of 128 steps
                // keeps a line from growing without limit.
                juce::StringArray texts;

                for (int step = 0; step < parameter->getNumSteps(); ++step)
                    texts.add (parameter->getText (static_cast<float> (step) / static_cast<float> (parameter->getNumSteps() - 1), 1024));

                std::cout << " values=\"" << texts.joinIntoString ("|") << "\"";
            }

            std::cout << "\n";
        }

        return 0;
    }

    /// Value to text (toText) or text to value, through the plug-in's own conversions.
    int convertParameterTexts (const Options& options, bool toText)
    {
        if (options.positional.size() < 3)
            throw UsageError (toText ? "text needs a bundle, a parameter and at least one value"
                                     : "parse needs a bundle, a parameter and at least one text");

        // Values are parsed before the plug-in is loaded, so a bad value fails quickly with a
        // usage error. values[i - 2] below lines up with positional[i].
        std::vector<float> values;

        if (toText)
        {
            for (size_t i = 2; i < options.positional.size(); ++i)
            {
                auto value = parseNormalised (options.positional[i]);

                if (! value)
                    throw UsageError ("Parameter values are normalised: 0 to 1");

                values.push_back (*value);
            }
        }

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& parameter = findParameter (*plugin.instance, options.positional[1]);

        // For text, each normalised value is shown as the plug-in would display it. For parse,
        // each text goes through getValueForText and the normalised answer is printed to six
        // places.
        for (size_t i = 2; i < options.positional.size(); ++i)
        {
            if (toText)
                std::cout << "text " << options.positional[i] << " = \"" << parameter.getText (values[i - 2], 1024) << "\"\n";
            else
                std::cout << "value \"" << options.positional[i] << "\" = "
                          << juce::String (parameter.getValueForText (juce::String::fromUTF8 (options.positional[i].c_str())), 6) << "\n";
        }

        return 0;
    }

    //==============================================================================
    struct NamedLayout
    {
        // The name used by --layout and printed by the layouts command.
        const char* name;
        juce::AudioChannelSet input, output;
    };

    // Every pairing of a disabled, mono or stereo input with a disabled, mono or stereo output.
    const NamedLayout namedLayouts[] =
    {
        { "stereo-stereo", juce::AudioChannelSet::stereo(),   juce::AudioChannelSet::stereo() },
        { "mono-stereo",   juce::AudioChannelSet::mono(),     juce::AudioChannelSet::stereo() },
        { "mono-mono",     juce::AudioChannelSet::mono(),     juce::AudioChannelSet::mono() },
        { "stereo-mono",   juce::AudioChannelSet::stereo(),   juce::AudioChannelSet::mono() },
        { "off-stereo",    juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo() },
        { "off-mono",      juce::AudioChannelSet::disabled(), juce::AudioChannelSet::mono() },
        { "stereo-off",    juce::AudioChannelSet::stereo(),   juce::AudioChannelSet::disabled() },
        { "mono-off",      juce::AudioChannelSet::mono(),     juce::AudioChannelSet::disabled() },
        { "off-off",       juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled() },
    };

    // One bus on each side. A disabled channel set keeps the bus in the layout with no channels.
    juce::AudioProcessor::BusesLayout makeLayout (const NamedLayout& named)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (named.input);
        layout.outputBuses.add (named.output);
        return layout;
    }

    // The match is exact and case-sensitive. When nothing matches, the usage error lists every
    // name in table order.
    const NamedLayout& findLayout (const std::string& name)
    {
        for (auto& layout : namedLayouts)
            if (name == layout.name)
                return layout;

        std::string names;

        for (auto& layout : namedLayouts)
            names += (names.empty() ? "" : ", ") + std::string (layout.name);

        throw UsageError ("Unknown layout " + name + ": use one of " + names);
    }

    int showLayouts (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("layouts needs a bundle");

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& instance = *plugin.instance;
        // Kept so that each pairing is tried starting from the layout the plug-in started with.
        const auto original = instance.getBusesLayout();

        for (auto& named : namedLayouts)
        {
            const auto layout = makeLayout (named);
            const auto hostAccepted = instance.setBusesLayout (layout);
            // The host-side attempt may change the layout, so the original is put back before the
            // processor is asked directly and before the next pairing. Otherwise each trial would
            // start from the previous trial's outcome.
            instance.setBusesLayout (original);
            const auto processorAccepted = offerBusArrangements (instance, layout);

            std::cout << "layout " << named.name << ": host " << (hostAccepted ? "accepted" : "refused")
                      << ", processor " << (processorAccepted ? "accepted" : "refused") << "\n";
        }

        return 0;
    }

    //==============================================================================
    /// Runs audio through the plug-in's VST3 processor directly, with parameter changes at
    /// their frames inside blocks and sample-rate and block-size switches between blocks.
    int playWithAutomation (const Options& options)
    {
        if (options.positional.size() < 3)
            throw UsageError ("play needs a bundle, an output file and at least one input file");

        // Without --layout, play uses stereo-stereo.
        const auto& layoutChoice = findLayout (options.layout.empty() ? std::string ("stereo-stereo") : options.layout);

        StereoAudio input;

        for (size_t i = 2; i < options.positional.size(); ++i)
            appendAudio (input, readAudioFile (options.positional[i]));

        const auto totalFrames = static_cast<int64_t> (input.getNumFrames());
        auto plugin = loadPlugin (options.positional[0], input.sampleRate, options.blockSize);
        auto& instance = *plugin.instance;

        // As in process, the saved state comes first and the --set and --at changes are applied on
        // top of it.
        if (! options.stateFile.empty())
        {
            auto state = readStateFile (options.stateFile);
            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }

        // Values given with --set arrive with the first block, like any other change.
        struct Change
        {
            int64_t frame;
            std::string name;
            uint32_t parameterID;
            float value;
        };

        std::vector<Change> changes;

        // Resolves a name to its VST3 ID now, so an unknown parameter, or one with no ID, fails
        // before any audio runs. A change at or past the last frame could never be reached, so it
        // is refused.
        auto addChange = [&] (int64_t frame, const std::string& name, float value)
        {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (&findParameter (instance, name));
            check (hosted != nullptr, "The parameter has no VST3 ID");

            if (frame >= totalFrames)
                throw std::runtime_error ("An automation point lies past the end of the audio: frame " + std::to_string (frame));

            // The ID text is read as an integer and narrowed to 32 bits, the width of a VST3
            // parameter ID.
            changes.push_back ({ frame, name, static_cast<uint32_t> (hosted->getParameterID().getLargeIntValue()), value });
        };

        // --set values become changes at frame 0 and are added before the --at points.
        for (auto& [name, value] : options.parameterValues)
            addChange (0, name, value);

        for (auto& point : options.automation)
            addChange (point.frame, point.parameter, point.value);

        // A stable sort keeps changes at the same frame in the order they were added: --set values
        // first, then --at points in command-line order. The plug-in receives them in that order
        // within the block.
        std::stable_sort (changes.begin(), changes.end(), [] (auto& a, auto& b) { return a.frame < b.frame; });

        auto switches = options.switches;
        // Sorted by frame so nextSwitch can walk them once. Two switches at the same frame are
        // both applied in turn, and the later one's figures remain.
        std::stable_sort (switches.begin(), switches.end(), [] (auto& a, auto& b) { return a.frame < b.frame; });

        for (auto& s : switches)
            if (s.frame >= totalFrames)
                throw std::runtime_error ("A switch lies past the end of the audio: frame " + std::to_string (s.frame));

        // The layout is set before prepareToPlay, so the plug-in prepares for the channel counts
        // it will actually be given.
        if (! instance.setBusesLayout (makeLayout (layoutChoice)))
            throw std::runtime_error (std::string ("The plug-in refuses the layout ") + layoutChoice.name);

        auto sampleRate = input.sampleRate;
        auto blockSize = options.blockSize;
        instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance.prepareToPlay (sampleRate, blockSize);

        DirectProcessor processor (instance);

        // Channel counts follow the chosen layout: 0, 1 or 2 on each side.
        const auto numInputs = static_cast<size_t> (instance.getTotalNumInputChannels());
        const auto numOutputs = static_cast<size_t> (instance.getTotalNumOutputChannels());
        // A shared silent input for channels beyond the file's two. It has to hold at least a
        // whole block, which is why it is resized at each switch.
        std::vector<float> silence (static_cast<size_t> (std::max (blockSize, 1)));
        // One buffer per output channel, refilled with zeros before each block.
        std::vector<std::vector<float>> outputBuffers (numOutputs);

        StereoAudio output;
        output.sampleRate = input.sampleRate;
        output.left.resize (input.getNumFrames(), 0.0f);
        output.right.resize (input.getNumFrames(), 0.0f);

        // nextChange and nextSwitch only ever move forward, because both lists are sorted and
        // blocks run in frame order.
        size_t nextChange = 0, nextSwitch = 0;
        int numBlocks = 0;

        for (int64_t start = 0; start < totalFrames;)
        {
            // A switch takes effect between blocks, exactly when start reaches its frame:
            // resources are released, the new rate and block size set, and the instance prepared
            // again. continue then re-checks the same start, so several switches at one frame
            // apply one after another.
            if (nextSwitch < switches.size() && switches[nextSwitch].frame == start)
            {
                auto& s = switches[nextSwitch++];
                instance.releaseResources();
                sampleRate = s.sampleRate;
                blockSize = s.blockSize;
                instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
                instance.prepareToPlay (sampleRate, blockSize);
                silence.resize (static_cast<size_t> (blockSize));
                std::cout << "switch: at frame " << start << " to " << sampleRate << " Hz, block size " << blockSize << "\n";
                continue;
            }

            // Block ends are clipped to the next switch's frame so that start lands exactly on
            // every switch frame. With 512-frame blocks and a switch at 1000, blocks cover 0 to
            // 511 and 512 to 999 (488 frames), then the switch applies. Without the clip, start
            // could step past a switch and the equality test above would never match.
            auto end = std::min (start + blockSize, totalFrames);

            if (nextSwitch < switches.size())
                end = std::min (end, switches[nextSwitch].frame);

            const auto numFrames = static_cast<int> (end - start);
            std::vector<ParameterPoint> points;

            // Every change whose frame falls before the block's end goes into this block, at
            // offset frame minus start. Earlier blocks already took all earlier changes, so each
            // offset lies in 0 to numFrames minus 1. A change at frame 700 with 512-frame blocks
            // goes into block 1 at offset 188.
            for (; nextChange < changes.size() && changes[nextChange].frame < end; ++nextChange)
            {
                auto& c = changes[nextChange];
                points.push_back ({ c.parameterID, static_cast<int32_t> (c.frame - start), c.value });
                std::cout << "at: frame " << c.frame << " (block " << numBlocks << ", offset " << (c.frame - start) << ") "
                          << c.name << " = " << juce::String (c.value, 6) << "\n";
            }

            std::vector<const float*> inputs;

            // One pointer per plug-in input channel: channel 0 reads the file's left, channel 1
            // its right, and any further channel the silent buffer. With a disabled input the list
            // stays empty.
            for (size_t channel = 0; channel < numInputs; ++channel)
            {
                // A mono input takes the left channel of the file.
                auto& source = channel == 0 ? input.left : (channel == 1 ? input.right : silence);
                // Only the file channels are advanced to start; the silent buffer is always read
                // from its beginning.
                inputs.push_back (&source == &silence ? silence.data() : source.data() + start);
            }

            std::vector<float*> outputs;

            for (auto& buffer : outputBuffers)
            {
                // Zeroed each block, so a plug-in that leaves a channel unwritten yields silence
                // rather than the previous block's samples.
                buffer.assign (static_cast<size_t> (numFrames), 0.0f);
                outputs.push_back (buffer.data());
            }

            // process reports failure by returning false, which check turns into an error with
            // exit code 1.
            check (processor.process (inputs, outputs, numFrames, points, start), "The plug-in failed to process a block");

            // A mono output goes to both channels of the file.
            for (size_t channel = 0; channel < std::min<size_t> (numOutputs, 2); ++channel)
                std::copy_n (outputBuffers[channel].data(), numFrames, (channel == 0 ? output.left : output.right).data() + start);

            // With no output channels, as in the "off" output layouts, nothing is copied and the
            // file stays silent.
            if (numOutputs == 1)
                std::copy_n (outputBuffers[0].data(), numFrames, output.right.data() + start);

            // start moves to the clipped end, so the next pass either meets a switch or begins the
            // next block.
            start = end;
            ++numBlocks;
        }

        instance.releaseResources();
        writeWavFile (options.positional[1], output);

        std::cout << "layout: " << layoutChoice.name << " (" << numInputs << " in, " << numOutputs << " out)\n"
                  << "audio: " << totalFrames << " frames in " << numBlocks << " blocks, " << changes.size() << " parameter change(s)\n";
        printLevels ("in: ", input);
        printLevels ("out:", output);
        std::cout << "wrote: " << options.positional[1] << "\n";

        // As in process, the file has already been written when non-finite samples are counted.
        auto nonFinite = measure (output.left).nonFiniteSamples + measure (output.right).nonFiniteSamples;

        if (nonFinite > 0)
        {
            std::cerr << "vst3host: error: the output holds " << nonFinite << " samples that are not finite numbers\n";
            return 1;
        }

        return 0;
    }

    //==============================================================================
    /// Distinct, deterministic material for a run of frames.
    StereoAudio makeTestSignal (double sampleRate, size_t numFrames, int seed)
    {
        // The same seed and length always give the same samples, so runs can be compared. Left and
        // right draw from one generator in turn.
        StereoAudio audio;
        audio.sampleRate = sampleRate;
        juce::Random random (seed);

        for (size_t i = 0; i < numFrames; ++i)
        {
            auto t = static_cast<double> (i);
            // The phase grows by 0.031 radians per frame, about 218 Hz at 44.1 kHz; the right's
            // 0.173 gives about 1214 Hz. nextFloat lies in 0 to 1, so the noise term spans −0.05
            // to 0.05 and left peaks stay under 0.45.
            audio.left.push_back (static_cast<float> (0.4 * std::sin (t * 0.031)) + 0.1f * (random.nextFloat() - 0.5f));
            audio.right.push_back (static_cast<float> (0.3 * std::sin (t * 0.173)) + 0.1f * (random.nextFloat() - 0.5f));
        }

        return audio;
    }

    /// Hands a chunk to the plug-in as a DAW restoring a project does (the component's
    /// setState, then the controller's setComponentState), through the framework's hosting,
    /// which takes the component's chunk inside its own format; then lets the plug-in apply it.
    void handOverState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& chunk)
    {
        // The chunk is wrapped as Base64 text in an "IComponent" child of a "VST3PluginState"
        // element, then made binary with copyXmlToBinary, the form the hosted instance's
        // setStateInformation reads. Empty, random and cut-short chunks are wrapped in the same
        // way.
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());

        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (state, wrapped);
        // What the host reads right after this returns must be the restored state: no
        // message dispatch here to let a late restore catch up.
        instance.setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));
    }

    // Splits at the first colon: "save:a.bin" gives ("save", "a.bin"), "truncate:f:10" gives
    // ("truncate", "f:10"), and "show" gives ("show", "") with no argument.
    std::pair<std::string, std::string> splitStep (const std::string& step)
    {
        auto colon = step.find (':');
        return { step.substr (0, colon), colon == std::string::npos ? std::string() : step.substr (colon + 1) };
    }

    /// Runs a sequence of state steps on one instance, printing a line for each.
    int runStateSteps (const Options& options)
    {
        if (options.positional.size() < 2)
            throw UsageError ("state needs a bundle and at least one step");

        // One instance, prepared once, serves every step in order, so each step sees whatever the
        // steps before it left behind.
        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto& instance = *plugin.instance;
        preparePlayback (instance, 44100.0, 512);

        // File names in the steps are resolved against the working directory.
        auto cwd = juce::File::getCurrentWorkingDirectory();

        for (size_t i = 1; i < options.positional.size(); ++i)
        {
            auto [kind, argument] = splitStep (options.positional[i]);

            // save and restore need a file name. "save" or "restore" on their own match no branch
            // and fail as unknown steps.
            if (kind == "save" && ! argument.empty())
            {
                // The bytes are written as read, so a later restore:FILE hands back exactly this
                // chunk.
                auto state = readComponentState (instance);
                check (cwd.getChildFile (argument).replaceWithData (state.getData(), state.getSize()), "The state file cannot be written");
                std::cout << "save " << argument << ": " << state.getSize() << " bytes\n";
            }
            else if (kind == "restore" && ! argument.empty())
            {
                auto state = readStateFile (argument);
                handOverState (instance, state);
                std::cout << "restore " << argument << ": " << state.getSize() << " bytes\n";
            }
            else if (kind == "set")
            {
                auto equals = argument.find ('=');

                if (equals == std::string::npos || equals == 0)
                    throw UsageError ("set needs set:PARAM=VALUE");

                auto value = parseNormalised (argument.substr (equals + 1));

                if (! value)
                    throw UsageError ("Parameter values are normalised: 0 to 1");

                // A throwaway Options holding only this pair lets the step reuse
                // applyParameterValues and its gesture handling.
                Options single;
                single.parameterValues.emplace_back (argument.substr (0, equals), *value);
                applyParameterValues (instance, single);

                // The processor side learns of the change with the next block.
                processAudio (instance, makeTestSignal (44100.0, 512, 0), 512);
                // The message loop then runs, so anything the plug-in posts to the message thread
                // arrives before the next step.
                settleMessages();
                std::cout << "set " << argument << "\n";
            }
            else if (kind == "random")
            {
                auto colon = argument.find (':');
                // Up to 1 << 24 bytes (16,777,216) of random data. Zero bytes is allowed and hands
                // over an empty chunk. A missing seed leaves empty text, which fails to parse.
                auto size = parseWholeNumber (argument.substr (0, colon), 0, 1 << 24);
                auto seed = parseWholeNumber (colon == std::string::npos ? std::string() : argument.substr (colon + 1), 0, std::numeric_limits<int32_t>::max());

                if (! size || ! seed)
                    throw UsageError ("random needs random:BYTES:SEED");

                juce::MemoryBlock state (static_cast<size_t> (*size));
                // juce::Random with a fixed seed repeats its sequence, so a seed that fails can be
                // run again.
                juce::Random random (*seed);
                random.fillBitsRandomly (state.getData(), state.getSize());
                handOverState (instance, state);
                std::cout << "random: " << state.getSize() << " bytes (seed " << *seed << ")\n";
            }
            else if (kind == "truncate")
            {
                // The last colon separates the file from the size, so a file name holding colons
                // still works: "a:b.bin:100" keeps the first 100 bytes of "a:b.bin".
                auto colon = argument.rfind (':');
                auto size = parseWholeNumber (colon == std::string::npos ? std::string() : argument.substr (colon + 1), 0, std::numeric_limits<int32_t>::max());

                if (colon == std::string::npos || colon == 0 || ! size)
                    throw UsageError ("truncate needs truncate:FILE:BYTES");

                auto state = readStateFile (argument.substr (0, colon));
                // The chunk can only be shortened. A size equal to the file hands over the whole
                // chunk, and 0 hands over an empty one.
                check (static_cast<size_t> (*size) <= state.getSize(), "The state file is shorter than that");
                state.setSize (static_cast<size_t> (*size));
                handOverState (instance, state);
                std::cout << "truncate " << argument.substr (0, colon) << ": first " << *size << " bytes\n";
            }
            else if (kind == "play")
            {
                auto frames = parseWholeNumber (argument, 1, 100000000);

                if (! frames)
                    throw UsageError ("play needs play:FRAMES");

                // From 1 to 100,000,000 frames of test signal with seed 1, in 512-frame blocks, so
                // the last block may be short.
                auto output = processAudio (instance, makeTestSignal (44100.0, static_cast<size_t> (*frames), 1), 512);
                auto nonFinite = measure (output.left).nonFiniteSamples + measure (output.right).nonFiniteSamples;
                printLevels ("play:", output);

                // The first play step that yields a non-finite sample ends the run with exit code
                // 1, and the later steps do not run.
                if (nonFinite > 0)
                {
                    std::cerr << "vst3host: error: the output holds " << nonFinite << " samples that are not finite numbers\n";
                    return 1;
                }
            }
            else if (kind == "show" && argument.empty())
            {
                printParameters (instance);
            }
            else if (kind == "tail" && argument.empty())
            {
                // getTailLengthSeconds is the tail as the hosting reports it; an infinite tail is
                // printed as the word "infinite".
                const auto tail = instance.getTailLengthSeconds();

                if (std::isinf (tail))
                    std::cout << "tail: infinite\n";
                else
                    std::cout << "tail: " << tail << " s\n";
            }
            else
            {
                // Any other form, including show or tail with an argument, is refused as a usage
                // error, although the steps before it have already run.
                throw UsageError ("Unknown state step " + options.positional[i]);
            }
        }

        instance.releaseResources();
        return 0;
    }

    //==============================================================================
    /// Creates instances one after another, then many alive at once, all playing audio.
    int runInstances (const Options& options)
    {
        if (options.positional.size() != 3)
            throw UsageError ("instances needs a bundle, a count in a row and a count at once");

        // Counts of 0 are allowed and skip that phase.
        auto inARow = parseWholeNumber (options.positional[1], 0, 100000);
        auto atOnce = parseWholeNumber (options.positional[2], 0, 10000);

        if (! inARow || ! atOnce)
            throw UsageError ("The instance counts must be whole numbers from 0");

        // The first instance only supplies the description. It is destroyed before the loops, so
        // it is not among the instances alive at once.
        auto first = loadPlugin (options.positional[0], 44100.0, 512);
        auto description = first.description;
        first.instance.reset();

        juce::VST3PluginFormat format;

        // Every instance is created from the same description and prepared in stereo at 44.1 kHz
        // with 512-frame blocks before it plays.
        auto create = [&]
        {
            juce::String error;
            auto instance = format.createInstanceFromDescription (description, 44100.0, 512, error);

            if (instance == nullptr)
                throw std::runtime_error ("The plug-in could not be created: " + error.toStdString());

            preparePlayback (*instance, 44100.0, 512);
            return instance;
        };

        // Plays one 512-frame block of test signal and throws if any output sample is not finite,
        // which ends the command with exit code 1.
        auto playBlock = [] (juce::AudioPluginInstance& instance, int seed)
        {
            auto output = processAudio (instance, makeTestSignal (44100.0, 512, seed), 512);
            check (measure (output.left).nonFiniteSamples + measure (output.right).nonFiniteSamples == 0,
                   "An instance gave samples that are not finite numbers");
        };

        for (int64_t i = 0; i < *inARow; ++i)
        {
            // Each instance is created, plays one block and is released, then destroyed when the
            // loop body ends, before the next one is made.
            auto instance = create();
            playBlock (*instance, static_cast<int> (i));
            instance->releaseResources();
        }

        std::cout << "in a row: " << *inARow << " instances created, played and destroyed\n";

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> alive;

        for (int64_t i = 0; i < *atOnce; ++i)
            alive.push_back (create());

        // Each block goes round all instances before the next block starts, so every instance is
        // alive and their blocks interleave. The seed i × 1000 + block differs for each: instance
        // 2's block 3 uses seed 2003.
        for (int block = 0; block < options.numBlocks; ++block)
            for (size_t i = 0; i < alive.size(); ++i)
                playBlock (*alive[i], static_cast<int> (i) * 1000 + block);

        for (auto& instance : alive)
            instance->releaseResources();

        // All instances are destroyed together here, after each has released its resources.
        alive.clear();
        std::cout << "at once: " << *atOnce << " instances played " << options.numBlocks << " blocks each, all finite\n";
        return 0;
    }

    //==============================================================================
    /// Opens the plug-in's editor in a window, lets the page load, runs the editor steps and
    /// closes it again, as many times as asked.
    int openEditor (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("editor needs a bundle");

        // DISPLAY is checked before anything is loaded.
        check (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(), "The editor needs an X display, and DISPLAY is not set");

        // Each instance prepared as a host prepares one before it plays, so that audio can run
        // while the editors are open.
        std::vector<LoadedPlugin> plugins;
        // Pointers to instances owned by the LoadedPlugin values. The instances live on the heap
        // behind unique_ptr, so growing plugins does not move them and these pointers stay valid.
        std::vector<juce::AudioPluginInstance*> instances;

        for (int i = 0; i < options.editor.editors; ++i)
        {
            // One instance per editor, each loaded from the bundle afresh.
            auto& instance = *plugins.emplace_back (loadPlugin (options.positional[0], 44100.0, 512)).instance;
            check (instance.hasEditor(), "The plug-in has no editor");
            preparePlayback (instance, 44100.0, 512);
            instances.push_back (&instance);
        }

        // Messages the instances posted while loading are delivered before the editors open.
        settleMessages();

        // The lambda gives the editor steps the same name-or-ID lookup as --set.
        auto result = runEditor (instances, options.editor, [] (juce::AudioPluginInstance& instance, const std::string& name) -> juce::AudioProcessorParameter&
        {
            return findParameter (instance, name);
        });

        for (auto* instance : instances)
            instance->releaseResources();

        // Lets messages posted while the editors closed run before the instances are destroyed,
        // which happens when plugins goes out of scope as the function returns.
        settleMessages();
        return result;
    }

    // Takes the options by value because it may turn the editor off in its own copy.
    int runChurnCommand (Options options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("churn needs a bundle");

        // Without a display, a positive editor cycle count is refused as a usage error; otherwise
        // the editor is turned off for this run.
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        {
            if (options.churn.editorCycles > 0)
                throw UsageError ("The editor cycles need an X display");

            options.churn.withEditor = false;
        }

        auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
        auto result = runChurn (*plugin.instance, options.churn);
        plugin.instance->releaseResources();
        return result;
    }

    int runLiveRestoreCommand (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("live-restore needs a bundle");

        // Created at 48 kHz with 256-frame blocks, the figures the live-restore run plays at. The
        // instance is released once the run returns.
        auto plugin = loadPlugin (options.positional[0], 48000.0, 256);
        auto result = runLiveRestore (*plugin.instance, options.liveRestore);
        plugin.instance->releaseResources();
        return result;
    }

    int runExitWhilePlayingCommand (const Options& options)
    {
        if (options.positional.size() != 1)
            throw UsageError ("exit-while-playing needs a bundle");

        // A display is required only when --editor was given.
        if (options.exitWhilePlaying.withEditor)
            check (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(), "The editor needs an X display, and DISPLAY is not set");

        // runExitWhilePlaying receives a factory rather than an instance, so instances are made
        // whenever it calls the factory. Each call loads the bundle afresh, prepares it in stereo
        // and hands over the instance, dropping the description.
        return runExitWhilePlaying ([&options]
        {
            auto plugin = loadPlugin (options.positional[0], 44100.0, 512);
            preparePlayback (*plugin.instance, 44100.0, 512);
            return std::move (plugin.instance);
        }, options.exitWhilePlaying);
    }

    int run (int argc, char** argv)
    {
        try
        {
            // Options are parsed before any framework set-up, so a usage error needs neither a
            // display nor initialisation.
            auto options = parseOptions (argc, argv);

            // prepareX11 runs only when a display is set, and always before the GUI initialiser
            // below.
            if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
                prepareX11();

            // Lives for the whole command: every instance and editor is created and destroyed
            // while it exists, since each command function returns before it goes out of scope.
            juce::ScopedJuceInitialiser_GUI juceSystem;

            // Each command's own return value becomes the exit code.
            if (options.command == "info")           return showInfo (options);
            if (options.command == "process")        return processFiles (options);
            if (options.command == "save-state")     return saveState (options);
            if (options.command == "restore-state")  return restoreState (options);
            if (options.command == "params")         return showParameterDetails (options);
            if (options.command == "text")           return convertParameterTexts (options, true);
            if (options.command == "parse")          return convertParameterTexts (options, false);
            if (options.command == "layouts")        return showLayouts (options);
            if (options.command == "play")           return playWithAutomation (options);
            if (options.command == "state")          return runStateSteps (options);
            if (options.command == "instances")      return runInstances (options);
            if (options.command == "editor")         return openEditor (options);
            if (options.command == "churn")          return runChurnCommand (options);
            if (options.command == "live-restore")   return runLiveRestoreCommand (options);
            if (options.command == "exit-while-playing") return runExitWhilePlayingCommand (options);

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

// The exit code is run's result: 0 when the command succeeded, 1 for a failure or error, 2 for a
// usage error.
int main (int argc, char** argv)
{
    return vesper::host::run (argc, argv);
}
