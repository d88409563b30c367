/*
 * Replaces every form of global operator new and delete, so that each allocation through new
 * raises both a program-wide atomic count and a count for the calling thread. The memory itself
 * comes from malloc or aligned_alloc, and each delete form returns it with free. The two getters
 * declared in AllocationCounter.h read these counts, so a test can take a count before and after a
 * stretch of code and subtract. These are non-inline definitions of the replaceable operators and
 * the getters, so a second source file that includes this header would give duplicate definitions.
 */
#pragma once

// Include from exactly one source file of a test program: replaces the global allocation
// operators with counting ones.

#include "common/AllocationCounter.h"
#include <atomic>
#include <cstdlib>
#include <new>

namespace vesper::test
{
    namespace
    {
        std::atomic<int64_t> allocationCount { 0 };
        thread_local int64_t allocationCountOfThisThread = 0;

        void* countedAllocation (std::size_t size)
        {
            ++allocationCount;
            ++allocationCountOfThisThread;

            // A zero-byte request asks malloc for one byte, so a null result always means failure
            // and becomes bad_alloc, as operator new requires.
            if (auto* p = std::malloc (size == 0 ? 1 : size))
                return p;

            throw std::bad_alloc();
        }

        void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
        {
            ++allocationCount;
            ++allocationCountOfThisThread;
            const auto a = static_cast<std::size_t> (alignment);

            // The size is rounded up to a multiple of the alignment, which aligned_alloc expects:
            // 10 bytes at alignment 16 gives (10 + 15) / 16 * 16 = 16.
            if (auto* p = std::aligned_alloc (a, (size + a - 1) / a * a))
                return p;

            throw std::bad_alloc();
        }
    }

    int64_t getAllocationCount() noexcept               { return allocationCount.load(); }
    int64_t getAllocationCountOfThisThread() noexcept   { return allocationCountOfThisThread; }
}

void* operator new (std::size_t size)                                    { return vesper::test::countedAllocation (size); }
void* operator new[] (std::size_t size)                                  { return vesper::test::countedAllocation (size); }
void* operator new (std::size_t size, std::align_val_t a)                { return vesper::test::countedAlignedAllocation (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)              { return vesper::test::countedAlignedAllocation (size, a); }
// Memory from both malloc and aligned_alloc goes back through free, so every delete form, sized or
// aligned, ignores its extra arguments.
void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept              { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
