#!/usr/bin/env bash
# Builds the plug-in (Release), installs the bundle into the user's VST3 folder and runs a
# real recording through the installed bundle with the project's console VST3 host.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/release"

"$repo/scripts/setup.sh"

cmake -S "$repo" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF \
      -DVESPER_BUILD_TESTS=OFF \
      -DVESPER_BUILD_BENCH=OFF

ninja -C "$build" -j"$(nproc)" vesper_plugin_VST3 vesper_vst3host vesper_render

bundle="$(head -n 1 "$build/plugin-bundle-path.txt")"
destination="$HOME/.vst3"
installed="$destination/$(basename "$bundle")"

mkdir -p "$destination"
rm -rf "$installed"
cp -a "$bundle" "$destination/"
echo "Installed: $installed"

# A few seconds of real recordings (all 44.1 kHz), followed by silence for the effect's tail.
sounds=/usr/share/sounds/freedesktop/stereo
inputs=()

for name in complete bell phone-incoming-call message dialog-warning suspend-error trash-empty; do
    inputs+=("$sounds/$name.oga")
done

mkdir -p "$build/run"
output="$build/run/processed.wav"

"$build/bin/vst3host" info "$installed" | grep -E "^(name|vendor|version|category):"
"$build/bin/vst3host" process "$installed" "$output" "${inputs[@]}" --tail 2

# The emulated unit itself on the same recordings, one file per program: a reverb, a gated
# reverb, a reverse, a chorus and a regenerated delay, all wet.
for program in 2 35 40 63 97; do
    echo "--- program $program"
    "$build/bin/twl2render" "$build/run/program-$program.wav" "${inputs[@]}" \
        --program "$program" --mix 1 --input-level 0.8 --tail 2
done
