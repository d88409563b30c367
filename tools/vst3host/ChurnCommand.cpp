/*
 * Drives a hosted audio plug-in through a seeded random sequence of state restores,
 * re-preparations, parameter changes, state saves and editor touches, and checks both its audio
 * and the state it reports. Blocks processed on the calling thread are compared sample for sample
 * with a ReferenceUnit. The ReferenceUnit is a separate performer of the generated engine, fed the
 * same input and the parameter values read back from the plug-in's component state after each
 * block. Churn first saves four states, then spends half of its rounds in that lockstep mode. The
 * other half run with an audio thread playing all the time, while restores come from a further
 * thread. A second mode opens and closes the editor during real-time playback, then renders the
 * recorded input through the unit and compares it with what was heard.
 */
#include "ChurnCommand.h"
#include "DirectProcessing.h"
#include "EditorWindows.h"
#include "ScreenAccess.h"

#include "dsp/GeneratedCppEngine.h"
#include "dsp/Tarnwell2.h"

#include <xmmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vesper::host
{

namespace
{
    using performer::Tarnwell2;

    // The plug-in's parameters, with their ranges and the handles of the unit's endpoints
    // that they drive.
    struct ParameterEndpoint
    {
        // Key of both the parameters map and every PlainValues map, and the text that is hashed to
        // find the hosted parameter.
        const char* id;
        Tarnwell2::Handle handle;
        // Decides which C type apply sends to the endpoint and how changeARandomParameter draws a
        // value.
        enum class Kind { integer, real, flag } kind;
        double minimum, maximum;

        // Maps a plain value into 0..1 of this range: outputLevel 1.5 gives (1.5 - 0) / (2 - 0) =
        // 0.75, and program 33 gives 33 / 99, about 0.333. Needs maximum above minimum, which
        // holds for all six entries.
        float normalise (double plain) const    { return static_cast<float> ((plain - minimum) / (maximum - minimum)); }
    };

    // apply walks the entries in this order, so program reaches the unit before mix, the levels
    // and the flags.
    constexpr std::array<ParameterEndpoint, 6> parameterEndpoints
    {{
        { "program",     Tarnwell2::programHandle,     ParameterEndpoint::Kind::integer, 0, 99 },
        { "mix",         Tarnwell2::mixHandle,         ParameterEndpoint::Kind::real,    0, 1 },
        { "inputLevel",  Tarnwell2::inputLevelHandle,  ParameterEndpoint::Kind::real,    0, 1 },
        { "outputLevel", Tarnwell2::outputLevelHandle, ParameterEndpoint::Kind::real,    0, 2 },
        { "bypass",      Tarnwell2::bypassHandle,      ParameterEndpoint::Kind::flag,    0, 1 },
        { "vintageMode", Tarnwell2::vintageModeHandle, ParameterEndpoint::Kind::flag,    0, 1 }
    }};

    using PlainValues = std::map<std::string, double>;

    /// The parameter values in the plug-in's own chunk, in their own ranges.
    PlainValues readPlainValues (const juce::MemoryBlock& chunk)
    {
        PlainValues values;
        // Reads the component chunk as a value tree; without a PARAMS child the loop sees no
        // children and the map comes back empty.
        auto tree = juce::ValueTree::readFromData (chunk.getData(), chunk.getSize());

        // Each child contributes its ID property as key and its V property as value; a repeated ID
        // keeps the last value read.
        for (const auto& parameter : tree.getChildWithName ("PARAMS"))
            values[parameter.getProperty ("ID").toString().toStdString()] = static_cast<double> (parameter.getProperty ("V"));

        return values;
    }

    // Lists the pairs in the map's key order, each followed by a space, which the failure messages
    // rely on before the text they append.
    std::string describe (const PlainValues& values)
    {
        std::ostringstream text;

        for (auto& [id, value] : values)
            text << id << "=" << value << " ";

        return text.str();
    }

    //==============================================================================
    /// The emulated unit on its own, driven as the plug-in drives it: restarted with every
    /// parameter set where the plug-in loads its patch, values changed between blocks, and
    /// blocks rendered in pieces of at most 512 frames with denormals flushed.
    class ReferenceUnit
    {
    public:
        // Replaces the engine and performer with new ones at the given rate, so nothing from the
        // previous performer carries over. Clearing the record of applied values makes apply send
        // every value to the new performer.
        void restart (double sampleRate, const PlainValues& values)
        {
            engine = com::create<GeneratedCppEngine<Tarnwell2>>();
            // The rate goes in as JSON build settings; std::to_string prints six decimals, so
            // 44100 becomes {"frequency": 44100.000000}.
            engine->setBuildSettings (("{\"frequency\": " + std::to_string (sampleRate) + "}").c_str());
            unit = com::Ptr<PerformerInterface> (engine->createPerformer());
            applied.clear();
            apply (values);
        }

        // Sends only values that are present in the map and differ from what was last sent. A
        // second call with the same values therefore sends nothing, and a missing ID leaves the
        // endpoint as it was.
        void apply (const PlainValues& values)
        {
            for (auto& endpoint : parameterEndpoints)
            {
                auto found = values.find (endpoint.id);

                if (found == values.end())
                    continue;

                if (auto old = applied.find (endpoint.id); old != applied.end() && old->second == found->second)
                    continue;

                applied[endpoint.id] = found->second;

                if (endpoint.kind == ParameterEndpoint::Kind::integer)
                {
                    // The conversion truncates toward zero, so a plain 33.9 would send 33.
                    const auto v = static_cast<int32_t> (found->second);
                    unit->setInputValue (endpoint.handle, &v, 0);
                }
                else if (endpoint.kind == ParameterEndpoint::Kind::flag)
                {
                    // Any nonzero plain value sends 1.
                    const uint8_t v = found->second != 0 ? 1 : 0;
                    unit->setInputValue (endpoint.handle, &v, 0);
                }
                else
                {
                    const auto v = static_cast<float> (found->second);
                    unit->setInputValue (endpoint.handle, &v, 0);
                }
            }
        }

        /// Renders a stereo block in place.
        void process (float* left, float* right, int numFrames)
        {
            // Keeps the caller's SSE control word so that it is put back after the loop, whatever
            // mode this block ran in.
            const auto previousMode = _mm_getcsr();
            _mm_setcsr (previousMode | 0x8040);
            // Interleaved stereo scratch for one piece, left at even and right at odd indices,
            // sized for the largest piece the loop cuts.
            float frames[2 * Tarnwell2::maxFramesPerBlock];

            // A block of 1024 frames with a maximum of 512 runs as two pieces; 100 frames run as
            // one piece of 100; 0 frames run no piece at all.
            for (int start = 0; start < numFrames; start += static_cast<int> (Tarnwell2::maxFramesPerBlock))
            {
                const auto n = std::min (numFrames - start, static_cast<int> (Tarnwell2::maxFramesPerBlock));

                for (int i = 0; i < n; ++i)
                {
                    frames[2 * i] = left[start + i];
                    frames[2 * i + 1] = right[start + i];
                }

                // The block size is set for every piece, because the last piece of a block can be
                // shorter than the others.
                unit->setBlockSize (static_cast<uint32_t> (n));
                unit->setInputFrames (Tarnwell2::audioInHandle, frames, static_cast<uint32_t> (n));
                unit->advance();
                unit->copyOutputFrames (Tarnwell2::audioOutHandle, frames, static_cast<uint32_t> (n));
                // Level events are walked with a callback that keeps going and ignores them; they
                // are not compared.
                unit->iterateOutputEvents (Tarnwell2::levelOutHandle, nullptr, [] (void*, uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return true; });

                for (int i = 0; i < n; ++i)
                {
                    left[start + i] = frames[2 * i];
                    right[start + i] = frames[2 * i + 1];
                }
            }

            _mm_setcsr (previousMode);
        }

    private:
        // Kept alive alongside the performer it created.
        com::Ptr<GeneratedCppEngine<Tarnwell2>> engine;
        com::Ptr<PerformerInterface> unit;
        // What apply last sent to each endpoint; cleared by restart.
        PlainValues applied;
    };

    //==============================================================================
    /// A seeded random source; the same seed gives the same run.
    struct Random
    {
        // The seed only touches the low 32 bits, and the fixed constant's high bits are nonzero,
        // so even seed 0 gives a nonzero xorshift state.
        explicit Random (uint32_t seed)  : state (0x9e3779b97f4a7c15ull ^ seed) {}

        // Three xorshift steps on the 64-bit state, returning bits 11 to 42 of the result.
        uint32_t next()
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return static_cast<uint32_t> (state >> 11);
        }

        // Both ends are included: between (0, 99) gives one of 100 values. Needs high >= low.
        int between (int low, int high)         { return low + static_cast<int> (next() % static_cast<uint32_t> (high - low + 1)); }
        // Gives k / 1000000 for k in 0..1000000, so both 0 and 1 can come out; k = 250000 gives
        // 0.25.
        float unit()                            { return static_cast<float> (next() % 1000001) / 1000000.0f; }
        // items must not be empty.
        template <typename T> const T& pick (const std::vector<T>& items)   { return items[next() % items.size()]; }

        uint64_t state;
    };

    /// The input the blocks get: two tones under an envelope that rises, holds and falls to
    /// silence now and then, so that both sound and quiet stretches are compared.
    struct Signal
    {
        // position carries over between calls, so successive blocks continue one waveform; each
        // new Signal starts again at zero.
        void fill (float* left, float* right, int numFrames, double sampleRate)
        {
            for (int i = 0; i < numFrames; ++i, ++position)
            {
                const auto t = static_cast<double> (position) / sampleRate;
                const auto cycle = std::fmod (t, 3.0);
                // Each 3-second cycle rises over its first 0.25 s (t = 0.1 gives 0.4), holds at 1
                // until 2 s, and is silent for the last second.
                const auto envelope = cycle < 2.0 ? std::min (1.0, cycle * 4.0) : 0.0;
                // The peak is 0.4; left is 220 Hz and right is 331 Hz, offset by half a radian.
                left[i]  = static_cast<float> (0.4 * envelope * std::sin (2.0 * 3.14159265358979 * 220.0 * t));
                right[i] = static_cast<float> (0.4 * envelope * std::sin (2.0 * 3.14159265358979 * 331.0 * t + 0.5));
            }
        }

        int64_t position = 0;
    };

    // Pumps the JUCE message loop on this thread for up to the given time, delivering editor
    // events and any queued messages.
    void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    //==============================================================================
    /// The plug-in's editor in a window of the host's, with clicks and drags on its page.
    class EditorWindow
    {
    public:
        // Only a reference is kept, so the instance must outlive this object.
        explicit EditorWindow (juce::AudioPluginInstance& i)  : instance (i) {}
        ~EditorWindow()     { close(); }

        bool isOpen() const noexcept    { return editor != nullptr; }

        void open()
        {
            // The editor is owned here; open is called only while no editor is held.
            editor.reset (instance.createEditorIfNeeded());

            if (editor == nullptr)
                throw std::runtime_error ("The plug-in did not create its editor");

            window = showEditorInWindow (*editor, "vst3host churn");
        }

        void close()
        {
            // Takes the editor out of the window first, then drops the window, and only then the
            // editor it showed.
            if (window != nullptr)
                window->clearContentComponent();

            window.reset();
            editor.reset();
        }

        /// Clicks a key of the keypad or drags a knob on the page, pumping the message loop
        /// as a host's UI thread would while the user does it.
        void touchThePage (Random& random)
        {
            // x and y are offsets from the editor's top-left corner on screen; dx and dy are the
            // drag distance, zero for a plain click.
            struct Touch { int x, y, dx, dy; };

            static const std::vector<Touch> touches
            {
                { 901, 92, 0, 0 },      // keypad 4
                { 833, 126, 0, 0 },     // keypad 7
                { 392, 101, 0, 40 },    // mix down
                { 392, 101, 0, -30 },   // mix up
                { 316, 101, 0, 25 },    // input level
            };

            // The choice comes from the shared seeded source, so the same seed repeats the same
            // touches. The editor must be open, as it is dereferenced next.
            const auto& touch = random.pick (touches);
            const auto start = editor->getScreenPosition() + juce::Point<int> (touch.x, touch.y);

            // If the pointer cannot be placed, nothing is pressed and the touch is dropped.
            if (! screen::movePointer (start.x, start.y))
                return;

            // Pumping between moving, pressing and each step lets the editor receive them as
            // separate events.
            runMessageLoop (30);
            screen::setButton (true);
            runMessageLoop (30);

            // The drag moves in five equal steps: dy 40 goes to 8, 16, 24, 32 and 40 pixels below
            // the start.
            for (int i = 1; i <= 5; ++i)
            {
                screen::movePointer (start.x + touch.dx * i / 5, start.y + touch.dy * i / 5);
                runMessageLoop (15);
            }

            screen::setButton (false);
            runMessageLoop (30);
        }

    private:
        juce::AudioPluginInstance& instance;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        std::unique_ptr<juce::DocumentWindow> window;
    };

    //==============================================================================
    /// One saved state: the framework's hosting chunk, the component's own chunk, and the
    /// parameter values in it.
    struct SavedState
    {
        // The hosting chunk comes from getStateInformation and goes back through
        // setStateInformation; the component chunk comes from readComponentState and goes back
        // through writeComponentState.
        juce::MemoryBlock hostingChunk, componentChunk;
        PlainValues plain;
    };

    class Churn
    {
    public:
        // Binds each endpoint to the hosted parameter whose ID matches the hash of its name.
        Churn (juce::AudioPluginInstance& i, const ChurnOptions& o)
            : instance (i), options (o), random (o.seed), editor (i)
        {
            // The wrapper gives each parameter the hash of its ID, top bit cleared, as its VST3 ID.
            for (auto* parameter : instance.getParameters())
                if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                    for (auto& endpoint : parameterEndpoints)
                        if (hosted->getParameterID() == juce::String (static_cast<uint32_t> (juce::String (endpoint.id).hashCode()) & 0x7fffffffu))
                            parameters[endpoint.id] = parameter;

            // A parameter that matches no endpoint is ignored; an endpoint that matches none
            // leaves the map short, and construction fails.
            if (parameters.size() != parameterEndpoints.size())
                throw std::runtime_error ("The plug-in does not have the six parameters of the unit");
        }

        // Always prepares at 44100 Hz and 512 frames and saves the four states before any round.
        // Both round loops stop early once 20 failures are counted.
        int run()
        {
            prepare (44100.0, 512);
            saveStates();

            // With 101 rounds, for example, 50 run in lockstep and 51 run concurrently.
            const auto lockstepRounds = options.rounds / 2;

            for (round = 0; round < lockstepRounds && failures < maxFailures; ++round)
                lockstepRound();

            // The concurrent rounds start with the editor closed; toggleEditor may open it again
            // there if openings remain.
            editor.close();
            runConcurrentRounds (options.rounds - lockstepRounds);

            std::cout << "churn: seed " << options.seed << ", " << options.rounds << " rounds, " << restores << " restores, "
                      << blocksCompared << " blocks compared with the unit, " << audioThreadBlocks << " played on an audio thread, "
                      << editorOpenings << " editor openings, " << failures << " failures\n" << std::flush;

            // Any failure, counted or merely printed, gives 1.
            return failures == 0 ? 0 : 1;
        }

        // The tone starts from state 0, restored after the four saves.
        int runEditorCycles()
        {
            prepare (44100.0, 512);
            saveStates();
            restore (0);

            // A tone plays in real time on an audio thread while the editor opens and closes;
            // afterwards its whole output is rendered again by the unit and compared.
            std::vector<float> input, output;
            std::atomic<bool> playing { true };
            // The audio thread's block size, the 512 set by prepare just above.
            const int frames = blockSize;

            // input and output are used only by this thread until join, and are read on this
            // thread only after it.
            std::thread audioThread ([&]
            {
                juce::AudioBuffer<float> buffer (2, frames);
                juce::MidiBuffer midi;
                Signal tone;
                auto next = std::chrono::steady_clock::now();

                while (playing)
                {
                    tone.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), frames, sampleRate);
                    // Each block is stored planar: all its left frames, then all its right frames.
                    input.insert (input.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + frames);
                    input.insert (input.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + frames);
                    instance.processBlock (buffer, midi);
                    output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + frames);
                    output.insert (output.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + frames);

                    // The thread paces itself to real time: 512 frames at 44100 Hz give 11609 µs
                    // per block. Sleeping until an advancing deadline keeps the pace from drifting
                    // with processing time.
                    next += std::chrono::microseconds (static_cast<int64_t> (1.0e6 * frames / sampleRate));
                    std::this_thread::sleep_until (next);
                }
            });

            for (int i = 0; i < options.editorCycles; ++i)
            {
                editor.open();
                ++editorOpenings;
                runMessageLoop (400);
                editor.close();
                runMessageLoop (100);
            }

            playing = false;
            audioThread.join();

            // The restore above went on from where the unit was, with its values, and nothing
            // since has reloaded the patch.
            unit.apply (saved[0].plain);
            const auto blockLength = static_cast<size_t> (frames);
            // Counts whole blocks only; both vectors grow by the same two channels per block.
            const auto numBlocks = input.size() / (2 * blockLength);
            size_t silent = 0, different = 0;

            for (size_t b = 0; b < numBlocks; ++b)
            {
                auto* in = input.data() + b * 2 * blockLength;
                const auto* out = output.data() + b * 2 * blockLength;
                // Renders in place over the recorded input, so in then holds what the unit plays
                // for that block.
                unit.process (in, in + blockLength, frames);

                if (! std::equal (in, in + 2 * blockLength, out))
                {
                    // Only the first differing block is printed; the rest are counted.
                    if (different++ == 0)
                        std::cout << "churn: editor cycles: block " << b << " differs from the unit's\n";

                    // A silent block is counted among the differing ones, so silence is told apart
                    // from other differences.
                    if (std::all_of (out, out + 2 * blockLength, [] (float s) { return s == 0.0f; }))
                        ++silent;
                }
            }

            std::cout << "churn: " << options.editorCycles << " editor openings while " << numBlocks << " blocks played, "
                      << different << " differing from the unit (" << silent << " silent)\n" << std::flush;

            // Also fails when no block played at all.
            return different == 0 && numBlocks > 0 ? 0 : 1;
        }

    private:
        // Caps both the failures printed and how long the round loops keep going.
        static constexpr int maxFailures = 20;

        juce::AudioPluginInstance& instance;
        // Held by reference; the caller's options must outlive this object.
        const ChurnOptions& options;
        Random random;
        EditorWindow editor;
        std::map<std::string, juce::AudioProcessorParameter*> parameters;
        std::vector<SavedState> saved;
        // Follows the plug-in: restarted where the plug-in reloads its patch, and given its values
        // block by block.
        ReferenceUnit unit;
        Signal signal;
        double sampleRate = 0;
        int blockSize = 0;
        int round = 0, failures = 0, restores = 0, editorOpenings = 0;
        int64_t blocksCompared = 0, audioThreadBlocks = 0;
        // With changedSinceRestore, lets pickStateToRestore avoid handing the same chunk in twice
        // with nothing changed between.
        std::optional<size_t> lastRestored;
        bool changedSinceRestore = false;

        // Every failure is counted; only the first 20 are printed.
        void fail (const std::string& what)
        {
            if (++failures <= maxFailures)
                std::cout << "churn: seed " << options.seed << ", round " << round << ": " << what << "\n" << std::flush;
        }

        // The plug-in's current parameter values, as its component chunk holds them.
        PlainValues readPlainValues()
        {
            return vesper::host::readPlainValues (readComponentState (instance));
        }

        // sampleRate starts at 0, so the first call always restarts the unit.
        void prepare (double newRate, int newBlockSize)
        {
            // The plug-in reloads its patch only for a new rate or block size; so does the unit.
            const bool reloads = newRate != sampleRate || newBlockSize != blockSize;
            // The rate and size are applied to the plug-in whether or not they changed; only the
            // unit's restart depends on a change.
            instance.setRateAndBufferSizeDetails (newRate, newBlockSize);
            instance.prepareToPlay (newRate, newBlockSize);
            sampleRate = newRate;
            blockSize = newBlockSize;

            if (reloads)
                unit.restart (sampleRate, readPlainValues());
        }

        // Takes a normalised value; an unknown id throws from at. Each change is wrapped in a
        // gesture.
        void setParameter (const std::string& id, float normalised)
        {
            auto* parameter = parameters.at (id);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
            // Marks the plug-in as changed, so restoring the last state again counts as a real
            // restore.
            changedSinceRestore = true;
        }

        // Saves four distinct states with the same random source as the rounds, so the states,
        // too, follow the seed.
        void saveStates()
        {
            for (int k = 0; k < 4; ++k)
            {
                // program's normalised value comes from a whole step, so its plain value is a
                // whole number: 33 gives 33 / 99.
                setParameter ("program",     static_cast<float> (random.between (0, 99)) / 99.0f);
                setParameter ("mix",         random.unit());
                // Levels land in 0.3 to 0.8 normalised, so outputLevel's plain value falls between
                // 0.6 and 1.6.
                setParameter ("inputLevel",  0.3f + 0.5f * random.unit());
                setParameter ("outputLevel", 0.3f + 0.5f * random.unit());
                // Only the last state is bypassed; vintageMode alternates off, on, off, on.
                setParameter ("bypass",      k == 3 ? 1.0f : 0.0f);
                setParameter ("vintageMode", static_cast<float> (k % 2));
                // One block lets the changes reach the plug-in and the unit before the state is
                // read.
                processBlocks (1);

                SavedState state;
                instance.getStateInformation (state.hostingChunk);
                state.componentChunk = readComponentState (instance);
                state.plain = vesper::host::readPlainValues (state.componentChunk);
                saved.push_back (std::move (state));
            }
        }

        /// Restores state k through the framework's hosting, and checks what the host sees
        /// right after the call returns.
        void restore (size_t k)
        {
            // Goes through the framework's hosting entry, unlike the concurrent rounds, which
            // write the component chunk directly.
            instance.setStateInformation (saved[k].hostingChunk.getData(), static_cast<int> (saved[k].hostingChunk.getSize()));
            ++restores;

            for (auto& endpoint : parameterEndpoints)
            {
                const auto expected = endpoint.normalise (saved[k].plain.at (endpoint.id));
                const auto value = parameters.at (endpoint.id)->getValue();

                // The normalised values may differ by at most 1e-6; the plain values below must
                // match exactly.
                if (std::abs (value - expected) > 1.0e-6f)
                    fail ("after restoring state " + std::to_string (k) + ", " + endpoint.id + " reads " + std::to_string (value)
                          + " instead of " + std::to_string (expected));
            }

            const auto now = readPlainValues();

            if (now != saved[k].plain)
                fail ("after restoring state " + std::to_string (k) + ", the state saved holds " + describe (now)
                      + "instead of " + describe (saved[k].plain));

            // The patch plays on: the restored values reach the unit at the next block, as
            // automation would (processBlocks applies what the parameters hold).
            lastRestored = k;
            changedSinceRestore = false;
        }

        /// Processes blocks on this thread and compares each with the unit's rendering.
        void processBlocks (int count)
        {
            // Each call allocates its buffers for the current block size, which prepare may change
            // between calls.
            juce::AudioBuffer<float> buffer (2, blockSize);
            std::vector<float> expectedLeft (static_cast<size_t> (blockSize)), expectedRight (static_cast<size_t> (blockSize));
            juce::MidiBuffer midi;

            for (int b = 0; b < count; ++b)
            {
                signal.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, sampleRate);
                // The input is copied before processBlock overwrites the buffer in place.
                std::copy_n (buffer.getReadPointer (0), blockSize, expectedLeft.begin());
                std::copy_n (buffer.getReadPointer (1), blockSize, expectedRight.begin());

                midi.clear();
                instance.processBlock (buffer, midi);

                // What the plug-in's parameters held for this block: changes reach it at the
                // start of a block, and none comes between the block and this reading.
                unit.apply (readPlainValues());
                // The unit renders the same input at the values read back after the block.
                unit.process (expectedLeft.data(), expectedRight.data(), blockSize);
                ++blocksCompared;

                for (int c = 0; c < 2; ++c)
                {
                    const auto* got = buffer.getReadPointer (c);
                    const auto* expected = c == 0 ? expectedLeft.data() : expectedRight.data();

                    for (int i = 0; i < blockSize; ++i)
                    {
                        // A NaN never equals anything; isfinite also reports an infinity, even one
                        // that matches the unit's.
                        if (! std::isfinite (got[i]) || got[i] != expected[i])
                        {
                            const bool silent = std::all_of (got, got + blockSize, [] (float s) { return s == 0.0f; });
                            fail ("block of " + std::to_string (blockSize) + " at " + std::to_string (sampleRate)
                                  + " Hz, channel " + std::to_string (c) + ", frame " + std::to_string (i) + ": "
                                  + std::to_string (got[i]) + " where the unit gives " + std::to_string (expected[i])
                                  + (silent ? " (the block is silent)" : ""));
                            // Setting c to 2 ends both loops, so each block reports at most one
                            // failure.
                            c = 2;
                            break;
                        }
                    }
                }
            }
        }

        // With four states, last restored 2 and nothing changed since, drawing 2 gives 3 and
        // drawing 3 gives 0.
        size_t pickStateToRestore()
        {
            // Handing the last chunk in again unchanged is ignored by design: another is picked,
            // so that every restore counted is one the plug-in takes.
            auto k = static_cast<size_t> (random.between (0, static_cast<int> (saved.size()) - 1));

            if (lastRestored == k && ! changedSinceRestore)
                k = (k + 1) % saved.size();

            return k;
        }

        void changeARandomParameter()
        {
            const auto& endpoint = parameterEndpoints[random.next() % parameterEndpoints.size()];
            // Flags get exactly 0 or 1; program gets any normalised value, not necessarily a whole
            // step.
            const auto value = endpoint.kind == ParameterEndpoint::Kind::flag ? static_cast<float> (random.between (0, 1))
                                                                              : random.unit();
            setParameter (endpoint.id, value);
        }

        void lockstepRound()
        {
            // Odds per round: restore 25%, re-prepare 12%, process 1 to 6 blocks 30%, change a
            // parameter 15%, save state 5%, toggle the editor 5%, and touch the page 8%, the last
            // only while the editor is open.
            const auto action = random.between (0, 99);

            if (action < 25)
            {
                restore (pickStateToRestore());
            }
            else if (action < 37)
            {
                // Resources are released before preparing again; the unit restarts only if the
                // rate or block size changed.
                instance.releaseResources();
                // The sizes include 100, which is not a power of two, and 1024, which the unit
                // cuts into pieces.
                prepare (random.pick (std::vector<double> { 44100.0, 48000.0, 96000.0 }),
                         random.pick (std::vector<int> { 32, 64, 100, 256, 512, 1024 }));
            }
            else if (action < 67)
            {
                processBlocks (random.between (1, 6));
            }
            else if (action < 82)
            {
                changeARandomParameter();
            }
            else if (action < 87)
            {
                juce::MemoryBlock chunk;
                instance.getStateInformation (chunk);

                if (chunk.getSize() == 0)
                    fail ("the saved state is empty");
            }
            else if (action < 92)
            {
                toggleEditor();
            }
            else if (editor.isOpen())
            {
                editor.touchThePage (random);
                // A touch can move a knob or press a key, so the plug-in counts as changed.
                changedSinceRestore = true;
            }

            // A short pump after every round, so that queued messages are delivered even when the
            // round itself ran no loop.
            runMessageLoop (2);
        }

        void toggleEditor()
        {
            // Without the editor option, this does nothing, and touch rounds never find the editor
            // open.
            if (! options.withEditor)
                return;

            if (editor.isOpen())
            {
                editor.close();
                return;
            }

            // A few openings per run: each starts the helper program and its browser.
            if (editorOpenings >= 3)
                return;

            // At most three openings count across both round kinds.
            editor.open();
            ++editorOpenings;
            // Gives the newly opened editor 300 ms of message loop before the next round.
            runMessageLoop (300);
        }

        /// Rounds with an audio thread playing all the time: restores come from a thread of
        /// their own, straight to the audio component, while this thread runs the message loop
        /// (the plug-in's message thread while the editor is open) and the page.
        void runConcurrentRounds (int count)
        {
            std::atomic<bool> playing { true };
            // Written by the audio thread and read here, hence atomic.
            std::atomic<int64_t> played { 0 }, notFinite { 0 };

            std::thread audioThread ([&]
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::MidiBuffer midi;
                Signal tone;

                while (playing)
                {
                    tone.fill (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize, sampleRate);
                    midi.clear();
                    instance.processBlock (buffer, midi);

                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < blockSize; ++i)
                            if (! std::isfinite (buffer.getSample (c, i)))
                                ++notFinite;

                    ++played;
                    // A short pause rather than real-time pacing, so blocks come as fast as the
                    // plug-in allows.
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });

            // However slowly a busy machine plays them: a change that a restore overtook would
            // reach the plug-in after it, and the restore would seem not to hold.
            auto waitForBlocks = [&] (int64_t n)
            {
                // The target is relative to the blocks already played, so n more must finish.
                const auto target = played.load() + n;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

                while (played.load() < target)
                {
                    if (std::chrono::steady_clock::now() > deadline)
                    {
                        fail ("the audio thread played no block for a minute");
                        return;
                    }

                    // This thread keeps the message loop running while it waits.
                    runMessageLoop (1);
                }
            };

            // A change made in the last rounds, with no block after it, is still on its way: the
            // host hands it to the plug-in with the audio thread's first block.
            waitForBlocks (2);

            // round goes on counting from where the lockstep rounds stopped.
            for (int i = 0; i < count && failures < maxFailures; ++i, ++round)
            {
                // Odds per round: restore from another thread 35%, change a parameter 25%, save
                // state 10%, toggle the editor 5%, touch the page 10% if the editor is open,
                // otherwise a short pump.
                const auto action = random.between (0, 99);

                if (action < 35)
                {
                    const auto k = pickStateToRestore();
                    std::atomic<bool> done { false };
                    PlainValues after;

                    std::thread restorer ([&]
                    {
                        // The chunk is written straight to the component, bypassing
                        // setStateInformation.
                        writeComponentState (instance, saved[k].componentChunk);
                        after = readPlainValues();
                        done = true;
                    });

                    // The message loop keeps running here for as long as the restorer works.
                    while (! done)
                        runMessageLoop (1);

                    // after is read only once the restorer has been joined.
                    restorer.join();
                    ++restores;
                    lastRestored = k;
                    changedSinceRestore = false;

                    if (after != saved[k].plain)
                        fail ("after a restore on another thread of state " + std::to_string (k) + ", the state saved holds "
                              + describe (after) + "instead of " + describe (saved[k].plain));
                }
                else if (action < 60)
                {
                    // The change reaches the plug-in with a block; none may still be on its way
                    // when a restore comes.
                    changeARandomParameter();
                    waitForBlocks (2);
                }
                else if (action < 70)
                {
                    juce::MemoryBlock chunk;
                    // The chunk is not checked; the round only saves state while audio plays.
                    instance.getStateInformation (chunk);
                }
                else if (action < 75)
                {
                    toggleEditor();
                }
                else if (action < 85 && editor.isOpen())
                {
                    editor.touchThePage (random);
                    changedSinceRestore = true;
                    runMessageLoop (400);
                }
                else
                {
                    // Also reached when a touch is drawn but the editor is closed.
                    runMessageLoop (5);
                }
            }

            playing = false;
            audioThread.join();
            editor.close();
            // Read after the join, so it includes the last block played.
            audioThreadBlocks = played;

            if (notFinite != 0)
                fail (std::to_string (notFinite.load()) + " samples played on the audio thread are not finite");
        }
    };
}

// A positive editorCycles option selects the editor-cycle test in place of the full churn; both
// return 0 on success and 1 on any failure.
int runChurn (juce::AudioPluginInstance& instance, const ChurnOptions& options)
{
    Churn churn (instance, options);
    return options.editorCycles > 0 ? churn.runEditorCycles() : churn.run();
}

} // namespace vesper::host
