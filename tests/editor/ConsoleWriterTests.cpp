// The writer of scripts' console output and of error reports: order and streams, that neither
// a reader who never reads nor one who has gone can hold up the thread that writes, or the
// process, and that a report that repeats is written once and then counted.

#include <ConsoleWriter.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

    // Owns both ends of a pipe opened close-on-exec. A test hands the write end to the writer and
    // reads what arrived from the read end, and the destructor closes whichever ends are still
    // open.
    struct Pipe
    {
        Pipe()
        {
            if (::pipe2 (ends, O_CLOEXEC) != 0)
                throw std::runtime_error ("no pipe");
        }

        ~Pipe()
        {
            closeReader();
            ::close (ends[1]);
        }

        // Closing the read end early leaves the writer a pipe whose reader has gone. Setting the
        // end to -1 keeps the destructor from closing it a second time.
        void closeReader()
        {
            if (ends[0] >= 0)
                ::close (ends[0]);

            ends[0] = -1;
        }

        // Switches the read end to non-blocking and drains it until read returns 0 or -1. It
        // therefore returns at once with only the bytes already in the pipe, which may be none.
        std::string readAvailable()
        {
            ::fcntl (ends[0], F_SETFL, O_NONBLOCK);
            std::string text;
            char buffer[4096];

            for (;;)
            {
                auto n = ::read (ends[0], buffer, sizeof (buffer));

                if (n <= 0)
                    return text;

                text.append (buffer, static_cast<size_t> (n));
            }
        }

        /// Reads until at least a number of bytes have come, or a generous time has passed.
        std::string readAtLeast (size_t size)
        {
            // The deadline bounds the wait when fewer bytes than expected ever come, so the caller
            // gets a short text to compare instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            std::string text;

            while (text.size() < size && std::chrono::steady_clock::now() < deadline)
            {
                pollfd p { ends[0], POLLIN, 0 };

                // The 100 ms poll timeout lets the loop recheck the deadline even while nothing
                // arrives.
                if (::poll (&p, 1, 100) > 0)
                    text += readAvailable();
            }

            return text;
        }

        int reader() const  { return ends[0]; }
        int writer() const  { return ends[1]; }

        // -1 marks an end that is not open; pipe2 fills both ends on success.
        int ends[2] = { -1, -1 };
    };
}

TEST (ConsoleWriter, LinesKeepTheirOrderAndGoToTheirStreams)
{
    Pipe out, err;
    ConsoleWriter writer (out.writer(), err.writer());

    writer.writeLine ("first", false);
    writer.writeLine ("{\"a\":1}", true);
    writer.writeLine ("", false);
    writer.writeLine ("last", false);
    // The reads below run only after waitUntilWritten reports success, so the pipes already hold
    // every line.
    ASSERT_TRUE (writer.waitUntilWritten (10000));

    // The empty line still gets its newline, and the line sent with true goes only to err, so each
    // stream keeps its own order.
    EXPECT_EQ (out.readAvailable(), "first\n\nlast\n");
    EXPECT_EQ (err.readAvailable(), "{\"a\":1}\n");
    EXPECT_EQ (writer.getNumDroppedLines(), 0u);
}

TEST (ConsoleWriter, AReaderThatNeverReadsHoldsUpNobody)
{
    Pipe out, err;
    auto writer = std::make_unique<ConsoleWriter> (out.writer(), err.writer());
    const std::string line (1000, 'x');

    // Far more than the pipe and the queue hold together; a writer that waited for the reader
    // would never return (the test's time limit would end it).
    auto writing = std::async (std::launch::async, [&]
    {
        // 3000 lines of 1000 bytes, about 3 MB, are written while the pipe is never read.
        for (int i = 0; i < 3000; ++i)
            writer->writeLine (line, false);
    });

    ASSERT_EQ (writing.wait_for (60s), std::future_status::ready);
    // Lines that could not be taken are counted instead of being waited for.
    EXPECT_GT (writer->getNumDroppedLines(), 0u);

    // What the pipe took arrives whole and in order; stopping drops the rest.
    auto stopping = std::async (std::launch::async, [&] { writer.reset(); });
    ASSERT_EQ (stopping.wait_for (60s), std::future_status::ready);

    auto received = out.readAvailable();
    EXPECT_GT (received.size(), 0u);
    // Only x and newline bytes arrived, so nothing else was written into the stream.
    EXPECT_EQ (received.find_first_not_of ("x\n"), std::string::npos);
}

TEST (ConsoleWriter, AReaderThatHasGoneLosesTheLinesButTheProcessCarriesOn)
{
    Pipe out, err;
    // Writing into a pipe with no reader raises SIGPIPE, whose default action ends the process.
    // Reaching the assertion below shows the writer carried on and still delivered the err line.
    out.closeReader();
    ConsoleWriter writer (out.writer(), err.writer());

    writer.writeLine ("into a closed pipe", false);
    writer.writeLine ("still fine", true);
    ASSERT_TRUE (writer.waitUntilWritten (10000));
    EXPECT_EQ (err.readAvailable(), "still fine\n");
}

TEST (ConsoleWriter, AReportThatRepeatsIsWrittenOnceThenCounted)
{
    struct Case
    {
        const char* name;
        std::function<void (std::unique_ptr<ConsoleWriter>&)> act;
        std::string written;
    };

    // Sends the same source and text the given number of times, so every call after the first is a
    // repeat.
    auto reportTimes = [] (ConsoleWriter& writer, const std::string& text, int times)
    {
        for (int i = 0; i < times; ++i)
            writer.report ("TWL", text);
    };

    const Case cases[] =
    {
        { "repeats that stop: the count comes at the end of the period", [&] (auto& writer)
          {
              reportTimes (*writer, "boom", 4);
              // Shortening the period after four reports lets the pending count of 3 go out when
              // this period ends, not after the hour set below.
              writer->setRepeatSummaryPeriod (1ms);
          }, "TWL: boom\nTWL: repeated 3 more times: boom\n" },

        { "a different report: the count comes first", [&] (auto& writer)
          {
              reportTimes (*writer, "boom", 3);
              writer->report ("TWL", "bang");
          }, "TWL: boom\nTWL: repeated 2 more times: boom\nTWL: bang\n" },

        { "the writer stops: the count goes out with the rest", [&] (auto& writer)
          {
              reportTimes (*writer, "boom", 2);
              // Resetting the pointer destroys the writer, which must still write the pending
              // count before it stops.
              writer.reset();
          }, "TWL: boom\nTWL: repeated 1 more time: boom\n" },

        { "the repeats are ended: the count comes now, and the same report is written again", [&] (auto& writer)
          {
              reportTimes (*writer, "boom", 3);
              writer->endRepeats();
              writer->report ("TWL", "boom");
          }, "TWL: boom\nTWL: repeated 2 more times: boom\nTWL: boom\n" },

        { "only the same report as the one just before is counted", [&] (auto& writer)
          {
              writer->report ("TWL", "boom");
              writer->report ("TWL", "bang");
              writer->report ("TWL", "boom");
              // The same text from another source is a different report, so none of these four is
              // counted.
              writer->report ("other", "boom");
          }, "TWL: boom\nTWL: bang\nTWL: boom\nother: boom\n" },

        { "console lines are never merged, nor taken for reports", [&] (auto& writer)
          {
              writer->writeLine ("TWL: boom", true);
              writer->writeLine ("TWL: boom", true);
              writer->report ("TWL", "boom");
              writer->writeLine ("TWL: boom", true);
              writer.reset();
          }, "TWL: boom\nTWL: boom\nTWL: boom\nTWL: boom\n" },
    };

    // Each case gets fresh pipes and a fresh writer, so no pending count carries over from one
    // case to the next.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pipe out, err;
        auto writer = std::make_unique<ConsoleWriter> (out.writer(), err.writer());

        // No count comes but those that a case brings about.
        writer->setRepeatSummaryPeriod (1h);
        c.act (writer);

        // Reading at least the expected size waits for the writer's thread; any extra or different
        // bytes make the comparison fail.
        EXPECT_EQ (err.readAtLeast (c.written.size()), c.written);
        // The reset does nothing when a case has already reset the pointer. The empty reads after
        // it show that stopping added nothing and that no report went to out.
        writer.reset();
        EXPECT_EQ (err.readAvailable(), "");
        EXPECT_EQ (out.readAvailable(), "");
    }
}

} // namespace vesper::test
