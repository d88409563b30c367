#!/usr/bin/env bash
# Builds everything (plug-in, test host, tests, benchmarks) with assertions on and runs the
# whole test suite through CTest, then the sanitizer configurations:
#   build/test   everything, optimised with assertions;
#   build/asan   AddressSanitizer and UndefinedBehaviorSanitizer: the tests labelled
#                support, patch, plugin-asan and editor-asan;
#   build/tsan   ThreadSanitizer, without the plug-in: the tests labelled support, patch, tsan.
# Exits non-zero when anything fails. VESPER_TEST_STAGES (default "main asan tsan fuzz")
# picks the stages to run.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Editor tests need an X display; give the whole run a virtual one when there is none.
if [[ -z "${DISPLAY:-}" && -z "${VESPER_TEST_NO_XVFB:-}" ]]; then
    "$repo/scripts/setup.sh"
    export VESPER_TEST_NO_XVFB=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" "$0" "$@"
fi

[[ -n "${VESPER_TEST_NO_XVFB:-}" ]] || "$repo/scripts/setup.sh"

stages="${VESPER_TEST_STAGES:-main asan tsan fuzz}"
jobs="$(nproc)"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

# Optimised so the tests run quickly, but with assert() kept alive: -UNDEBUG comes after the
# NDEBUG that CMake and JUCE define for non-debug builds.
configure()
{
    local dir="$1"; shift
    cmake -S "$repo" -B "$dir" -G Ninja \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g -UNDEBUG" \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -UNDEBUG" \
          -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF "$@"
    ninja -C "$dir" -j"$jobs"
}

failed=0

runStage()
{
    local name="$1"; shift
    echo "==== test stage: $name"
    if ! "$@"; then
        echo "==== test stage failed: $name"
        failed=1
    fi
}

mainStage()
{
    configure "$repo/build/test"
    ctest --test-dir "$repo/build/test" --output-on-failure
}

asanStage()
{
    configure "$repo/build/asan" -DVESPER_SANITIZE=address -DVESPER_BUILD_BENCH=OFF
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        ctest --test-dir "$repo/build/asan" --output-on-failure -L '^(support|patch|plugin-asan|editor-asan)$'
}

tsanStage()
{
    configure "$repo/build/tsan" -DVESPER_SANITIZE=thread -DVESPER_BUILD_BENCH=OFF -DVESPER_BUILD_PLUGIN=OFF
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        ctest --test-dir "$repo/build/tsan" --output-on-failure -L '^(support|patch|tsan)$'
}

fuzzStage()
{
    [[ -x "$repo/scripts/fuzz.sh" ]] || return 0
    "$repo/scripts/fuzz.sh"
}

for stage in $stages; do
    case "$stage" in
        main) runStage main mainStage ;;
        asan) runStage asan asanStage ;;
        tsan) runStage tsan tsanStage ;;
        fuzz) runStage fuzz fuzzStage ;;
        *) echo "test.sh: unknown stage $stage" >&2; exit 2 ;;
    esac
done

exit "$failed"
