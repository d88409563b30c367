#include <gtest/gtest.h>
#include <vesper/fifo.h>
#include "common/AllocationCounter.h"
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vesper::fifo::VariableSizeFIFO;

namespace
{
    // Record n of a test is n's bytes repeated, so that a record read back shows both which
    // record it is and whether it arrived intact.
    std::vector<uint8_t> makeRecord (uint32_t index, uint32_t size)
    {
        std::vector<uint8_t> r (size);

        for (uint32_t i = 0; i < size; ++i)
            r[i] = static_cast<uint8_t> (index * 31 + i);

        return r;
    }

    std::vector<std::vector<uint8_t>> popAll (VariableSizeFIFO& fifo)
    {
        std::vector<std::vector<uint8_t>> records;
        fifo.popAllAvailable ([&] (const uint8_t* data, uint32_t size) { records.emplace_back (data, data + size); });
        return records;
    }

    std::string describe (const std::vector<uint32_t>& sizes)
    {
        std::string s;

        for (auto n : sizes)
            s += std::to_string (n) + " ";

        return s;
    }

    //==============================================================================
    // Rounds of pushes into a 32-byte ring, each round read back completely; every record
    // has a 4-byte size field in front of it.
    TEST (VariableSizeFIFO, RecordsAroundTheRingEndComeBackInOrder)
    {
        struct Round { std::vector<uint32_t> sizes; std::vector<bool> accepted; };
        struct Case { const char* name; std::vector<Round> rounds; };

        const Case cases[] =
        {
            // 25 + 4 bytes leave 3 before the end: no room for a wrap marker; the next record
            // goes to the start and the reader must jump there by itself.
            { "three bytes left", { { { 25 }, { true } }, { { 5 }, { true } }, { { 5, 6 }, { true, true } } } },
            // 20 + 4 leave 8: the wrap marker goes at 24.
            { "marker written", { { { 20 }, { true } }, { { 10 }, { true } } } },
            // Records before the end, then one that wraps, read together in one pass.
            { "wrap inside one read", { { { 8 }, { true } }, { { 6, 7 }, { true, true } } } },
            // A record ending exactly at the end while the reader is at 0 would make the ring
            // look empty: it is refused.
            { "exact fit, reader at 0", { { { 28 }, { false } }, { { 27 }, { true } } } },
            // With the reader further on, the same fit is fine and the write position wraps to 0.
            { "exact fit, reader ahead", { { { 4 }, { true } }, { { 20, 3 }, { true, true } } } },
            // A record that only fits at the start while the reader is not far enough on.
            { "no room at the start", { { { 4, 10 }, { true, true } }, { { 2, 20 }, { true, false } } } },
            // Records that can never fit, and an empty record.
            { "too large or empty", { { { 32, 29, 0, 27 }, { false, false, false, true } } } },
        };

        for (auto& c : cases)
        {
            VariableSizeFIFO fifo (32);
            uint32_t index = 0;

            for (auto& round : c.rounds)
            {
                std::vector<std::vector<uint8_t>> expected;

                for (size_t i = 0; i < round.sizes.size(); ++i)
                {
                    auto record = makeRecord (++index, round.sizes[i]);
                    EXPECT_EQ (fifo.push (record.data(), round.sizes[i]), round.accepted[i])
                        << c.name << ": record of " << round.sizes[i] << " in round " << describe (round.sizes);

                    if (round.accepted[i])
                        expected.push_back (record);
                }

                EXPECT_EQ (popAll (fifo), expected) << c.name << ": round " << describe (round.sizes);
                EXPECT_TRUE (fifo.isEmpty()) << c.name;
            }
        }
    }

    // Random sizes and read points against a plain queue: everything accepted comes back in
    // order and intact, and after a full read any record of up to half the ring is accepted.
    TEST (VariableSizeFIFO, RandomTrafficMatchesAQueue)
    {
        for (uint32_t capacity : { 29u, 64u, 257u })
        {
            VariableSizeFIFO fifo (capacity);
            std::deque<std::vector<uint8_t>> model;
            std::mt19937 rng (capacity);
            uint32_t index = 0;

            for (int step = 0; step < 20000; ++step)
            {
                if (rng() % 3 == 0)
                {
                    for (auto& record : popAll (fifo))
                    {
                        ASSERT_FALSE (model.empty()) << "capacity " << capacity << ", step " << step;
                        ASSERT_EQ (record, model.front()) << "capacity " << capacity << ", step " << step;
                        model.pop_front();
                    }

                    ASSERT_TRUE (model.empty()) << "capacity " << capacity << ", step " << step;

                    auto size = 1 + rng() % (capacity / 2 - VariableSizeFIFO::headerSize);
                    auto record = makeRecord (++index, size);
                    ASSERT_TRUE (fifo.push (record.data(), size)) << "capacity " << capacity << ", size " << size;
                    model.push_back (record);
                }
                else
                {
                    auto size = 1 + rng() % (capacity / 2);
                    auto record = makeRecord (++index, size);

                    if (fifo.push (record.data(), size))
                        model.push_back (record);
                }
            }
        }
    }

    //==============================================================================
    // Hand-made rings, as a writer that went wrong would leave them: the reader hands out
    // what is sound and never reads outside the ring or past the write position.
    TEST (VariableSizeFIFO, ReaderChecksEveryRecordAgainstWhatRemains)
    {
        struct Case
        {
            const char* name;
            std::vector<uint32_t> words;    // the ring, as little-endian 32-bit words
            uint32_t ringSize, read, write;
            std::vector<uint32_t> sizesRead;
        };

        const Case cases[] =
        {
            { "sound records",                         { 4, 11, 4, 22, 0, 0 },     24, 0,  16, { 4, 4 } },
            { "size beyond the write position",        { 4, 11, 12, 22, 0, 0 },    24, 0,  16, { 4 } },
            { "size beyond the ring end",              { 0, 0, 0, 0, 40, 1 },      24, 16, 0,  {} },
            { "wrap marker behind the writer",         { 0, 0, 4, 7, 0, 0 },       24, 0,  16, {} },
            { "wrap marker, then a record",            { 4, 9, 0, 0, 0, 0 },       24, 16, 8,  { 4 } },
            { "two bytes before the end",              { 4, 9, 0, 0, 0, 0 },       23, 21, 8,  { 4 } },
            { "positions outside the ring",            { 4, 9, 0, 0, 0, 0 },       24, 99, 8,  {} },
        };

        for (auto& c : cases)
        {
            // Exactly ringSize bytes, so that a read past the end shows under the address sanitizer.
            std::vector<uint8_t> ring (c.ringSize);
            std::memcpy (ring.data(), c.words.data(), ring.size());

            std::vector<uint32_t> sizes;
            auto position = c.read;
            VariableSizeFIFO::readRecords (ring.data(), c.ringSize, position, c.write,
                                           [&] (const uint8_t*, uint32_t size) { sizes.push_back (size); });

            EXPECT_EQ (sizes, c.sizesRead) << c.name;
            EXPECT_EQ (position, c.write) << c.name;
        }
    }

    //==============================================================================
    TEST (VariableSizeFIFO, ResetWaitsForTheWriterLock)
    {
        VariableSizeFIFO fifo (64);
        uint8_t record[8] = {};
        fifo.push (record, sizeof (record));

        std::atomic<bool> resetDone { false };
        fifo.lockWriter();
        std::thread resetter ([&] { fifo.reset(); resetDone = true; });

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        EXPECT_FALSE (resetDone) << "reset went ahead while a writer held the lock";
        EXPECT_FALSE (fifo.isEmpty());

        fifo.unlockWriter();
        resetter.join();
        EXPECT_TRUE (resetDone);
        EXPECT_TRUE (fifo.isEmpty());
        EXPECT_TRUE (popAll (fifo).empty());
    }

    TEST (VariableSizeFIFO, AudioThreadWriteIsOneTry)
    {
        VariableSizeFIFO fifo (64);
        uint8_t record[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };

        fifo.lockWriter();
        EXPECT_FALSE (fifo.tryPush (record, sizeof (record))) << "a busy lock must drop the record";
        fifo.unlockWriter();

        int written = 0;

        while (fifo.tryPush (record, sizeof (record)))
            ++written;

        EXPECT_EQ (written, 5) << "five 12-byte records fit in 64 bytes";
        EXPECT_EQ (popAll (fifo).size(), 5u);
    }

    TEST (VariableSizeFIFO, PosterRetriesWithoutHoldingTheLock)
    {
        VariableSizeFIFO fifo (64);
        uint8_t record[28] = {};

        ASSERT_TRUE (fifo.push (record, sizeof (record)));
        ASSERT_FALSE (fifo.push (record, sizeof (record), 0)) << "the second 32-byte record cannot fit";

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (fifo.push (record, sizeof (record), 20));
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (20));

        // While a poster waits for room, other writers must find the lock free nearly always.
        std::atomic<bool> posted { false };
        std::thread poster ([&] { posted = fifo.push (record, sizeof (record), 10000); });

        int lockTaken = 0;

        for (int i = 0; i < 100; ++i)
        {
            if (fifo.tryLockWriter())
            {
                ++lockTaken;
                fifo.unlockWriter();
            }

            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        EXPECT_GT (lockTaken, 50) << "the retrying poster held the writer lock while it waited";

        popAll (fifo);
        poster.join();
        EXPECT_TRUE (posted) << "the poster did not use the room it was given";
        EXPECT_EQ (popAll (fifo).size(), 1u);
    }

    TEST (VariableSizeFIFO, AttemptThatFailsIsNotRetried)
    {
        VariableSizeFIFO fifo (64);
        int attempts = 0;
        const auto start = std::chrono::steady_clock::now();

        EXPECT_FALSE (fifo.pushWithRetry (1000, [&] { ++attempts; return vesper::fifo::Attempt::failed; }));
        EXPECT_EQ (attempts, 1);
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (500));
    }

    //==============================================================================
    // Writers that wait for room, an audio-like writer that drops what does not fit at once,
    // and a reader, all at the same time.
    TEST (VariableSizeFIFO, ConcurrentWritersLoseAndReorderNothing)
    {
        constexpr uint32_t numWaitingWriters = 3, recordsPerWriter = 20000;
        constexpr uint32_t audioWriter = numWaitingWriters;
        VariableSizeFIFO fifo (4096);

        struct Header { uint32_t writer, sequence; };
        std::atomic<uint32_t> audioAccepted { 0 };
        std::atomic<bool> writersDone { false }, go { false };

        auto recordSize = [] (uint32_t writer, uint32_t sequence) { return uint32_t (sizeof (Header)) + (writer * 7 + sequence) % 61; };

        auto fill = [&] (uint8_t* d, uint32_t writer, uint32_t sequence)
        {
            Header h { writer, sequence };
            std::memcpy (d, &h, sizeof (h));
            const auto size = recordSize (writer, sequence);

            for (uint32_t i = sizeof (h); i < size; ++i)
                d[i] = static_cast<uint8_t> (writer + sequence + i);
        };

        std::vector<std::thread> writers;

        for (uint32_t w = 0; w < numWaitingWriters; ++w)
            writers.emplace_back ([&, w]
            {
                for (uint32_t s = 0; s < recordsPerWriter; ++s)
                    while (! fifo.push (recordSize (w, s), [&] (uint8_t* d) { fill (d, w, s); }))
                        std::this_thread::yield();
            });

        std::thread audio ([&]
        {
            while (! go)
                std::this_thread::yield();

            const auto before = vesper::test::getAllocationCountOfThisThread();
            uint32_t sequence = 0;

            for (int block = 0; block < 20000; ++block)
            {
                if (fifo.tryPush (recordSize (audioWriter, sequence), [&] (uint8_t* d) { fill (d, audioWriter, sequence); }))
                    ++sequence;

                if (block % 64 == 0)
                    std::this_thread::yield();
            }

            audioAccepted = sequence;
            EXPECT_EQ (vesper::test::getAllocationCountOfThisThread(), before) << "the audio thread's writes allocated";
        });

        std::vector<uint32_t> nextSequence (numWaitingWriters + 1, 0);
        uint32_t faults = 0;

        auto read = [&]
        {
            fifo.popAllAvailable ([&] (const uint8_t* d, uint32_t size)
            {
                Header h;
                std::memcpy (&h, d, sizeof (h));

                if (h.writer > audioWriter || h.sequence != nextSequence[h.writer] || size != recordSize (h.writer, h.sequence))
                {
                    ++faults;
                    return;
                }

                for (uint32_t i = sizeof (h); i < size; ++i)
                    if (d[i] != static_cast<uint8_t> (h.writer + h.sequence + i))
                        ++faults;

                ++nextSequence[h.writer];
            });
        };

        std::thread finisher ([&]
        {
            for (auto& w : writers)
                w.join();

            audio.join();
            writersDone = true;
        });

        go = true;

        while (! writersDone)
            read();

        finisher.join();
        read();

        EXPECT_EQ (faults, 0u);

        for (uint32_t w = 0; w < numWaitingWriters; ++w)
            EXPECT_EQ (nextSequence[w], recordsPerWriter) << "writer " << w;

        EXPECT_EQ (nextSequence[audioWriter], audioAccepted.load());
        EXPECT_TRUE (fifo.isEmpty());
    }
}
