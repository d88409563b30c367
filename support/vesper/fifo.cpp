/*
 * Implements the non-template part of the variable-size FIFO: resizing and emptying, the writer
 * spin lock, and the reserve and commit pair that every push goes through. A writer takes the
 * lock, reserve finds room and stamps the size header, the data are copied in, and commit
 * publishes the new write position with release ordering so the reader sees the bytes before the
 * position. reserve and commit expect the writer lock to be held.
 */
#include "fifo.h"
#include <stdexcept>
#include <utility>

namespace vesper::fifo
{

void VariableSizeFIFO::reset (uint32_t newCapacity)
{
    if (newCapacity > maximumCapacity)
        throw std::length_error ("FIFO capacity too large");

    // Allocated and freed outside the lock, so that a waiting writer spins only for the swap.
    std::unique_ptr<uint8_t[]> newBuffer;

    if (newCapacity != capacity)
        newBuffer = std::make_unique<uint8_t[]> (newCapacity);

    lockWriter();

    // The old buffer moves into newBuffer and is freed when it leaves scope, after the unlock.
    if (newCapacity != capacity)
    {
        std::swap (buffer, newBuffer);
        capacity = newCapacity;
    }

    readPosition.store (0, std::memory_order_release);
    writePosition.store (0, std::memory_order_release);
    unlockWriter();
}

void VariableSizeFIFO::reset() noexcept
{
    lockWriter();
    readPosition.store (0, std::memory_order_release);
    writePosition.store (0, std::memory_order_release);
    unlockWriter();
}

void VariableSizeFIFO::lockWriter() noexcept
{
    for (uint32_t spins = 0;; ++spins)
    {
        // Test and test-and-set: after a failed exchange it waits with relaxed loads, so waiting
        // writers do not keep writing the flag, and once 64 spins have passed each further spin
        // yields.
        if (! writerLocked.exchange (true, std::memory_order_acquire))
            return;

        // Give a descheduled holder a chance on a busy machine.
        if (spins >= 64)
            std::this_thread::yield();

        while (writerLocked.load (std::memory_order_relaxed))
        {
            if (++spins >= 64)
                std::this_thread::yield();
        }
    }
}

bool VariableSizeFIFO::tryLockWriter() noexcept
{
    // The relaxed load comes first, so a busy lock costs no exchange.
    return ! writerLocked.load (std::memory_order_relaxed)
             && ! writerLocked.exchange (true, std::memory_order_acquire);
}

void VariableSizeFIFO::unlockWriter() noexcept
{
    writerLocked.store (false, std::memory_order_release);
}

uint8_t* VariableSizeFIFO::reserve (uint32_t size) noexcept
{
    // A size of 0 is the wrap marker and cannot be a record, and a record must be smaller than the
    // ring.
    if (size == 0 || capacity == 0 || size >= capacity)
        return nullptr;

    const uint64_t total = uint64_t (headerSize) + size;
    const uint64_t write = writePosition.load (std::memory_order_relaxed);
    // Acquire: the reader has finished with the bytes it released before we reuse them.
    const uint64_t read = readPosition.load (std::memory_order_acquire);
    uint64_t start = write;

    if (write >= read)
    {
        if (write + total == capacity)
        {
            // Ends exactly at the buffer end: the write position becomes 0, which must not
            // then equal the read position.
            if (read == 0)
                return nullptr;
        }
        else if (write + total > capacity)
        {
            // Example: capacity 64, write 50, read 20, size 12 gives total 16, which passes the
            // end; 16 < 20, so a 0 marker goes at 50 and the record fills bytes 0 to 16. A total
            // equal to read is refused, because the positions would then be equal.
            if (total >= read)
                return nullptr;

            if (capacity - write >= headerSize)
                writeSize (buffer.get() + write, 0);

            start = 0;
        }
    }
    else if (write + total >= read)
    {
        // When the write position is behind the read position, the record must end strictly before
        // the read position.
        return nullptr;
    }

    auto* record = buffer.get() + start;
    writeSize (record, size);
    return record + headerSize;
}

void VariableSizeFIFO::commit (uint8_t* data, uint32_t size) noexcept
{
    const auto end = static_cast<uint64_t> (data - buffer.get()) + size;
    // A record that ends exactly at the end of the ring sets the position to 0, as the reader
    // does, so both positions stay below capacity.
    writePosition.store (end == capacity ? 0u : static_cast<uint32_t> (end), std::memory_order_release);
}

bool VariableSizeFIFO::pushWhileLocked (const void* data, uint32_t size) noexcept
{
    return pushWhileLocked (size, [&] (uint8_t* destination) { std::memcpy (destination, data, size); });
}

bool VariableSizeFIFO::push (const void* data, uint32_t size) noexcept
{
    lockWriter();
    const auto written = pushWhileLocked (data, size);
    unlockWriter();
    return written;
}

bool VariableSizeFIFO::tryPush (const void* data, uint32_t size) noexcept
{
    if (! tryLockWriter())
        return false;

    const auto written = pushWhileLocked (data, size);
    unlockWriter();
    return written;
}

bool VariableSizeFIFO::push (const void* data, uint32_t size, uint32_t timeoutMilliseconds)
{
    return pushWithRetry (timeoutMilliseconds, [&]
    {
        return pushWhileLocked (data, size) ? Attempt::written : Attempt::full;
    });
}

} // namespace vesper::fifo
