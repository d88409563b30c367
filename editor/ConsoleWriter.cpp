#include "ConsoleWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace vesper
{

ConsoleWriter::ConsoleWriter (int output, int error)
    : outputDescriptor (output), errorDescriptor (error)
{
    thread = std::thread ([this] { run(); });
}

ConsoleWriter::~ConsoleWriter()
{
    stop (stopGracePeriodMilliseconds);
}

ConsoleWriter& ConsoleWriter::getShared()
{
    // Built on first use and never destroyed: a host may end its process with instances alive,
    // whose threads still write while the exit handlers run.
    static auto& writer = *new ConsoleWriter (STDOUT_FILENO, STDERR_FILENO);

    // The writer's thread runs this module's code, which a host may unload (dlclose) once the
    // last instance has gone: the thread ends with the module's statics, after a short grace
    // for what is pending. The writer itself stays, for threads that still write.
    struct ThreadStopper
    {
        ConsoleWriter& stopped;
        ~ThreadStopper()    { stopped.stop (exitGracePeriodMilliseconds); }
    };

    static ThreadStopper stopper { writer };
    return writer;
}

void ConsoleWriter::stop (int graceMilliseconds)
{
    {
        std::unique_lock l (lock);

        if (stopping)
            return;

        stopping = true;
        linesAdded.notify_all();
        linesWritten.wait_for (l, std::chrono::milliseconds (graceMilliseconds),
                               [this] { return pending.empty() && ! writing; });
        giveUp = true;
        linesAdded.notify_all();
    }

    thread.join();
}

void ConsoleWriter::writeLine (std::string text, bool toErrorStream)
{
    text += '\n';
    write (std::move (text), toErrorStream);
}

void ConsoleWriter::write (std::string text, bool toErrorStream)
{
    {
        std::scoped_lock l (lock);

        if (pendingBytes + text.size() > maxPendingBytes)
        {
            ++numDropped;
            return;
        }

        pendingBytes += text.size();
        pending.push_back ({ std::move (text), toErrorStream });
    }

    linesAdded.notify_one();
}

bool ConsoleWriter::waitUntilWritten (int timeoutMilliseconds)
{
    std::unique_lock l (lock);
    return linesWritten.wait_for (l, std::chrono::milliseconds (timeoutMilliseconds),
                                  [this] { return pending.empty() && ! writing; });
}

size_t ConsoleWriter::getNumDroppedLines() const
{
    std::scoped_lock l (lock);
    return numDropped;
}

// Runs on the writer's own thread.
void ConsoleWriter::run()
{
    // A reader that has gone must give this thread EPIPE, not the whole process SIGPIPE. The
    // signal stays pending on this thread alone and goes with it.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    std::unique_lock l (lock);

    for (;;)
    {
        linesAdded.wait (l, [this] { return stopping || ! pending.empty(); });

        if (pending.empty() || giveUp)
            break;

        auto line = std::move (pending.front());
        pending.pop_front();
        pendingBytes -= line.text.size();
        writing = true;

        l.unlock();
        writeAll (line.toErrorStream ? errorDescriptor : outputDescriptor, line.text);
        l.lock();

        writing = false;
        linesWritten.notify_all();
    }

    pending.clear();
    pendingBytes = 0;
    writing = false;
    linesWritten.notify_all();
}

// Runs on the writer's own thread, without the lock.
void ConsoleWriter::writeAll (int descriptor, const std::string& text)
{
    const char* data = text.data();
    size_t remaining = text.size();

    while (remaining > 0)
    {
        // Waits in short steps, so that destruction can end a wait for a reader that never reads.
        pollfd p { descriptor, POLLOUT, 0 };
        auto ready = ::poll (&p, 1, 20);

        if (ready < 0 && errno != EINTR)
            return;

        if (ready > 0 && (p.revents & POLLOUT) == 0)
            return;     // the stream has failed or its reader has gone

        if (ready <= 0)
        {
            std::scoped_lock l (lock);

            if (giveUp)
                return;

            continue;
        }

        // No more than a pipe takes in one piece, so that a write after POLLOUT does not block.
        auto written = ::write (descriptor, data, std::min (remaining, static_cast<size_t> (PIPE_BUF)));

        if (written > 0)
        {
            data += written;
            remaining -= static_cast<size_t> (written);
        }
        else if (written < 0 && errno != EINTR && errno != EAGAIN)
        {
            return;     // a closed or broken stream: the line is lost
        }
    }
}

} // namespace vesper
