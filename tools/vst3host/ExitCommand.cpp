#include "ExitCommand.h"
#include "DirectProcessing.h"
#include "EditorWindows.h"
#include "ScreenAccess.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vesper::host
{

namespace
{
    constexpr int blockSize = 512;

    // Enough moves for the plug-in's queues to the page and the host to be busy, and enough
    // blocks between them for the level meter to report a few times.
    constexpr int numMoves = 24;
    constexpr int blocksPerMove = 8;

    constexpr double pageReadySeconds = 30;

    // Blocks that the audio thread plays while the host's own exit handler runs, after the
    // plug-in's, and the longest that handler waits for them.
    constexpr int blocksDuringHostExit = 32;
    constexpr auto longestHostExit = std::chrono::milliseconds (250);

    // Read by the host's exit handler, so it is trivially destructible.
    std::atomic<int64_t> blocksPlayed { 0 };

    // The small blocks that the host's exit handler takes back, kept where the leak checker
    // of a sanitizer's build finds them.
    constexpr size_t largestScribbledBlock = 512, blocksPerSize = 16;
    void* scribbledBlocks[largestScribbledBlock / 16][blocksPerSize];

    /// Allocates small blocks of every size and writes over them, as a host that goes on
    /// allocating while it exits does sooner or later: the blocks that the exit handlers before
    /// it freed come back first, so whatever the plug-in's threads still reach of those fails
    /// at once rather than by chance. AddressSanitizer keeps freed blocks from coming back and
    /// reports any use of them itself, so there this does nothing.
    void scribbleOverFreedBlocks()
    {
       #if defined (__SANITIZE_ADDRESS__)
        return;
       #endif

        for (size_t size = 16; size <= largestScribbledBlock; size += 16)
        {
            for (auto& block : scribbledBlocks[size / 16 - 1])
            {
                block = std::malloc (size);

                if (block != nullptr)
                    std::memset (block, 0xa5, malloc_usable_size (block));
            }
        }
    }

    /// The host's own exit handler. It was registered before the module was loaded, so it runs
    /// after the plug-in's: the process goes on exiting for a while with the instance playing,
    /// as a host does that has more of its own to tear down.
    void playOnDuringHostExit()
    {
        const auto target = blocksPlayed.load() + blocksDuringHostExit;
        const auto deadline = std::chrono::steady_clock::now() + longestHostExit;

        scribbleOverFreedBlocks();

        while (blocksPlayed.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    /// Plays blocks through the plug-in's audio processor on a thread of its own, one after
    /// another with no pause, until the process ends. The thread is never joined: the host
    /// exits while it plays.
    class UnpacedAudioThread
    {
    public:
        explicit UnpacedAudioThread (juce::AudioPluginInstance& instance)
            : processor (instance), thread ([this] { play(); })
        {
        }

    private:
        DirectProcessor processor;
        std::thread thread;

        void play()
        {
            std::vector<float> left (blockSize), right (blockSize), outLeft (blockSize), outRight (blockSize);
            int64_t position = 0;

            for (;;)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto t = static_cast<double> (position + i);
                    left[static_cast<size_t> (i)] = static_cast<float> (0.4 * std::sin (t * 0.031));
                    right[static_cast<size_t> (i)] = static_cast<float> (0.3 * std::sin (t * 0.173));
                }

                if (! processor.process ({ left.data(), right.data() }, { outLeft.data(), outRight.data() }, blockSize, {}, position))
                    throw std::runtime_error ("The plug-in failed to process a block");

                position += blockSize;
                ++blocksPlayed;
            }
        }
    };

    void runMessageLoop (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    juce::AudioProcessorParameter& findMix (juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (1024) == "Mix")
                return *parameter;

        throw std::runtime_error ("The plug-in has no Mix parameter");
    }
}

int runExitWhilePlaying (const LoadInstance& load, const ExitOptions& options)
{
    std::atexit (playOnDuringHostExit);

    // exit() destroys none of these: the process ends with the instance playing and its
    // editor open.
    auto instance = load();
    auto& mix = findMix (*instance);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::DocumentWindow> window;

    if (options.withEditor)
    {
        editor.reset (instance->createEditorIfNeeded());

        if (editor == nullptr)
            throw std::runtime_error ("The plug-in did not create its editor");

        window = showEditorInWindow (*editor, "vst3host");

        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (! isPageReady (*editor))
        {
            if (juce::Time::getMillisecondCounterHiRes() - start > pageReadySeconds * 1000)
            {
                std::cout << "exit-while-playing: no ready page after " << pageReadySeconds << " s\n" << std::flush;
                return 1;
            }

            runMessageLoop (20);
        }

        std::cout << "exit-while-playing: page ready\n" << std::flush;
    }

    UnpacedAudioThread audio (*instance);

    for (int move = 0; move < numMoves; ++move)
    {
        mix.setValueNotifyingHost (move % 2 == 0 ? 0.8f : 0.2f);

        for (const auto target = blocksPlayed.load() + blocksPerMove; blocksPlayed.load() < target;)
            runMessageLoop (1);
    }

    std::cout << "exit-while-playing: exiting with the instance playing, " << blocksPlayed.load() << " blocks played\n" << std::flush;
    std::exit (0);
}

} // namespace vesper::host
