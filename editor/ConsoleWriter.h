#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vesper
{

/*
    Writes lines to the standard output and error streams on a thread of its own, so that the
    thread that produces them (the message thread, running a script's console calls or
    reporting an error) never waits for a reader: a host that leaves a pipe on its standard
    output or error unread would otherwise stall it for good.

    Lines keep their order across both streams. What waits to be written is bounded: once
    maxPendingBytes are waiting, further lines are dropped until the writer catches up. The
    writer itself never blocks for long either: it writes only when the stream can take data,
    so that stopping it (at destruction) takes little more than the grace period below.

    Console output (write, writeLine) is written as it comes, the same line as often as it
    comes. Error reports (report) are not: a failure that recurs (a timer that throws at every
    tick) would fill a host's log, so a report that is the same as the one before it is only
    counted, and the writer's thread says how often it came, in one line per period, for as
    long as the repeats go on. A different report, and stopping the writer, write the count
    of the one before first.
*/
class ConsoleWriter
{
public:
    /// The most bytes that may wait to be written; lines beyond it are dropped.
    static constexpr size_t maxPendingBytes = 1024 * 1024;
    /// How long destruction waits for lines still pending before dropping them.
    static constexpr int stopGracePeriodMilliseconds = 500;
    /// How long the shared writer waits for lines still pending when the module's statics go
    /// (at the process's exit or the module's unloading) before dropping them.
    static constexpr int exitGracePeriodMilliseconds = 100;
    /// How often, while a report repeats, a line says how many times it came again.
    static constexpr std::chrono::milliseconds defaultRepeatSummaryPeriod { 5000 };

    /// Makes a writer to the given file descriptors (1 and 2 for the standard streams).
    ConsoleWriter (int outputDescriptor, int errorDescriptor);
    /// Writes what it can within the grace period, then stops the thread; drops the rest.
    ~ConsoleWriter();

    ConsoleWriter (const ConsoleWriter&) = delete;
    ConsoleWriter& operator= (const ConsoleWriter&) = delete;

    /// Returns the writer to this process's standard streams: one object, made on first use and
    /// never destroyed, so that any thread may write at any time, during the exit handlers too.
    /// Its thread stops when this module's statics are destroyed; what is written after that
    /// waits in the queue, or is dropped once the queue is full.
    static ConsoleWriter& getShared();

    /// Queues a text and a line end for the error stream (when toErrorStream) or the output stream; never blocks on the stream.
    void writeLine (std::string text, bool toErrorStream);
    /// Queues a text as it is, with nothing added; never blocks on the stream.
    void write (std::string text, bool toErrorStream);

    /// Queues an error report, "source: text" (or the text alone for an empty source), for the
    /// error stream; never blocks on the stream. The same report as the one before is counted
    /// instead: once per period, and before a different report, a line "source: repeated N
    /// more times: text" gives the count
    /// since the last such line. A period without a repeat ends the run, and the report is
    /// written in full when it next comes. Any thread but the audio thread.
    void report (const std::string& source, const std::string& text);

    /// Writes the count of the report that repeats now, if it came again since its last count,
    /// and lets the next report be written in full even if it is the same. Any thread.
    void endRepeats();

    /// Sets how often a report that repeats is counted, from now on (for the run of repeats
    /// under way too). Any thread.
    void setRepeatSummaryPeriod (std::chrono::milliseconds);

    /// Waits until everything queued so far has been written or dropped; false if that took longer than the timeout.
    bool waitUntilWritten (int timeoutMilliseconds);

    /// Returns how many lines have been dropped because too much was waiting.
    size_t getNumDroppedLines() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Line
    {
        std::string text;
        bool toErrorStream;
    };

    // The last report, while it may still be repeated, and how often it came since its last count.
    struct Repeats
    {
        bool active = false;
        std::string source, text;
        size_t count = 0;
        Clock::time_point countDue;
    };

    const int outputDescriptor, errorDescriptor;
    mutable std::mutex lock;
    std::condition_variable linesAdded, linesWritten;
    std::deque<Line> pending;
    size_t pendingBytes = 0, numDropped = 0;
    bool writing = false, stopping = false, giveUp = false;
    Repeats repeats;
    std::chrono::milliseconds repeatSummaryPeriod = defaultRepeatSummaryPeriod;
    std::thread thread;

    void stop (int graceMilliseconds);
    void queueLocked (std::string text, bool toErrorStream);
    void queueCountOfRepeatsLocked();
    static std::string withSource (const std::string& source, const std::string& text);
    void run();
    void writeAll (int descriptor, const std::string& text);
};

} // namespace vesper
