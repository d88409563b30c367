#include "EditorCommand.h"
#include "ScreenAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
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

    /// Plays a tone through the instance in real time, as a host's audio thread would.
    class TonePlayer
    {
    public:
        explicit TonePlayer (juce::AudioPluginInstance& i)  : instance (i) {}
        ~TonePlayer()   { stop(); }

        void start (float newAmplitude)
        {
            amplitude = newAmplitude;

            if (thread.joinable())
                return;

            running = true;
            thread = std::thread ([this] { run(); });
        }

        void stop()
        {
            running = false;

            if (thread.joinable())
                thread.join();
        }

    private:
        juce::AudioPluginInstance& instance;
        std::atomic<bool> running { false };
        std::atomic<float> amplitude { 0.0f };
        std::thread thread;

        void run()
        {
            constexpr int blockSize = 512;
            constexpr double sampleRate = 44100.0;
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
            else if (kind == "probe")   probe (argument);
            else if (kind == "shot")    writeScreenshot (argument);
            else if (kind == "audio")   argument == "off" ? player.stop() : player.start (argument == "tone" ? 0.5f : 0.0f);
            else if (kind == "restore") restoreAndHold (argument);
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
            auto* peer = editor.getPeer();
            const auto start = juce::Time::getMillisecondCounter();

            while (juce::Time::getMillisecondCounter() - start < static_cast<juce::uint32> (seconds * 1000))
            {
                if (peer != nullptr && screen::hasWindowTitledInside (reinterpret_cast<uintptr_t> (peer->getNativeHandle()), "ready"))
                {
                    std::cout << "editor: page ready\n" << std::flush;
                    return;
                }

                runMessageLoop (20);
            }

            std::cout << "editor: no ready page after " << seconds << " s\n" << std::flush;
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

        void restoreAndHold (const std::string& file)
        {
            // The plug-in applies a chunk before setStateInformation returns and tells the host
            // while it does; what its page must show (the status texts of the load, then a
            // reload) it posts to its message thread, here the host's, as the editor is open.
            // Those notices are let through; then the message thread is held, as a busy host
            // might hold it, which leaves the page as the status texts made it, since it cannot
            // reload without the message thread serving it.
            struct ChangeListener final  : public juce::AudioProcessorListener
            {
                bool notified = false;
                void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
                void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override     { notified = true; }
            };

            ChangeListener listener;
            juce::MemoryBlock state;
            instance.getStateInformation (state);
            instance.addListener (&listener);
            instance.setStateInformation (state.getData(), static_cast<int> (state.getSize()));

            for (int i = 0; i < 250 && ! listener.notified; ++i)
                runMessageLoop (20);

            instance.removeListener (&listener);

            if (! listener.notified)
            {
                std::cout << "editor: the restore changed nothing\n" << std::flush;
                return;
            }

            // One short turn delivers the notices; the page's requests for the reloaded
            // page come later and find the message thread held.
            runMessageLoop (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));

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
    else if (kind == "audio")                   ok = argument == "tone" || argument == "silence" || argument == "off";
    else if (kind == "size")                    ok = argument.empty();
    else if (kind == "resize")                  ok = readNumbers (argument, 2) && (*readNumbers (argument, 2))[0] > 0 && (*readNumbers (argument, 2))[1] > 0;
    else if (kind == "restore")                 ok = true;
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
                auto& window = *windows.emplace_back (std::make_unique<juce::DocumentWindow> ("vst3host", juce::Colours::black, 0));
                window.setUsingNativeTitleBar (true);
                window.setContentNonOwned (editors[i].get(), true);
                // Kept clear of the top left corner, where other windows of a test run may be;
                // each further editor below the one before, with room for it at 150 %.
                window.setTopLeftPosition (40, 480 + 280 * static_cast<int> (i));
                window.setVisible (true);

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
