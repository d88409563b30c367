#include "EditorCommand.h"
#include "EditorWindows.h"
#include "ScreenAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <unistd.h>

namespace vesper::host
{

namespace
{
    std::vector<std::string> split (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        size_t start = 0;

        for (;;)
        {
            auto end = text.find (separator, start);
            parts.push_back (text.substr (start, end == std::string::npos ? std::string::npos : end - start));

            if (end == std::string::npos)
                return parts;

            start = end + 1;
        }
    }

    /// Reads a list of whole numbers separated by commas; nothing when any is not one.
    std::optional<std::vector<int>> readNumbers (const std::string& text, size_t count)
    {
        auto parts = split (text, ',');

        if (parts.size() != count)
            return {};

        std::vector<int> numbers;

        for (auto& p : parts)
        {
            char* end = nullptr;
            auto n = std::strtol (p.c_str(), &end, 10);

            if (p.empty() || *end != 0 || n < -100000 || n > 100000)
                return {};

            numbers.push_back (static_cast<int> (n));
        }

        return numbers;
    }

    struct Step
    {
        std::string kind, argument;
    };

    Step splitStep (const std::string& text)
    {
        auto colon = text.find (':');
        return colon == std::string::npos ? Step { text, {} } : Step { text.substr (0, colon), text.substr (colon + 1) };
    }

    /// A host parameter's normalised value compared with a number: "NAME=V" holds within 1.0e-4,
    /// "NAME<V" and "NAME>V" as written.
    struct ParameterCondition
    {
        std::string name;
        char comparison;
        double target;
    };

    std::optional<ParameterCondition> readParameterCondition (const std::string& text)
    {
        auto at = text.find_last_of ("=<>");

        if (at == std::string::npos || at == 0 || at + 1 == text.size())
            return {};

        char* end = nullptr;
        auto target = std::strtod (text.c_str() + at + 1, &end);

        if (*end != 0 || ! std::isfinite (target))
            return {};

        return ParameterCondition { text.substr (0, at), text[at], target };
    }

    /// How long "until:" waits for what the page sends to reach the host.
    constexpr double parameterWaitSeconds = 60.0;

    struct ProcessInfo
    {
        int pid = 0, parent = 0;
        char state = 0;
        std::string name;
    };

    std::vector<ProcessInfo> listProcesses()
    {
        std::vector<ProcessInfo> list;
        std::error_code error;

        for (auto& entry : std::filesystem::directory_iterator ("/proc", error))
        {
            std::ifstream file (entry.path() / "stat");
            std::string stat;

            if (! std::getline (file, stat))
                continue;

            // pid (name) state ppid ...: the name may hold anything, so read after its last ')'.
            auto open = stat.find ('('), close = stat.rfind (')');

            if (open == std::string::npos || close == std::string::npos || close < open || close + 4 >= stat.size())
                continue;

            list.push_back ({ std::atoi (stat.c_str()), std::atoi (stat.c_str() + close + 4), stat[close + 2],
                              stat.substr (open + 1, close - open - 1) });
        }

        return list;
    }

    /// The web-view helpers that this process started and has not reaped, with every process
    /// they started in turn (the browser's own processes).
    struct HelperProcesses
    {
        int count = 0, zombies = 0;
        std::vector<int> all;
    };

    HelperProcesses findHelperProcesses()
    {
        HelperProcesses helpers;
        const auto processes = listProcesses();
        const int self = static_cast<int> (::getpid());

        for (auto& p : processes)
        {
            // The kernel keeps the first 15 characters of a program's name.
            if (p.parent == self && p.name.rfind ("vesper-webview", 0) == 0)
            {
                ++helpers.count;
                helpers.zombies += p.state == 'Z' ? 1 : 0;
                helpers.all.push_back (p.pid);
            }
        }

        for (size_t i = 0; i < helpers.all.size(); ++i)
            for (auto& p : processes)
                if (p.parent == helpers.all[i])
                    helpers.all.push_back (p.pid);

        return helpers;
    }

    /// The processor time (user and system) that a process has taken so far, in clock ticks,
    /// or -1 when it has gone.
    int64_t readProcessorTicks (int pid)
    {
        std::ifstream file ("/proc/" + std::to_string (pid) + "/stat");
        std::string stat;

        if (! std::getline (file, stat))
            return -1;

        // After the name's last ')': state, then ppid ... with utime and stime the 12th and 13th.
        auto close = stat.rfind (')');

        if (close == std::string::npos)
            return -1;

        std::istringstream fields (stat.substr (close + 1));
        std::string field;
        int64_t utime = 0, stime = 0;

        for (int i = 1; i <= 13 && fields >> field; ++i)
        {
            if (i == 12)  utime = std::atoll (field.c_str());
            if (i == 13)  stime = std::atoll (field.c_str());
        }

        return fields ? utime + stime : -1;
    }

    /// Plays a tone through the instance in real time, as a host's audio thread would, at the
    /// rate and block size that the instance was last prepared for when playing started.
    /// Called on the message thread; the playing runs on a thread of its own.
    class TonePlayer
    {
    public:
        explicit TonePlayer (juce::AudioPluginInstance& i)  : instance (i) {}
        ~TonePlayer()   { stop(); }

        /// Starts playing, or only changes the level if it plays already.
        void start (float newAmplitude)
        {
            amplitude = newAmplitude;

            if (thread.joinable())
                return;

            running = true;
            thread = std::thread ([this] { run(); });
        }

        /// Stops playing and waits for the last block to end.
        void stop()
        {
            running = false;

            if (thread.joinable())
                thread.join();
        }

        /// True between start and stop.
        bool isPlaying() const          { return thread.joinable(); }

        /// The level that start was last given.
        float getAmplitude() const      { return amplitude; }

    private:
        juce::AudioPluginInstance& instance;
        std::atomic<bool> running { false };
        std::atomic<float> amplitude { 0.0f };
        std::thread thread;

        void run()
        {
            // A host plays at the rate it prepared the instance for; the instance is prepared
            // anew only while nothing plays.
            const int blockSize = std::max (1, instance.getBlockSize());
            const double sampleRate = instance.getSampleRate() > 0 ? instance.getSampleRate() : 44100.0;
            const auto numChannels = std::max (2, std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()));
            juce::AudioBuffer<float> buffer (numChannels, blockSize);
            juce::MidiBuffer midi;
            double phase = 0;
            auto next = std::chrono::steady_clock::now();

            while (running)
            {
                buffer.clear();

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = amplitude.load() * static_cast<float> (std::sin (phase));
                    phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / sampleRate;
                    buffer.setSample (0, i, sample);
                    buffer.setSample (1, i, sample);
                }

                midi.clear();
                instance.processBlock (buffer, midi);

                next += std::chrono::microseconds (static_cast<int64_t> (1.0e6 * blockSize / sampleRate));
                std::this_thread::sleep_until (next);
            }
        }
    };

    void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /// One open editor window and what the steps need of it.
    class Session
    {
    public:
        Session (juce::AudioPluginInstance& i, juce::AudioProcessorEditor& e, const FindParameter& find)
            : instance (i), editor (e), findParameter (find), player (i) {}

        void run (const std::string& text)
        {
            auto [kind, argument] = splitStep (text);

            if (kind == "wait")         runMessageLoop (std::atoi (argument.c_str()));
            else if (kind == "click")   click (*readNumbers (argument, 2));
            else if (kind == "drag")    drag (*readNumbers (argument, 4));
            else if (kind == "set")     setParameter (argument);
            else if (kind == "show")    showParameter (argument);
            else if (kind == "until")   waitForParameter (argument);
            else if (kind == "probe")   probe (argument);
            else if (kind == "shot")    writeScreenshot (argument);
            else if (kind == "audio")   argument == "off" ? player.stop() : player.start (argument == "tone" ? 0.5f : 0.0f);
            else if (kind == "restore") restoreAndHold (argument);
            else if (kind == "reload")  reloadAndHold (argument);
            else if (kind == "damaged") handBackDamagedAndHold (argument);
            else if (kind == "page")    waitForPage (std::atof (argument.c_str()));
            else if (kind == "ready")   waitForReadyPage (std::atof (argument.c_str()));
            else if (kind == "resize")  resize (*readNumbers (argument, 2));
            else if (kind == "size")    std::cout << "editor: size " << editor.getWidth() << " x " << editor.getHeight() << "\n" << std::flush;
            else if (kind == "cpu")     measureHelpers (std::atof (argument.c_str()));
        }

        void stopAudio()    { player.stop(); }

    private:
        juce::AudioPluginInstance& instance;
        juce::AudioProcessorEditor& editor;
        const FindParameter& findParameter;
        TonePlayer player;
        std::map<std::string, std::vector<uint32_t>> lastProbes;
        int damagedChunksHanded = 0;

        juce::Point<int> toScreen (int x, int y) const
        {
            return editor.getScreenPosition() + juce::Point<int> (x, y);
        }

        void movePointer (juce::Point<int> p)
        {
            if (! screen::movePointer (p.x, p.y))
                throw std::runtime_error ("The X display has no XTEST extension");
        }

        void click (const std::vector<int>& at)
        {
            movePointer (toScreen (at[0], at[1]));
            runMessageLoop (50);
            screen::setButton (true);
            runMessageLoop (60);
            screen::setButton (false);
            runMessageLoop (150);
        }

        void drag (const std::vector<int>& numbers)
        {
            const auto start = toScreen (numbers[0], numbers[1]);
            constexpr int numMoves = 20;

            movePointer (start);
            runMessageLoop (50);
            screen::setButton (true);
            runMessageLoop (50);

            for (int i = 1; i <= numMoves; ++i)
            {
                movePointer (start + juce::Point<int> (numbers[2] * i / numMoves, numbers[3] * i / numMoves));
                runMessageLoop (25);
            }

            screen::setButton (false);
            runMessageLoop (150);
        }

        void resize (const std::vector<int>& size)
        {
            // The window follows its content, as a host's plug-in window does.
            editor.setSize (size[0], size[1]);
            runMessageLoop (300);
        }

        void setParameter (const std::string& assignment)
        {
            auto equals = assignment.rfind ('=');
            auto& parameter = findParameter (instance, assignment.substr (0, equals));
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (static_cast<float> (std::atof (assignment.substr (equals + 1).c_str())));
            parameter.endChangeGesture();
            runMessageLoop (50);
        }

        void showParameter (const std::string& name)
        {
            auto& parameter = findParameter (instance, name);
            std::cout << "value " << name << ": " << juce::String (parameter.getValue(), 6)
                      << " " << parameter.getCurrentValueAsText() << "\n" << std::flush;
        }

        void waitForParameter (const std::string& condition)
        {
            // What the page sends reaches the host parameter through the helper, the plug-in
            // and the message thread, however long a busy machine takes for it.
            const auto [name, comparison, target] = *readParameterCondition (condition);
            auto& parameter = findParameter (instance, name);

            auto holds = [&parameter, comparison = comparison, target = target]
            {
                const auto value = static_cast<double> (parameter.getValue());
                return comparison == '<' ? value < target
                     : comparison == '>' ? value > target
                                         : std::abs (value - target) < 1.0e-4;
            };

            if (! runMessageLoopUntil (holds, parameterWaitSeconds))
                std::cout << "editor: " << condition << " did not hold within " << parameterWaitSeconds << " s\n" << std::flush;
        }

        juce::Rectangle<int> readArea (const std::string& text) const
        {
            if (text.empty())
                return editor.getScreenBounds();

            auto n = *readNumbers (text, 4);
            return { toScreen (n[0], n[1]).x, toScreen (n[0], n[1]).y, n[2], n[3] };
        }

        void probe (const std::string& argument)
        {
            auto colon = argument.find (':');
            auto name = argument.substr (0, colon);
            auto area = readArea (colon == std::string::npos ? std::string() : argument.substr (colon + 1));
            report (name, screen::grab (area.getX(), area.getY(), area.getWidth(), area.getHeight()));
        }

        void report (const std::string& name, const std::vector<uint32_t>& pixels)
        {
            if (pixels.empty())
                throw std::runtime_error ("The screen cannot be read there");

            auto channel = [] (uint32_t colour, int shift) { return static_cast<int> ((colour >> shift) & 0xffu); };
            auto look = measure (pixels);
            std::cout << "probe " << name << ": lit=" << look.first << " mean=" << look.second
                      << " pixels=" << measureLit (pixels).first;

            if (auto last = lastProbes.find (name); last != lastProbes.end() && last->second.size() == pixels.size())
            {
                size_t changed = 0;

                for (size_t i = 0; i < pixels.size(); ++i)
                    for (int shift : { 0, 8, 16 })
                        if (std::abs (channel (pixels[i], shift) - channel (last->second[i], shift)) > 24)
                        {
                            ++changed;
                            break;
                        }

                std::cout << " changed=" << changed;
            }

            std::cout << "\n" << std::flush;
            lastProbes[name] = pixels;
        }

        void writeScreenshot (const std::string& file)
        {
            auto area = editor.getScreenBounds();
            writeScreenshot (file, area, screen::grab (area.getX(), area.getY(), area.getWidth(), area.getHeight()));
        }

        void writeScreenshot (const std::string& file, juce::Rectangle<int> area, const std::vector<uint32_t>& pixels)
        {
            if (pixels.empty())
                throw std::runtime_error ("The screen cannot be read");

            juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                    image.setPixelAt (x, y, juce::Colour (0xff000000u | pixels[static_cast<size_t> (y * area.getWidth() + x)]));

            auto target = juce::File::getCurrentWorkingDirectory().getChildFile (file);
            target.deleteFile();
            juce::FileOutputStream stream (target);
            juce::PNGImageFormat png;

            if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
                throw std::runtime_error ("The screenshot cannot be written");

            std::cout << "screenshot: " << file << " " << area.getWidth() << " x " << area.getHeight() << "\n" << std::flush;
        }

        void measureHelpers (double seconds)
        {
            // Every process the helpers started is counted, the browser's page and network
            // processes among them; one that ends meanwhile counts for nothing.
            const auto processes = listProcesses();
            const auto helpers = findHelperProcesses();
            std::map<int, int64_t> before;

            for (auto pid : helpers.all)
                before[pid] = readProcessorTicks (pid);

            const auto start = std::chrono::steady_clock::now();
            runMessageLoop (static_cast<int> (seconds * 1000));
            const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const auto ticksPerSecond = static_cast<double> (::sysconf (_SC_CLK_TCK));

            auto percent = [&] (int64_t ticks) { return 100.0 * static_cast<double> (ticks) / ticksPerSecond / elapsed; };
            int64_t total = 0;

            for (auto [pid, ticks] : before)
            {
                auto after = readProcessorTicks (pid);

                if (ticks < 0 || after < ticks)
                    continue;

                std::string name;

                for (auto& p : processes)
                    if (p.pid == pid)
                        name = p.name;

                total += after - ticks;
                std::cout << "cpu " << name << ": " << juce::String (percent (after - ticks), 2) << " %\n";
            }

            std::cout << "editor: helper cpu " << juce::String (percent (total), 2) << " % of a core over "
                      << juce::String (elapsed, 1) << " s\n" << std::flush;
        }

        void waitForPage (double seconds)
        {
            // The panel is dark and fills the window; until it is painted the window is black
            // (nothing embedded yet) or the helper's light window background.
            const auto start = juce::Time::getMillisecondCounter();
            auto area = editor.getScreenBounds();
            std::pair<size_t, size_t> last { 0, 0 };

            while (juce::Time::getMillisecondCounter() - start < static_cast<juce::uint32> (seconds * 1000))
            {
                auto look = measure (screen::grab (area.getX(), area.getY(), area.getWidth(), area.getHeight()));

                if (look.first >= 50 && look.second < 128 && look == last)
                {
                    std::cout << "editor: page shown\n" << std::flush;
                    return;
                }

                last = look;
                runMessageLoop (200);
            }

            std::cout << "editor: no page after " << seconds << " s\n" << std::flush;
        }

        void waitForReadyPage (double seconds)
        {
            // The page's window, inside the editor's, carries the page's title, which the panel
            // sets once it has drawn with the plug-in's values; a reload or a status text takes
            // it away before anything else happens to the page. The message loop runs meanwhile,
            // as the page's requests need it.
            if (runMessageLoopUntil ([this] { return isPageReady(); }, seconds))
                std::cout << "editor: page ready\n" << std::flush;
            else
                std::cout << "editor: no ready page after " << seconds << " s\n" << std::flush;
        }

        /// True while the page's window, inside the editor's, is titled "ready".
        bool isPageReady() const
        {
            return host::isPageReady (editor);
        }

        /// Returns the percentage of pixels that are not black and the mean brightness.
        static std::pair<size_t, size_t> measure (const std::vector<uint32_t>& pixels)
        {
            auto look = measureLit (pixels);
            return { pixels.empty() ? 0 : (100 * look.first) / pixels.size(), look.second };
        }

        /// Returns the number of pixels that are not black and the mean brightness.
        static std::pair<size_t, size_t> measureLit (const std::vector<uint32_t>& pixels)
        {
            size_t lit = 0, total = 0;

            for (auto p : pixels)
            {
                const auto brightness = static_cast<size_t> (std::max ({ (p >> 16) & 0xffu, (p >> 8) & 0xffu, p & 0xffu }));
                total += brightness;

                if (brightness > 8)
                    ++lit;
            }

            return { lit, pixels.empty() ? 0 : total / pixels.size() };
        }

        /// Runs the message loop until the condition holds or the time is up; true if it holds.
        static bool runMessageLoopUntil (const std::function<bool()>& condition, double seconds, int turnMilliseconds = 20)
        {
            const auto start = juce::Time::getMillisecondCounter();

            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() - start >= static_cast<juce::uint32> (seconds * 1000))
                    return false;

                runMessageLoop (turnMilliseconds);
            }

            return true;
        }

        /// Lets through what was posted to the message thread before this call, in short
        /// turns: a call posted now runs after all of it, as the queue keeps its order.
        static void deliverPostedMessages()
        {
            auto delivered = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([delivered] { *delivered = true; });

            if (! runMessageLoopUntil ([&delivered] { return delivered->load(); }, 60, 1))
                std::cout << "editor: the message thread delivered nothing\n" << std::flush;
        }

        /// Hears, on whatever thread the hosting calls it from, the values that one parameter takes.
        struct HostListener final  : public juce::AudioProcessorListener
        {
            explicit HostListener (int index)  : parameterIndex (index) {}

            void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
            {
                if (index == parameterIndex)
                    lastValue = value;
            }

            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

            const int parameterIndex;
            std::atomic<float> lastValue { -1.0f };
        };

        void restoreAndHold (const std::string& file)
        {
            // An undo or an A/B compare: the instance is handed back a chunk that differs from
            // what it holds now (in Mix). The plug-in keeps its patch and applies the chunk's
            // values to the running renderer as automation would; the host hears of each value
            // that changed, the page receives the new values, and nothing else happens to it.
            auto& mix = findParameter (instance, "Mix");
            juce::MemoryBlock saved;
            instance.getStateInformation (saved);
            const auto savedMix = mix.getValue();

            mix.beginChangeGesture();
            mix.setValueNotifyingHost (savedMix > 0.5f ? savedMix - 0.4f : savedMix + 0.4f);
            mix.endChangeGesture();

            // The hosting passes a change on at a later turn (through the audio, while it
            // plays); the chunk goes back only once the plug-in holds the change, or the change
            // might arrive after the restore and undo it.
            const auto changed = runMessageLoopUntil ([&]
            {
                juce::MemoryBlock now;
                instance.getStateInformation (now);
                return now != saved;
            }, 60);

            if (! changed)
            {
                std::cout << "editor: the change of Mix did not reach the plug-in\n" << std::flush;
                return;
            }

            HostListener listener (mix.getParameterIndex());
            instance.addListener (&listener);
            instance.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

            const auto restored = runMessageLoopUntil ([&] { return std::abs (listener.lastValue - savedMix) < 1.0e-4f; }, 60);
            instance.removeListener (&listener);

            if (! restored)
            {
                std::cout << "editor: the restore changed nothing\n" << std::flush;
                return;
            }

            holdAndGrab (file);
        }

        void reloadAndHold (const std::string& file)
        {
            // A host that moves to another sample rate prepares the instance anew, which makes
            // the plug-in build its patch again before prepareToPlay returns: by then it has
            // posted the load's status texts and a reload of the page. The hosting tells the
            // host's listeners nothing of it (the parameters keep their names and values).
            // A host prepares only while nothing plays; the tone plays on at the new rate.
            const auto newRate = instance.getSampleRate() == 44100.0 ? 48000.0 : 44100.0;
            const auto wasPlaying = player.isPlaying();
            player.stop();
            instance.releaseResources();
            instance.prepareToPlay (newRate, instance.getBlockSize());

            if (wasPlaying)
                player.start (player.getAmplitude());

            std::cout << "editor: prepared at " << instance.getSampleRate() << " Hz\n" << std::flush;
            holdAndGrab (file);
        }

        void handBackDamagedAndHold (const std::string& file)
        {
            // A host that hands back a chunk spoilt in its project file or on its way there:
            // the plug-in's own chunk inside the hosting format is text with no NUL in it, which
            // no written tree can be. Each one differs from the last, as the plug-in passes
            // over a chunk identical to the one it was handed before.
            const auto text = "This chunk was damaged on its way back from the host, number "
                              + std::to_string (++damagedChunksHanded) + ".";

            juce::XmlElement state ("VST3PluginState");
            state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (text.data(), text.size()).toBase64Encoding());

            juce::MemoryBlock wrapped;
            juce::AudioProcessor::copyXmlToBinary (state, wrapped);
            instance.setStateInformation (wrapped.getData(), static_cast<int> (wrapped.getSize()));

            std::cout << "editor: handed back " << text.size() << " unreadable bytes\n" << std::flush;
            holdAndGrab (file);
        }

        void holdAndGrab (const std::string& file)
        {
            // What the plug-in's page must show it posts to its message thread, here the host's,
            // as the editor is open. Those notices are let through; then the message thread is
            // held, as a busy host might hold it, which leaves the page as they made it (a
            // status text, say), since it cannot reload without the message thread serving it.
            // The hold stands for a busy host; nothing is waited for during it.
            deliverPostedMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));

            std::cout << "editor: held, page " << (isPageReady() ? "ready" : "not ready") << "\n" << std::flush;

            auto area = editor.getScreenBounds();
            auto pixels = screen::grab (area.getX(), area.getY(), area.getWidth(), area.getHeight());

            if (pixels.empty())
            {
                std::cout << "editor: the screen cannot be read\n" << std::flush;
                return;
            }

            report ("status", pixels);

            if (! file.empty())
                writeScreenshot (file, area, pixels);
        }
    };
}

void checkEditorStep (const std::string& text)
{
    auto [kind, argument] = splitStep (text);
    bool ok = false;

    if (kind == "wait")                         ok = readNumbers (argument, 1) && (*readNumbers (argument, 1))[0] >= 0;
    else if (kind == "click")                   ok = readNumbers (argument, 2).has_value();
    else if (kind == "drag")                    ok = readNumbers (argument, 4).has_value();
    else if (kind == "set")                     ok = argument.find ('=') != std::string::npos && argument.find ('=') > 0;
    else if (kind == "show" || kind == "shot")  ok = ! argument.empty();
    else if (kind == "until")                   ok = readParameterCondition (argument).has_value();
    else if (kind == "audio")                   ok = argument == "tone" || argument == "silence" || argument == "off";
    else if (kind == "size")                    ok = argument.empty();
    else if (kind == "resize")                  ok = readNumbers (argument, 2) && (*readNumbers (argument, 2))[0] > 0 && (*readNumbers (argument, 2))[1] > 0;
    else if (kind == "restore" || kind == "reload" || kind == "damaged") ok = true;
    else if (kind == "page" || kind == "ready") ok = std::atof (argument.c_str()) > 0 && std::atof (argument.c_str()) <= 120;
    else if (kind == "cpu")                     ok = std::atof (argument.c_str()) > 0 && std::atof (argument.c_str()) <= 600;
    else if (kind == "editor")                  ok = readNumbers (argument, 1) && (*readNumbers (argument, 1))[0] >= 1
                                                       && (*readNumbers (argument, 1))[0] <= maxEditors;
    else if (kind == "probe")
    {
        auto colon = argument.find (':');
        ok = colon != 0 && ! argument.empty() && (colon == std::string::npos || readNumbers (argument.substr (colon + 1), 4).has_value());
    }

    if (! ok)
        throw std::invalid_argument ("Unknown or malformed editor step");
}

int runEditor (const std::vector<juce::AudioPluginInstance*>& instances, const EditorOptions& options,
               const FindParameter& findParameter)
{
    for (int round = 0; round < options.repeat; ++round)
    {
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;

        for (auto* instance : instances)
        {
            editors.emplace_back (instance->createEditorIfNeeded());

            if (editors.back() == nullptr)
                throw std::runtime_error ("The plug-in did not create its editor");
        }

        std::vector<int> helperProcessIDs;

        auto rememberHelpers = [&helperProcessIDs]
        {
            auto helpers = findHelperProcesses();
            helperProcessIDs.insert (helperProcessIDs.end(), helpers.all.begin(), helpers.all.end());
            return helpers;
        };

        {
            std::vector<std::unique_ptr<juce::DocumentWindow>> windows;

            for (size_t i = 0; i < editors.size(); ++i)
            {
                // Each further editor below the one before, with room for it at 150 %.
                windows.push_back (showEditorInWindow (*editors[i], "vst3host", 480 + 280 * static_cast<int> (i)));

                std::cout << "editor: opened " << editors[i]->getWidth() << " x " << editors[i]->getHeight() << "\n" << std::flush;
            }

            runMessageLoop (static_cast<int> (options.seconds * 1000));

            auto helpers = rememberHelpers();
            std::cout << "editor: helper processes " << helpers.count << ", zombies " << helpers.zombies << "\n" << std::flush;

            std::vector<std::unique_ptr<Session>> sessions;

            for (size_t i = 0; i < editors.size(); ++i)
                sessions.push_back (std::make_unique<Session> (*instances[i], *editors[i], findParameter));

            size_t current = 0;

            for (auto& step : options.steps)
            {
                if (auto [kind, argument] = splitStep (step); kind == "editor")
                {
                    auto number = static_cast<size_t> (std::atoi (argument.c_str()));

                    if (number > sessions.size())
                        throw std::runtime_error ("The step " + step + " names an editor that is not open");

                    current = number - 1;
                    continue;
                }

                sessions.at (current)->run (step);
            }

            for (auto& s : sessions)
                s->stopAudio();

            rememberHelpers();

            for (auto& window : windows)
                window->clearContentComponent();
        }

        editors.clear();

        // The helper's windows go with its process; the server needs a moment to drop them, and
        // a loaded machine a little longer. Anything still there after five seconds is left over.
        runMessageLoop (200);
        auto helpers = findHelperProcesses();

        for (int waited = 200; waited < 5000 && (helpers.count != 0 || helpers.zombies != 0
                                                  || screen::countWindowsOfProcesses (helperProcessIDs) > 0); waited += 100)
        {
            runMessageLoop (100);
            helpers = findHelperProcesses();
        }
        std::cout << "editor: closed, helper processes " << helpers.count << ", zombies " << helpers.zombies
                  << ", helper windows " << screen::countWindowsOfProcesses (helperProcessIDs)
                  << ", all windows " << screen::countWindows() << "\n" << std::flush;
    }

    return 0;
}

} // namespace vesper::host
