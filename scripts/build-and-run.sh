#!/usr/bin/env bash
# Builds the plug-in (Release), installs the bundle into the user's VST3 folder and renders
# real recordings through the installed bundle with the project's console VST3 host, one WAV
# file per program: a reverb, a gated reverb, a reverse, a chorus and two delays. Prints where
# the files are and their peak and RMS levels in and out.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/release"

"$repo/scripts/setup.sh"

cmake -S "$repo" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
      -DVESPER_BUILD_TESTS=OFF \
      -DVESPER_BUILD_BENCH=OFF

ninja -C "$build" -j"$(nproc)" vesper_plugin_VST3 vesper_vst3host

bundle="$(head -n 1 "$build/plugin-bundle-path.txt")"
destination="$HOME/.vst3"
installed="$destination/$(basename "$bundle")"

mkdir -p "$destination"
rm -rf "$installed"
cp -a "$bundle" "$destination/"
echo "Installed: $installed"

host="$build/bin/vst3host"
"$host" info "$installed" | grep -E "^(name|vendor|version|category):"

# A few seconds of real recordings (all 44.1 kHz), followed by silence for the effect's tail.
sounds=/usr/share/sounds/freedesktop/stereo
inputs=()

for name in complete bell phone-incoming-call message dialog-warning suspend-error trash-empty; do
    inputs+=("$sounds/$name.oga")
done

run="$build/run"
mkdir -p "$run"
rm -f "$run"/program-*.wav

# Program number, dry/wet mix (normalised, 0 to 1) and what it is. The program parameter
# takes its number over 99 as its normalised value.
programs=(
    "26 0.5 reverb: Large Bright 2.4 Sec"
    "35 0.6 gated reverb: Fast Gate 150 Msec"
    "40 0.7 reverse: Reverse 400 Msec"
    "63 0.5 chorus: Medium Chorus 2"
    "88 0.4 delay: 375 Msec"
    "97 0.4 delay with feedback: Regenerated Delay 2 Sec"
)

summary=()

for entry in "${programs[@]}"; do
    read -r program mix description <<< "$entry"
    value="$(awk -v p="$program" 'BEGIN { printf "%.8f", p / 99 }')"
    output="$run/program-$program.wav"

    echo "--- program $program ($description), mix $mix"
    report="$("$host" process "$installed" "$output" "${inputs[@]}" --tail 3 \
                  --set "Program=$value" --set "Mix=$mix" --set "Input Level=0.8")"
    echo "$report" | grep -E "^(audio|in|out|wrote):"

    summary+=("$(printf '%-3s %-48s %s' "$program" "$description" "$(echo "$report" | grep -E '^out:' | sed 's/^out: *//')")")
done

echo
echo "Rendered through $installed into $run:"
for line in "${summary[@]}"; do
    echo "  $line"
done
