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

        // The count of a report that repeated goes out with the rest.
        queueCountOfRepeatsLocked();
        repeats = {};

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
        queueLocked (std::move (text), toErrorStream);
    }

    linesAdded.notify_one();
}

void ConsoleWriter::report (const std::string& source, const std::string& text)
{
    {
        std::scoped_lock l (lock);

        if (repeats.active && repeats.text == text && repeats.source == source)
        {
            ++repeats.count;
            return;
        }

        queueCountOfRepeatsLocked();
        repeats = { true, source, text, 0, Clock::now() + repeatSummaryPeriod };
        queueLocked (withSource (source, text) + "\n", true);
    }

    // The thread writes the line, and from now on waits for the end of the run's period too.
    linesAdded.notify_one();
}

void ConsoleWriter::endRepeats()
{
    {
        std::scoped_lock l (lock);
        queueCountOfRepeatsLocked();
        repeats = {};
    }

    linesAdded.notify_one();
}

void ConsoleWriter::setRepeatSummaryPeriod (std::chrono::milliseconds period)
{
    {
        std::scoped_lock l (lock);
        repeatSummaryPeriod = period;

        if (repeats.active)
            repeats.countDue = Clock::now() + period;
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

std::string ConsoleWriter::withSource (const std::string& source, const std::string& text)
{
    return source.empty() ? text : source + ": " + text;
}

// With the lock held.
void ConsoleWriter::queueLocked (std::string text, bool toErrorStream)
{
    if (pendingBytes + text.size() > maxPendingBytes)
    {
        ++numDropped;
        return;
    }

    pendingBytes += text.size();
    pending.push_back ({ std::move (text), toErrorStream });
}

// With the lock held.
void ConsoleWriter::queueCountOfRepeatsLocked()
{
    if (! repeats.active || repeats.count == 0)
        return;

    queueLocked (withSource (repeats.source, "repeated " + std::to_string (repeats.count)
                                               + (repeats.count == 1 ? " more time: " : " more times: ") + repeats.text) + "\n",
                 true);
    repeats.count = 0;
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

    while (! giveUp)
    {
        if (repeats.active && Clock::now() >= repeats.countDue)
        {
            // A report that goes on repeating is counted once a period; one that has stopped
            // ends its run, and is written in full if it ever comes again.
            if (repeats.count > 0)
            {
                queueCountOfRepeatsLocked();
                repeats.countDue = Clock::now() + repeatSummaryPeriod;
            }
            else
            {
                repeats = {};
            }

            continue;
        }

        if (! pending.empty())
        {
            auto line = std::move (pending.front());
            pending.pop_front();
            pendingBytes -= line.text.size();
            writing = true;

            l.unlock();
            writeAll (line.toErrorStream ? errorDescriptor : outputDescriptor, line.text);
            l.lock();

            writing = false;
            linesWritten.notify_all();
            continue;
        }

        if (stopping)
            break;

        if (repeats.active)
            linesAdded.wait_until (l, repeats.countDue);
        else
            linesAdded.wait (l);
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
