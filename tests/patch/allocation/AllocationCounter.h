#pragma once

// Every allocation of a program that links AllocationCounter.cpp goes through counting
// replacements of the global operator new, so a test can count what a stretch of code allocates.

namespace allocation
{
    /// Returns the number of allocations made so far by the whole program.
    long getCount() noexcept;
}
