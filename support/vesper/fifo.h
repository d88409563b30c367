#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

/*
    A FIFO of variable-size records in one pre-allocated ring of bytes, for any number of
    writer threads and one reader thread.

    Layout: each record is a little-endian u32 size followed by that many data bytes (a
    record has at least one byte), packed without alignment. A record never straddles the
    end of the ring: one that does not fit before the end goes to the start, and a size of 0
    written where it would have begun marks the jump. When fewer than four bytes remain
    before the end no marker is written (there is no room for one), and the reader jumps to
    the start by itself whenever fewer than four bytes remain.

    Positions: the write position is changed only by writers, under the writer lock (one
    atomic byte, spun on); the read position only by the reader. Both are atomic, so the
    reader needs no lock. Equal positions mean empty; a record is written only if the write
    position then still differs from the read position, so a full ring is never mistaken
    for an empty one.

    Writers:
      - push() spins on the writer lock, then writes or refuses (when there is no room);
      - tryPush() is for the audio thread: one attempt at the lock, and a busy lock or a full
        ring drops the record;
      - pushWithRetry() lets a poster prepare its record under the lock (posters that share a
        scratch buffer need this) and try again every millisecond while the ring is full,
        releasing the lock and sleeping between attempts, never while holding it.

    The reader takes the write position once and reads every record up to it; each record's
    size is checked against the bytes that remain before the write position or the ring's
    end, and a record that claims more ends the read there: everything up to the write
    position is then dropped, and nothing is read out of bounds.

    reset() takes the writer lock; it must not run while the reader is reading.
*/
namespace vesper::fifo
{

/// What one attempt of a pushWithRetry poster came to.
enum class Attempt
{
    written,    ///< the record is in the ring
    full,       ///< no room yet: try again after a pause
    failed      ///< the record cannot be made: give up at once
};

/// A multi-writer, single-reader FIFO of variable-size records.
class VariableSizeFIFO
{
public:
    /// Bytes before each record's data.
    static constexpr uint32_t headerSize = 4;
    /// The largest capacity that reset accepts.
    static constexpr uint32_t maximumCapacity = 1u << 30;

    /// Makes a FIFO without a buffer, which refuses every record until reset gives it one.
    VariableSizeFIFO() = default;
    /// Makes a FIFO with a buffer of the given number of bytes.
    explicit VariableSizeFIFO (uint32_t capacityInBytes)      { reset (capacityInBytes); }

    VariableSizeFIFO (const VariableSizeFIFO&) = delete;
    VariableSizeFIFO& operator= (const VariableSizeFIFO&) = delete;

    /// Gives the FIFO an empty buffer of the given size (reusing the old one when the size is
    /// unchanged); allocates, so not on the audio thread. Throws std::length_error above maximumCapacity.
    void reset (uint32_t newCapacity);
    /// Empties the FIFO: both positions back to 0, under the writer lock.
    void reset() noexcept;

    /// Returns the size of the buffer in bytes.
    uint32_t getCapacity() const noexcept       { return capacity; }
    /// True when the reader has caught up with the writers.
    bool isEmpty() const noexcept               { return readPosition.load (std::memory_order_acquire) == writePosition.load (std::memory_order_acquire); }

    //==============================================================================
    /// Appends a record, waiting for the writer lock; false when it does not fit.
    bool push (const void* data, uint32_t size) noexcept;
    /// Appends a record built in place by write (uint8_t* destination), waiting for the lock.
    template <typename Write> bool push (uint32_t size, Write&& write);
    /// Audio thread: appends a record with one try at the lock; false when busy or full.
    bool tryPush (const void* data, uint32_t size) noexcept;
    /// Audio thread: appends a record built in place, with one try at the lock.
    template <typename Write> bool tryPush (uint32_t size, Write&& write);
    /// Appends a record, trying again every millisecond while the FIFO is full until more than
    /// timeoutMilliseconds have passed since the first attempt (0: one attempt).
    bool push (const void* data, uint32_t size, uint32_t timeoutMilliseconds);

    /// Calls attempt() with the writer lock held; while it returns Attempt::full the lock is
    /// released, the caller sleeps for a millisecond and tries again, until more than
    /// timeoutMilliseconds have passed since the first attempt. True once it returns written.
    template <typename AttemptFunction> bool pushWithRetry (uint32_t timeoutMilliseconds, AttemptFunction&& attempt);

    /// Takes the writer lock, spinning while another writer holds it.
    void lockWriter() noexcept;
    /// Takes the writer lock if it is free; true when taken.
    bool tryLockWriter() noexcept;
    /// Releases the writer lock.
    void unlockWriter() noexcept;
    /// Appends a record while the caller holds the writer lock; false when it does not fit.
    bool pushWhileLocked (const void* data, uint32_t size) noexcept;
    /// Appends a record built in place while the caller holds the writer lock.
    template <typename Write> bool pushWhileLocked (uint32_t size, Write&& write);

    //==============================================================================
    /// Reader: hands every record written so far to handler (const uint8_t* data, uint32_t size)
    /// in order, then frees their space; returns the number of records read.
    template <typename Handler> uint32_t popAllAvailable (Handler&& handler);

    /// The reading rules on their own: reads the records of a ring from position up to
    /// endPosition, advancing position past each one handed to handler; a record that does not
    /// fit in what remains sets position to endPosition and ends the read. Returns the number read.
    template <typename Handler>
    static uint32_t readRecords (const uint8_t* ring, uint32_t ringSize, uint32_t& position,
                                 uint32_t endPosition, Handler&& handler);

private:
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t capacity = 0;
    std::atomic<uint32_t> readPosition { 0 }, writePosition { 0 };
    std::atomic<bool> writerLocked { false };

    // Finds room for a record of size data bytes (writing a wrap marker when it goes to the
    // start) and returns where its data begin, or nullptr when it does not fit.
    uint8_t* reserve (uint32_t size) noexcept;
    void commit (uint8_t* data, uint32_t size) noexcept;

    static uint32_t readSize (const uint8_t* p) noexcept        { uint32_t s; std::memcpy (&s, p, 4); return s; }
    static void writeSize (uint8_t* p, uint32_t s) noexcept     { std::memcpy (p, &s, 4); }
};

//==============================================================================
template <typename Write>
bool VariableSizeFIFO::pushWhileLocked (uint32_t size, Write&& write)
{
    auto* destination = reserve (size);

    if (destination == nullptr)
        return false;

    write (destination);
    commit (destination, size);
    return true;
}

template <typename Write>
bool VariableSizeFIFO::push (uint32_t size, Write&& write)
{
    lockWriter();
    struct Unlock { VariableSizeFIFO& f; ~Unlock() { f.unlockWriter(); } } unlock { *this };
    return pushWhileLocked (size, std::forward<Write> (write));
}

template <typename Write>
bool VariableSizeFIFO::tryPush (uint32_t size, Write&& write)
{
    if (! tryLockWriter())
        return false;

    struct Unlock { VariableSizeFIFO& f; ~Unlock() { f.unlockWriter(); } } unlock { *this };
    return pushWhileLocked (size, std::forward<Write> (write));
}

template <typename AttemptFunction>
bool VariableSizeFIFO::pushWithRetry (uint32_t timeoutMilliseconds, AttemptFunction&& attempt)
{
    const auto start = std::chrono::steady_clock::now();

    for (;;)
    {
        Attempt result;

        {
            lockWriter();
            struct Unlock { VariableSizeFIFO& f; ~Unlock() { f.unlockWriter(); } } unlock { *this };
            result = attempt();
        }

        if (result != Attempt::full)
            return result == Attempt::written;

        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds (timeoutMilliseconds))
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

template <typename Handler>
uint32_t VariableSizeFIFO::readRecords (const uint8_t* ring, uint32_t ringSize, uint32_t& position,
                                        uint32_t endPosition, Handler&& handler)
{
    uint32_t numRead = 0;

    while (position != endPosition)
    {
        if (position >= ringSize || endPosition >= ringSize)
        {
            position = endPosition;
            break;
        }

        // Too close to the end for a size field: the writer went on at the start.
        if (ringSize - position < headerSize)
        {
            if (position < endPosition)
            {
                position = endPosition;
                break;
            }

            position = 0;
            continue;
        }

        const auto size = readSize (ring + position);

        if (size == 0)
        {
            // A wrap marker is only ever written ahead of the records at the start.
            if (position < endPosition)
            {
                position = endPosition;
                break;
            }

            position = 0;
            continue;
        }

        const uint64_t end = uint64_t (position) + headerSize + size;
        const uint64_t limit = position < endPosition ? endPosition : ringSize;

        if (end > limit)
        {
            position = endPosition;
            break;
        }

        position = end == ringSize ? 0 : static_cast<uint32_t> (end);
        ++numRead;
        handler (ring + (end - size), size);
    }

    return numRead;
}

template <typename Handler>
uint32_t VariableSizeFIFO::popAllAvailable (Handler&& handler)
{
    auto position = readPosition.load (std::memory_order_relaxed);
    const auto end = writePosition.load (std::memory_order_acquire);

    // The read position is published even when the handler throws: the records handed out
    // so far, the throwing one included, are consumed.
    struct Store
    {
        std::atomic<uint32_t>& target;
        uint32_t& value;
        ~Store() { target.store (value, std::memory_order_release); }
    } store { readPosition, position };

    return readRecords (buffer.get(), capacity, position, end, std::forward<Handler> (handler));
}

} // namespace vesper::fifo
