#!/usr/bin/env bash
# Builds with assertions on and runs the whole test suite through CTest, in stages, each in its
# own build folder:
#   main  build/test  everything (plug-in, test host, tests, benchmarks), optimised: every test;
#   asan  build/asan  AddressSanitizer and UndefinedBehaviorSanitizer: the tests labelled
#                     support, patch, plugin-asan and editor-asan;
#   tsan  build/tsan  ThreadSanitizer: the tests labelled support, patch, tsan and plugin-tsan;
#   fuzz  build/fuzz  the libFuzzer targets, about a minute each (scripts/fuzz.sh).
# A sanitizer stage builds only the programs its tests run, the target stage_asan or stage_tsan
# (see the top-level CMakeLists.txt). A stage fails when its configure, its build or one of its
# tests fails, or when it finds no test; the script then exits non-zero, after the other stages.
# VESPER_TEST_STAGES (default "main asan tsan fuzz") picks the stages to run.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Editor tests need an X display; give the whole run a virtual one when there is none. Without
# -noreset the server starts afresh each time its last client leaves, and the next program to
# connect waits for that (about 0.1 s): a test that creates instances one after another pays it
# for every instance, as the plug-in's message thread opens the display anew each time.
if [[ -z "${DISPLAY:-}" && -z "${VESPER_TEST_NO_XVFB:-}" ]]; then
    "$repo/scripts/setup.sh"
    export VESPER_TEST_NO_XVFB=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$0" "$@"
fi

[[ -n "${VESPER_TEST_NO_XVFB:-}" ]] || "$repo/scripts/setup.sh"

stages="${VESPER_TEST_STAGES:-main asan tsan fuzz}"
jobs="$(nproc)"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$jobs}"

asanLabels='^(support|patch|plugin-asan|editor-asan)$'
tsanLabels='^(support|patch|tsan|plugin-tsan)$'

# Optimised so the tests run quickly, but with assert() kept alive: -UNDEBUG comes after the
# NDEBUG that CMake and JUCE define for non-debug builds. Every stage builds our code at -O1 and
# the framework's module sources at -O0, with line tables only (-g1, which is what stack traces
# and the sanitizers' reports use): the tests' time goes to the web view and the host's
# processes rather than to compiled code, and so the framework's largest files build in under
# half the time that -O2 -g takes. Arithmetic is the same at any level (no contraction, no
# fast-math). Speed is measured with the benchmarks in a Release build, never here.
configure()
{
    local dir="$1" flags="$2"; shift 2
    cmake -S "$repo" -B "$dir" -G Ninja \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags -UNDEBUG" \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags -UNDEBUG" \
          -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF -DVESPER_JUCE_COMPILE_OPTIONS=-O0 "$@"
}

runTests()
{
    local dir="$1"; shift
    ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@"
}

# The names of the tests that CTest finds in a build folder under a label expression.
testNames()
{
    ctest --test-dir "$1" -N -L "$2" | sed -n 's/^ *Test *#[0-9]*: //p' | sort
}

# A test program that a sanitizer stage does not build registers no tests there, and its tests
# would be missing without a word. So every test that the main stage of this run found under the
# stage's labels must be there in the stage too.
checkStageHasMainTests()
{
    local stage="$1" dir="$2" labels="$3" missing
    [[ -n "${mainPassed:-}" ]] || return 0
    missing="$(comm -23 <(testNames "$repo/build/test" "$labels") <(testNames "$dir" "$labels"))"

    if [[ -n "$missing" ]]; then
        echo "test.sh: the $stage stage did not build the programs of these tests (add them to stage_$stage):" >&2
        head -n 20 <<< "$missing" >&2
        return 1
    fi
}

mainStage()
{
    configure "$repo/build/test" "-O1 -g1"
    ninja -C "$repo/build/test" -j"$jobs"
    runTests "$repo/build/test"
}

asanStage()
{
    configure "$repo/build/asan" "-O1 -g1" -DVESPER_SANITIZE=address -DVESPER_BUILD_BENCH=OFF
    ninja -C "$repo/build/asan" -j"$jobs" stage_asan
    checkStageHasMainTests asan "$repo/build/asan" "$asanLabels"
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        runTests "$repo/build/asan" -L "$asanLabels"
}

tsanStage()
{
    configure "$repo/build/tsan" "-O1 -g1" -DVESPER_SANITIZE=thread -DVESPER_BUILD_BENCH=OFF
    ninja -C "$repo/build/tsan" -j"$jobs" stage_tsan
    checkStageHasMainTests tsan "$repo/build/tsan" "$tsanLabels"
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        runTests "$repo/build/tsan" -L "$tsanLabels"
}

fuzzStage()
{
    "$repo/scripts/fuzz.sh"
}

failed=()
summary=()

# Each stage runs in a subshell with -e armed again: bash ignores -e inside a function called
# from an "if" or an "||", and a configure or a build that fails must end its stage there
# rather than fall through to CTest.
runStage()
{
    local name="$1"; shift
    local start="$SECONDS" status took
    echo "==== test stage: $name"

    set +e
    ( set -e; "$@" )
    status=$?
    set -e

    took="$(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"

    if (( status == 0 )); then
        echo "==== test stage passed: $name ($took)"
        summary+=("$name passed in $took")
        [[ "$name" != main ]] || mainPassed=1
    else
        echo "==== test stage failed: $name ($took)"
        summary+=("$name FAILED after $took")
        failed+=("$name")
    fi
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

printf '==== %s\n' "${summary[@]}"
(( ${#failed[@]} == 0 ))
