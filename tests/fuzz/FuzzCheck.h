#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken promise found while fuzzing: say which, and abort so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                   \
    do                                                                                           \
    {                                                                                            \
        if (! (condition))                                                                       \
        {                                                                                        \
            std::fprintf (stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                        \
        }                                                                                        \
    } while (false)
