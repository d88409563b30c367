#pragma once

// Gathers what a standard stream of the test program receives, the shared console writer's
// lines included.

#include <editor/ConsoleWriter.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace vesper::test
{

/// Gathers what one stream of this process (1 or 2) receives while it lives, including
/// what the shared console writer has queued by the time it is read.
class CapturedStream
{
public:
    explicit CapturedStream (int descriptorToCapture)  : descriptor (descriptorToCapture)
    {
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

    /// Waits for the console writer, stops capturing and returns everything captured.
    std::string read()
    {
        EXPECT_TRUE (ConsoleWriter::getShared()->waitUntilWritten (5000));
        restore();

        std::string text;
        std::rewind (file);

        for (int c; (c = std::fgetc (file)) != EOF;)
            text.push_back (static_cast<char> (c));

        return text;
    }

private:
    int descriptor, saved = -1;
    FILE* file = nullptr;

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

} // namespace vesper::test
