#!/usr/bin/env bash
# Checks what the editor's processes cost while audio plays, as a host would see it: the test
# host opens the built plug-in's window (under Xvfb when there is no display), lets the panel
# settle, then measures the processor time of the web-view helper and the browser processes it
# started (through /proc) over ten seconds without audio and ten seconds with a tone playing.
# Exits non-zero when the time with the tone is above the budget (percent of one core).
#
#   scripts/check-editor-cpu.sh [build folder (default build/test)] [budget (default 2)]
#
# A check to run by hand rather than a test of the suite: processor time measured on a shared
# or loaded machine swings by a factor of two with what else runs there, and the suite checks
# speed with benchmarks, not timed tests. The suite checks the causes instead: the page draws
# nothing for level messages that change no lamp (editor/gui/tests/panel.test.mjs), and the
# editor hands the page the level reports it follows a few times a second rather than ten
# (tests/editor/PatchWebViewTests.cpp).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/test}"
budget="${2:-2}"

if [[ -z "${DISPLAY:-}" && -z "${VESPER_CHECK_NO_XVFB:-}" ]]; then
    export VESPER_CHECK_NO_XVFB=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$0" "$build" "$budget"
fi

host="$build/bin/vst3host"
bundle="$(cat "$build/plugin-bundle-path.txt" 2>/dev/null || true)"

if [[ ! -x "$host" || -z "$bundle" || ! -d "$bundle" ]]; then
    echo "check-editor-cpu.sh: no test host or bundle in $build; build it first (scripts/test.sh configures build/test)" >&2
    exit 2
fi

config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT

output="$(XDG_CONFIG_HOME="$config" "$host" editor "$bundle" --seconds 0 \
            --do page:90 --do wait:15000 --do cpu:10 --do audio:tone --do wait:2000 --do cpu:10)"

echo "$output" | grep -E '^(cpu |editor: (page|no page|helper cpu))'

readings=($(echo "$output" | sed -n 's/^editor: helper cpu \([0-9.]*\) % .*/\1/p'))

if (( ${#readings[@]} != 2 )); then
    echo "check-editor-cpu.sh: the test host did not report both measurements" >&2
    exit 2
fi

echo "without audio: ${readings[0]} %, with a tone playing: ${readings[1]} % of a core (budget $budget %)"

if awk -v used="${readings[1]}" -v limit="$budget" 'BEGIN { exit ! (used > limit) }'; then
    echo "check-editor-cpu.sh: over the budget" >&2
    exit 1
fi
