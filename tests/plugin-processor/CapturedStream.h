#pragma once

// Gathers what a standard stream of the test program receives, the shared console writer's
// lines included, or makes it a pipe that nobody reads.

#include <editor/ConsoleWriter.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

namespace vesper::test
{

/// Gathers what one stream of this process (1 or 2) receives while it lives, including
/// what the shared console writer has queued by the time it is read.
class CapturedStream
{
public:
    explicit CapturedStream (int descriptorToCapture)  : descriptor (descriptorToCapture)
    {
        // A report just like one made before the capture would only be counted: the capture
        // starts a fresh run, and the count of the one before goes where the stream went so far.
        auto& console = ConsoleWriter::getShared();
        console.endRepeats();
        EXPECT_TRUE (console.waitUntilWritten (5000));

        std::fflush (nullptr);
        file = std::tmpfile();
        saved = ::dup (descriptor);
        ::dup2 (::fileno (file), descriptor);
    }

    ~CapturedStream()
    {
        restore();
        std::fclose (file);
    }

    CapturedStream (const CapturedStream&) = delete;
    CapturedStream& operator= (const CapturedStream&) = delete;

    /// Waits until what has been captured so far holds a text, within a generous limit (the
    /// shared writer's thread writes it at a time of its own); false when it never came.
    bool waitUntilCaptured (const std::string& text) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (readSoFar().find (text) == std::string::npos)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        return true;
    }

    /// Waits for the console writer, stops capturing and returns everything captured.
    std::string read()
    {
        EXPECT_TRUE (ConsoleWriter::getShared().waitUntilWritten (5000));
        restore();
        return readSoFar();
    }

private:
    int descriptor, saved = -1;
    FILE* file = nullptr;

    // Reads at offsets of its own: the stream writes through the same file position.
    std::string readSoFar() const
    {
        std::string text;
        char buffer[4096];

        for (off_t offset = 0;;)
        {
            auto numRead = ::pread (::fileno (file), buffer, sizeof (buffer), offset);

            if (numRead <= 0)
                return text;

            text.append (buffer, static_cast<size_t> (numRead));
            offset += numRead;
        }
    }

    void restore()
    {
        if (saved < 0)
            return;

        std::fflush (nullptr);
        ::dup2 (saved, descriptor);
        ::close (saved);
        saved = -1;
    }
};

/// Makes one stream of this process (1 or 2) a pipe that nobody reads while it lives, full
/// from the start, as a host may leave it. Then it reads away what the shared console writer
/// wrote into the pipe meanwhile, so that none of it reaches the stream it puts back.
class UnreadStream
{
public:
    explicit UnreadStream (int descriptorToReplace)  : descriptor (descriptorToReplace)
    {
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            throw std::runtime_error ("no pipe");

        // Filled without blocking, then blocking again, as a host's pipe is.
        ::fcntl (ends[1], F_SETFL, O_NONBLOCK);
        const std::string block (4096, '-');

        while (::write (ends[1], block.data(), block.size()) > 0) {}
        while (::write (ends[1], block.data(), 1) > 0) {}

        ::fcntl (ends[1], F_SETFL, 0);
        ::fcntl (ends[0], F_SETFL, O_NONBLOCK);

        std::fflush (nullptr);
        saved = ::dup (descriptor);
        ::dup2 (ends[1], descriptor);
    }

    ~UnreadStream()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
        auto& console = ConsoleWriter::getShared();

        do
        {
            drain();
        }
        while (! console.waitUntilWritten (10) && std::chrono::steady_clock::now() < deadline);

        drain();
        ::dup2 (saved, descriptor);
        ::close (saved);
        ::close (ends[0]);
        ::close (ends[1]);
    }

    UnreadStream (const UnreadStream&) = delete;
    UnreadStream& operator= (const UnreadStream&) = delete;

private:
    int descriptor, saved = -1;
    int ends[2] = { -1, -1 };

    void drain()
    {
        char buffer[4096];
        while (::read (ends[0], buffer, sizeof (buffer)) > 0) {}
    }
};

} // namespace vesper::test
