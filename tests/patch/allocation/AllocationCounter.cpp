#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
    std::atomic<long> allocationCount { 0 };

    void* countedAllocation (std::size_t size)
    {
        ++allocationCount;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* countedAlignedAllocation (std::size_t size, std::align_val_t alignment)
    {
        ++allocationCount;
        const auto a = static_cast<std::size_t> (alignment);

        if (auto* p = std::aligned_alloc (a, (size + a - 1) / a * a))
            return p;

        throw std::bad_alloc();
    }
}

long allocation::getCount() noexcept
{
    return allocationCount.load();
}

void* operator new (std::size_t size)                                    { return countedAllocation (size); }
void* operator new[] (std::size_t size)                                  { return countedAllocation (size); }
void* operator new (std::size_t size, std::align_val_t a)                { return countedAlignedAllocation (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a)              { return countedAlignedAllocation (size, a); }
void operator delete (void* p) noexcept                                  { std::free (p); }
void operator delete[] (void* p) noexcept                                { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                     { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept                { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept              { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept   { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
