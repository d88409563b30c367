#include "LiveRestoreCommand.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vesper::host
{

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    constexpr double blockSeconds = blockSize / sampleRate;

    // About -12 dBFS: loud enough that the dry part of any Mix below 1 stays far above silence.
    constexpr double toneLevel = 0.25;
    constexpr double toneFrequency = 440.0;

    // A block whose peak stays below this in both channels is heard as a dropout.
    constexpr float silenceThreshold = 1.0e-4f;

    constexpr std::array<float, 4> savedMixes { 0.25f, 0.4f, 0.55f, 0.7f };

    // The UI thread idles in the message loop this long between restores, as a preset browser
    // stepping through presets or an undo held down does.
    constexpr int restoreIntervalMs = 8;

    // Fewer restores than this would leave a pass meaning nothing.
    constexpr int minimumToneRestores = 10, minimumTailRestores = 3;

    int blocksFor (double seconds)
    {
        return static_cast<int> (std::ceil (seconds / blockSeconds));
    }

    std::string formatNumber (double value, int precision)
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision (precision) << value;
        return text.str();
    }

    /// The parameter of the plug-in with this ID; the wrapper gives each parameter the hash of
    /// its ID, top bit cleared, as its VST3 ID.
    juce::AudioProcessorParameter& findParameterByID (juce::AudioPluginInstance& instance, const char* id)
    {
        const auto vstID = juce::String (static_cast<uint32_t> (juce::String (id).hashCode()) & 0x7fffffffu);

        for (auto* parameter : instance.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == vstID)
                    return *parameter;

        throw std::runtime_error (std::string ("The plug-in has no parameter ") + id);
    }

    //==============================================================================
    /// Counts the times the host is told that the plug-in's state changed apart from its
    /// parameters. The plug-in tells it from whichever thread it likes (its own message thread,
    /// or the caller's during a restore), so the counts are atomics.
    struct StateChangeCounter  : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        /// Called on any thread.
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.nonParameterStateChanged)
                ++(restoring.load() ? sinceFirstRestore : beforeRestores);
        }

        /// Called on the UI thread just before the first restore.
        void startCounting()    { restoring = true; }

        std::atomic<bool> restoring { false };
        std::atomic<int> beforeRestores { 0 }, sinceFirstRestore { 0 };
    };

    //==============================================================================
    /// What one run of blocks on the audio thread gave.
    struct Measurement
    {
        int toneBlocks = 0, silentToneBlocks = 0;
        int tailBlocks = 0, silentTailBlocks = 0;
        std::vector<float> tailPeaks;   // of each tail block, both channels

        /// Makes room for the peaks before the audio thread plays.
        explicit Measurement (int tailBlocksToPlay)  : tailPeaks (static_cast<size_t> (tailBlocksToPlay), 0.0f) {}
        double tailSumOfSquares = 0;
        int64_t notFinite = 0;
        int lateBlocks = 0;
        double wallSeconds = 0, audioSeconds = 0;

        /// The RMS of both channels over the tail.
        double tailRms() const
        {
            return tailBlocks > 0 ? std::sqrt (tailSumOfSquares / (2.0 * tailBlocks * blockSize)) : 0.0;
        }

        /// True when the blocks came about as fast as real time.
        bool keptPace() const
        {
            // Each block waits for its due time and a late one is caught up at once, so only a
            // thread that is held up again and again (or a processor slower than real time)
            // falls this far behind.
            return wallSeconds <= 1.5 * audioSeconds + 0.1;
        }
    };

    /// Plays blocks on an audio thread of its own at real-time pace: first the tone, then
    /// silence in (the tail). It allocates nothing once it plays.
    class AudioThread
    {
    public:
        /// Starts playing at once, on a thread of its own.
        AudioThread (juce::AudioPluginInstance& i, int toneBlocksToPlay, int tailBlocksToPlay)
            : instance (i), toneBlocks (toneBlocksToPlay), tailBlocks (tailBlocksToPlay),
              measurement (tailBlocksToPlay),
              thread ([this] { play(); })
        {
        }

        ~AudioThread()
        {
            if (thread.joinable())
                thread.join();
        }

        /// Called on any thread: true once the input has fallen silent.
        bool isInTail() const noexcept     { return inTail.load(); }

        /// Called on any thread: true once every block has played.
        bool isFinished() const noexcept   { return finished.load(); }

        /// Called on the thread that started it: waits for the last block and returns what
        /// was measured.
        Measurement join()
        {
            thread.join();
            return measurement;
        }

    private:
        juce::AudioPluginInstance& instance;
        const int toneBlocks, tailBlocks;
        std::atomic<bool> inTail { false }, finished { false };
        Measurement measurement;
        std::thread thread;

        void play()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            double phase = 0;
            const auto phaseStep = 2.0 * juce::MathConstants<double>::pi * toneFrequency / sampleRate;
            const auto blockDuration = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSeconds));
            const auto start = Clock::now();

            for (int b = 0; b < toneBlocks + tailBlocks; ++b)
            {
                const auto due = start + b * blockDuration;
                std::this_thread::sleep_until (due);
                const bool tone = b < toneBlocks;

                if (! tone)
                    inTail = true;

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = tone ? static_cast<float> (toneLevel * std::sin (phase)) : 0.0f;
                    phase = std::fmod (phase + phaseStep, 2.0 * juce::MathConstants<double>::pi);
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                }

                midi.clear();
                instance.processBlock (buffer, midi);
                measure (buffer, tone);

                // A block handed back after the next one was due is a dropout of its own.
                if (Clock::now() > due + blockDuration)
                    ++measurement.lateBlocks;
            }

            measurement.wallSeconds = std::chrono::duration<double> (Clock::now() - start).count();
            measurement.audioSeconds = (toneBlocks + tailBlocks) * blockSeconds;
            finished = true;
        }

        void measure (const juce::AudioBuffer<float>& buffer, bool tone)
        {
            float peak = 0;
            double sumOfSquares = 0;

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = buffer.getSample (c, i);

                    if (! std::isfinite (sample))
                    {
                        ++measurement.notFinite;
                        continue;
                    }

                    peak = std::max (peak, std::abs (sample));
                    sumOfSquares += static_cast<double> (sample) * static_cast<double> (sample);
                }
            }

            const bool silent = peak < silenceThreshold;

            if (tone)
            {
                ++measurement.toneBlocks;
                measurement.silentToneBlocks += silent ? 1 : 0;
            }
            else
            {
                ++measurement.tailBlocks;
                measurement.silentTailBlocks += silent ? 1 : 0;
                measurement.tailSumOfSquares += sumOfSquares;
                measurement.tailPeaks[static_cast<size_t> (measurement.tailBlocks - 1)] = peak;
            }
        }
    };

    //==============================================================================
    /// The phases of the command. Everything here runs on the host's message thread, its UI
    /// thread, except the blocks, which an AudioThread plays.
    class LiveRestore
    {
    public:
        /// Finds the program and Mix parameters and starts listening to what the host is told.
        LiveRestore (juce::AudioPluginInstance& i, const LiveRestoreOptions& o)
            : instance (i), options (o),
              program (findParameterByID (i, "program")),
              mix (findParameterByID (i, "mix"))
        {
            instance.addListener (&counter);
        }

        ~LiveRestore()
        {
            instance.removeListener (&counter);
        }

        /// Runs the phases, prints what each gave and the conditions that failed; 0 on a pass.
        int run()
        {
            prepare();

            // Both programs' states are saved before the first restore, so that every report
            // of a changed state from then on comes while restoring.
            const auto toneStates = saveStates (options.program);
            const auto tailStates = saveStates (options.tailProgram);
            letSetupReportsArrive();
            const auto programName = "program " + std::to_string (options.program);
            const auto tailName = "program " + std::to_string (options.tailProgram);

            // The tone alone, for comparison: what the output is like with nobody restoring.
            restore (toneStates[0]);
            const auto alone = playWhile (blocksFor (1.0), 0, false, {});
            report (programName + ", tone alone", alone, 0);

            // Restores start with the next state, so that no restore repeats the last chunk.
            size_t next = 1;
            int toneRestores = 0;
            const auto withRestores = playWhile (blocksFor (options.seconds), 0, false, [&] { restoreOnce (toneStates, next); ++toneRestores; });
            report (programName + ", tone while restoring", withRestores, toneRestores);

            // The tail: the tone for a second, then silence in and a second of the tail measured,
            // once alone and once while restoring. Each starts from silence.
            restore (tailStates[1]);
            const auto decay1 = letTheTailDie();
            const auto reference = playWhile (blocksFor (1.0), blocksFor (1.0), true, {});
            report (tailName + ", tail alone", reference, 0);

            const auto decay2 = letTheTailDie();
            next = 2;
            int tailRestores = 0;
            const auto tail = playWhile (blocksFor (1.0), blocksFor (1.0), true, [&] { restoreOnce (tailStates, next); ++tailRestores; });
            report (tailName + ", tail while restoring", tail, tailRestores);

            if (! decay1 || ! decay2)
                std::cout << "live-restore: note: the tail had not died away within 30 s before a tail run\n";

            // Reports on their way from the last restores are counted when they have arrived;
            // none has to arrive for a pass.
            const auto stateChanges = counter.sinceFirstRestore.load();
            std::cout << "live-restore: the host was told the state changed " << counter.beforeRestores.load()
                      << " time(s) before the first restore, " << stateChanges << " time(s) since (" << restores << " restores)\n";

            std::vector<std::string> failures;
            const auto silentWithTone = alone.silentToneBlocks + withRestores.silentToneBlocks
                                      + reference.silentToneBlocks + tail.silentToneBlocks;

            if (silentWithTone > 0)
                failures.push_back (std::to_string (silentWithTone) + " silent block(s) while the tone played: "
                                    + std::to_string (alone.silentToneBlocks) + " of " + std::to_string (alone.toneBlocks) + " alone, "
                                    + std::to_string (withRestores.silentToneBlocks) + " of " + std::to_string (withRestores.toneBlocks)
                                    + " while restoring, " + std::to_string (reference.silentToneBlocks + tail.silentToneBlocks)
                                    + " before the tails");

            // The blocks are compared one by one: a short tail fades below silence a few blocks
            // sooner or later as Mix moves, which a cut is not, so only a block that rang alone
            // well above silence (by more than the lowest Mix can take away) counts as cut.
            int cutBlocks = 0;

            for (size_t b = 0; b < tail.tailPeaks.size() && b < reference.tailPeaks.size(); ++b)
                if (tail.tailPeaks[b] < silenceThreshold && reference.tailPeaks[b] >= 4.0f * silenceThreshold)
                    ++cutBlocks;

            if (cutBlocks > 1)
                failures.push_back ("the tail fell silent while restoring: " + std::to_string (cutBlocks)
                                    + " block(s) silent that rang alone; " + std::to_string (tail.silentTailBlocks) + " of "
                                    + std::to_string (tail.tailBlocks) + " blocks silent, " + std::to_string (reference.silentTailBlocks)
                                    + " of " + std::to_string (reference.tailBlocks) + " alone");

            if (tail.tailRms() < 0.25 * reference.tailRms())
                failures.push_back ("the tail lost its energy while restoring: RMS " + formatNumber (tail.tailRms(), 6)
                                    + ", alone " + formatNumber (reference.tailRms(), 6) + " (at least a quarter wanted)");

            if (reference.tailRms() < static_cast<double> (silenceThreshold))
                failures.push_back (tailName + " has no tail to measure: RMS " + formatNumber (reference.tailRms(), 6));

            if (stateChanges > 0)
                failures.push_back ("restores told the host " + std::to_string (stateChanges) + " time(s) that the state changed");

            const auto notFinite = alone.notFinite + withRestores.notFinite + reference.notFinite + tail.notFinite;

            if (notFinite > 0)
                failures.push_back (std::to_string (notFinite) + " output sample(s) not finite");

            if (toneRestores < minimumToneRestores || tailRestores < minimumTailRestores)
                failures.push_back ("too few restores to mean anything: " + std::to_string (toneRestores) + " with the tone, "
                                    + std::to_string (tailRestores) + " in the tail");

            if (options.checkPace)
                for (const auto* m : { &alone, &withRestores, &reference, &tail })
                    if (! m->keptPace())
                        failures.push_back ("the audio thread fell behind real time: " + formatNumber (m->audioSeconds, 2)
                                            + " s of audio took " + formatNumber (m->wallSeconds, 2) + " s");

            for (auto& failure : failures)
                std::cout << "live-restore: FAILED: " << failure << "\n";

            std::cout << "live-restore: " << (failures.empty() ? "passed" : "failed") << ": "
                      << withRestores.silentToneBlocks << " of " << withRestores.toneBlocks << " blocks silent over "
                      << toneRestores << " restores with the tone; tail " << tail.silentTailBlocks << " of " << tail.tailBlocks
                      << " silent (alone " << reference.silentTailBlocks << "), RMS " << formatNumber (tail.tailRms(), 6)
                      << " (alone " << formatNumber (reference.tailRms(), 6) << ") over " << tailRestores << " restores; "
                      << stateChanges << " state-changed report(s); " << notFinite << " not finite"
                      << (options.checkPace ? "" : "; pace not checked") << "\n" << std::flush;

            return failures.empty() ? 0 : 1;
        }

    private:
        juce::AudioPluginInstance& instance;
        const LiveRestoreOptions& options;
        juce::AudioProcessorParameter& program;
        juce::AudioProcessorParameter& mix;
        StateChangeCounter counter;
        int mixMoves = 0, restores = 0;

        void prepare()
        {
            juce::AudioProcessor::BusesLayout stereo;
            stereo.inputBuses.add (juce::AudioChannelSet::stereo());
            stereo.outputBuses.add (juce::AudioChannelSet::stereo());

            if (! instance.setBusesLayout (stereo))
                throw std::runtime_error ("The plug-in refuses stereo input and output");

            instance.setRateAndBufferSizeDetails (sampleRate, blockSize);
            instance.prepareToPlay (sampleRate, blockSize);
        }

        static void setParameter (juce::AudioProcessorParameter& parameter, float normalised)
        {
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (normalised);
            parameter.endChangeGesture();
        }

        /// Processes one block on this thread (nothing else plays meanwhile); returns its peak.
        float processOneBlock (bool tone)
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;

            for (int i = 0; i < blockSize; ++i)
            {
                const auto sample = tone ? static_cast<float> (toneLevel * std::sin (2.0 * juce::MathConstants<double>::pi * toneFrequency * i / sampleRate))
                                         : 0.0f;
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }

            instance.processBlock (buffer, midi);
            return buffer.getMagnitude (0, blockSize);
        }

        /// Four states of a program that differ only in Mix; the processor learns of each
        /// change with the block after it, before the state is saved.
        std::vector<juce::MemoryBlock> saveStates (int programNumber)
        {
            setParameter (program, static_cast<float> (programNumber) / 99.0f);
            std::vector<juce::MemoryBlock> states;

            for (auto value : savedMixes)
            {
                setParameter (mix, value);
                processOneBlock (true);
                instance.getStateInformation (states.emplace_back());
            }

            for (size_t k = 1; k < states.size(); ++k)
                if (states[k] == states[k - 1])
                    throw std::runtime_error ("States saved with different Mix values are the same: the plug-in did not take the Mix change");

            return states;
        }

        /// The loads on creation and preparation tell the host of a changed state from the
        /// plug-in's own message thread, some time after they return, and nothing says when the
        /// last of them has come. So that none of them is taken for a restore's, the UI thread
        /// idles in the message loop until a while has passed without one (at most ten seconds).
        void letSetupReportsArrive()
        {
            const auto deadline = Clock::now() + std::chrono::seconds (10);
            auto quietSince = Clock::now();
            auto seen = counter.beforeRestores.load();

            while (Clock::now() < deadline && Clock::now() - quietSince < std::chrono::milliseconds (300))
            {
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

                if (const auto now = counter.beforeRestores.load(); now != seen)
                {
                    seen = now;
                    quietSince = Clock::now();
                }
            }
        }

        /// Called on the message thread, as a host's restores are.
        void restore (const juce::MemoryBlock& state)
        {
            counter.startCounting();
            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            ++restores;
        }

        /// One round of the UI thread: restore the next state, move Mix, save.
        void restoreOnce (const std::vector<juce::MemoryBlock>& states, size_t& next)
        {
            restore (states[next]);
            next = (next + 1) % states.size();

            // Between the saved values, so that the dry tone stays and the wet part changes.
            setParameter (mix, 0.3f + 0.05f * static_cast<float> (mixMoves++ % 8));

            juce::MemoryBlock saved;
            instance.getStateInformation (saved);

            if (saved.isEmpty())
                throw std::runtime_error ("The plug-in saved an empty state");
        }

        /// Plays on an audio thread while this thread, the UI thread, calls uiRound every few
        /// milliseconds (from the tail on when tailOnly), idling in the message loop between.
        Measurement playWhile (int toneBlocks, int tailBlocks, bool tailOnly, const std::function<void()>& uiRound)
        {
            AudioThread audio (instance, toneBlocks, tailBlocks);

            while (! audio.isFinished())
            {
                if (uiRound && (! tailOnly || audio.isInTail()))
                    uiRound();

                juce::MessageManager::getInstance()->runDispatchLoopUntil (uiRound ? restoreIntervalMs : 1);
            }

            return audio.join();
        }

        /// Plays silence, as fast as it goes, until a block is silent: the next run then starts
        /// from silence, not from the last one's tail. False when 30 s were not enough.
        bool letTheTailDie()
        {
            for (int b = 0; b < blocksFor (30.0); ++b)
                if (processOneBlock (false) < silenceThreshold)
                    return true;

            return false;
        }

        void report (const std::string& phase, const Measurement& m, int restoresInPhase)
        {
            std::cout << "live-restore: " << phase << ": " << m.toneBlocks << " tone blocks, " << m.silentToneBlocks << " silent";

            if (m.tailBlocks > 0)
                std::cout << "; " << m.tailBlocks << " tail blocks, " << m.silentTailBlocks << " silent, RMS " << formatNumber (m.tailRms(), 6);

            std::cout << "; " << restoresInPhase << " restores; " << formatNumber (m.audioSeconds, 2) << " s of audio in "
                      << formatNumber (m.wallSeconds, 2) << " s, " << m.lateBlocks << " late block(s)\n" << std::flush;
        }
    };
}

int runLiveRestore (juce::AudioPluginInstance& instance, const LiveRestoreOptions& options)
{
    LiveRestore liveRestore (instance, options);
    return liveRestore.run();
}

} // namespace vesper::host
