#!/usr/bin/env bash
# Builds everything (plug-in, test host, tests, benchmarks) with assertions on and runs the
# whole test suite through CTest. Exits non-zero when anything fails.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/test"

"$repo/scripts/setup.sh"

# Optimised so the tests run quickly, but with assert() kept alive: -UNDEBUG comes after the
# NDEBUG that CMake and JUCE define for non-debug builds.
cmake -S "$repo" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -UNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -UNDEBUG" \
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF

ninja -C "$build" -j"$(nproc)"

ctest=(ctest --test-dir "$build" --output-on-failure)

# Editor tests need an X display; give them a virtual one when there is none.
if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "${ctest[@]}"
else
    exec "${ctest[@]}"
fi
