// The writer of scripts' console output: order and streams, and that neither a reader who
// never reads nor one who has gone can hold up the thread that writes, or the process.

#include <ConsoleWriter.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <string>
#include <unistd.h>

namespace vesper::test
{
namespace
{
    using namespace std::chrono_literals;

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

        void closeReader()
        {
            if (ends[0] >= 0)
                ::close (ends[0]);

            ends[0] = -1;
        }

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

        int reader() const  { return ends[0]; }
        int writer() const  { return ends[1]; }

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
    ASSERT_TRUE (writer.waitUntilWritten (10000));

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
        for (int i = 0; i < 3000; ++i)
            writer->writeLine (line, false);
    });

    ASSERT_EQ (writing.wait_for (60s), std::future_status::ready);
    EXPECT_GT (writer->getNumDroppedLines(), 0u);

    // What the pipe took arrives whole and in order; stopping drops the rest.
    auto stopping = std::async (std::launch::async, [&] { writer.reset(); });
    ASSERT_EQ (stopping.wait_for (60s), std::future_status::ready);

    auto received = out.readAvailable();
    EXPECT_GT (received.size(), 0u);
    EXPECT_EQ (received.find_first_not_of ("x\n"), std::string::npos);
}

TEST (ConsoleWriter, AReaderThatHasGoneLosesTheLinesButTheProcessCarriesOn)
{
    Pipe out, err;
    out.closeReader();
    ConsoleWriter writer (out.writer(), err.writer());

    writer.writeLine ("into a closed pipe", false);
    writer.writeLine ("still fine", true);
    ASSERT_TRUE (writer.waitUntilWritten (10000));
    EXPECT_EQ (err.readAvailable(), "still fine\n");
}

} // namespace vesper::test
