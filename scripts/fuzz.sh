#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang in build/fuzz, with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for VESPER_FUZZ_SECONDS (default 60) from its
# committed seed corpus under the CTest label "fuzz". A crash, a sanitizer report or a broken
# round trip fails the run; the input that did it is left in build/fuzz/tests/fuzz.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="$repo/build/fuzz"
seconds="${VESPER_FUZZ_SECONDS:-60}"
jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$repo" -B "$dir" -G Ninja \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS="$sanitizers" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -UNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -UNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DVESPER_BUILD_PLUGIN=OFF -DVESPER_BUILD_BENCH=OFF \
      -DVESPER_BUILD_FUZZERS=ON -DVESPER_FUZZ_SECONDS="$seconds"

# Only the fuzz targets and what they link: the rest of the tree is built and tested elsewhere.
ninja -C "$dir" -j"$jobs" fuzzers

ASAN_OPTIONS="abort_on_error=1:detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$dir" -L '^fuzz$' --output-on-failure --no-tests=error -j"$jobs"
