/*
 * Hands out the count kept by the shared allocation-counting definitions, as a long.
 */
#include "AllocationCounter.h"
#include "common/AllocationCounterDefinitions.h"

long allocation::getCount() noexcept
{
    return static_cast<long> (vesper::test::getAllocationCount());
}
