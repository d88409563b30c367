#pragma once

#include <cstdint>

// Counts every allocation that goes through operator new in a test program. The counting
// operators themselves are in AllocationCounterDefinitions.h, which exactly one source file
// of each test program includes.
namespace vesper::test
{
    /// Returns the number of operator new calls made so far by any thread of this program.
    int64_t getAllocationCount() noexcept;
    /// Returns the number of operator new calls made so far by the calling thread.
    int64_t getAllocationCountOfThisThread() noexcept;
}
