#!/usr/bin/env bash
# A by-hand check of the built bundle in Ardour 7 (Debian's `ardour` package), headless:
# scans the bundle, builds a session with a real recording on a stereo track, inserts
# TWL-II, bounces a reverb and a delay program, saves, reloads and compares, then plays the
# session in real time while changing parameters. Not part of CI.
#
#   tools/ardour/run-check.sh [build-dir]       (default: build/rel)
#
# TWL2_RATE and TWL2_BUFFER pick the session's sample rate and the engine's buffer size;
# TWL2_REVERB_PROGRAM and TWL2_DELAY_PROGRAM the two programs (0-99).
#
# Needs `apt-get install ardour` (it brings ffmpeg too). Ardour's settings and plug-in cache
# go to a temporary folder, never to the user's; the bundle is used where the build left it.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$repo/build/rel}" && pwd)"
bundle="$(head -n 1 "$build/plugin-bundle-path.txt")"
work="$(mktemp -d /tmp/twl2-ardour.XXXXXX)"
log="$work/ardour.log"

export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CONFIG_HOME/ardour7" "$XDG_CACHE_HOME" "$work/audio" "$work/export"

echo "Bundle: $bundle"
echo "Work folder: $work"

# Ardour looks for VST3 bundles in its own search path; point it at the build folder only.
cat > "$XDG_CONFIG_HOME/ardour7/config" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-vst3" value="$(dirname "$bundle")"/>
    <Option name="use-vst3" value="1"/>
  </Config>
</Ardour>
EOF

# Ardour scans VST3 bundles in a separate program and keeps the result in its cache;
# the session tool reads the cache only.
echo "--- VST3 scan"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f -v "$bundle" 2>&1 | tee "$work/scan.log"

# A few real recordings joined into one stereo take at the session rate, one file per
# channel as Ardour's import stores them.
sounds=/usr/share/sounds/freedesktop/stereo
ffmpeg -v error -y -i "$sounds/complete.oga" -i "$sounds/bell.oga" -i "$sounds/phone-incoming-call.oga" \
       -i "$sounds/trash-empty.oga" \
       -filter_complex "[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1,aresample=${TWL2_RATE:-48000},asplit[s][t];[t]channelsplit=channel_layout=stereo[l][r]" \
       -map "[s]" -c:a pcm_f32le "$work/audio/recording.wav" \
       -map "[l]" -c:a pcm_f32le "$work/audio/recording-L.wav" \
       -map "[r]" -c:a pcm_f32le "$work/audio/recording-R.wav"
frames="$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$work/audio/recording-L.wav")"
echo "Recording: $frames frames at ${TWL2_RATE:-48000} Hz, engine buffer ${TWL2_BUFFER:-1024} frames"

# Program and mix are found by name. Ardour sees every parameter as 0 to 1; program n of
# 0-99 is n / 99. 12 is a reverb and 97 a regenerated delay.
program_name="${TWL2_PROGRAM_PARAM:-Program}"
mix_name="${TWL2_MIX_PARAM:-Mix}"
reverb_value="$(python3 -c "print(${TWL2_REVERB_PROGRAM:-12} / 99)")"
delay_value="$(python3 -c "print(${TWL2_DELAY_PROGRAM:-97} / 99)")"
saved_mix="${TWL2_SAVED_MIX:-0.35}"

# Runs one step of the Lua script; its exit status goes into the log.
run_step ()
{
    local status=0
    ardour7-lua "$repo/tools/ardour/check-session.lua" "$@" >> "$log" 2>&1 || status=$?
    echo "CHECK process '$1' exited with status $status" >> "$log"
}

echo "--- Ardour session: new, create, reload, reload from the chunk, play"
: > "$log"
run_step new "$work"
run_step create "$work" "$work/audio/recording-L.wav" "$work/audio/recording-R.wav" "$frames" \
    "$program_name" "$mix_name" "$reverb_value" "$delay_value" "$saved_mix"
run_step reload "$work" "$frames"
run_step reload-chunk "$work" "$frames"
run_step play "$work" "$frames"
grep '^CHECK ' "$log" | sed 's/^CHECK //' || true

# Each bounce is a pair of mono files in the session; join them into one stereo WAV.
grep '^CHECK bounce ' "$log" | while read -r _ _ name _ _ files; do
    left="${files%%|*}"
    right="${files##*|}"
    ffmpeg -nostdin -v error -y -i "$left" -i "$right" -filter_complex "[0:a][1:a]join=inputs=2:channel_layout=stereo" \
           -c:a pcm_f32le "$work/export/$name.wav"
done
echo "--- Other Ardour output (warnings, errors)"
grep -v '^CHECK ' "$log" | sort | uniq -c | sort -rn | head -40 || true

echo "--- Levels"
shopt -s nullglob
python3 "$repo/tools/ardour/levels.py" "$work/audio/recording.wav" "$work"/export/*.wav

# The same settings through the emulated unit directly, fed with what the plug-in was fed:
# the dry bounce (the recording with Ardour's short region fades, then silence). Host values:
# input level 0.5 is the unit's 0.5, output level 0.5 its 1.0.
echo "--- Against the engine's own render and between bounces"
render="$build/bin/twl2render"
ex="$work/export"
if [ -x "$render" ]; then
    "$render" "$work/audio/engine-default.wav" "$ex/dry.wav" --program 2 --mix 0.25 --tail 0 > /dev/null
    "$render" "$work/audio/engine-reverb.wav" "$ex/dry.wav" \
        --program "${TWL2_REVERB_PROGRAM:-12}" --mix 1 --tail 0 > /dev/null
    "$render" "$work/audio/engine-saved.wav" "$ex/dry.wav" \
        --program "${TWL2_DELAY_PROGRAM:-97}" --mix "$saved_mix" --tail 0 > /dev/null
    python3 "$repo/tools/ardour/levels.py" --compare "$ex/default.wav" "$work/audio/engine-default.wav"
    python3 "$repo/tools/ardour/levels.py" --compare "$ex/reverb.wav" "$work/audio/engine-reverb.wav"
    python3 "$repo/tools/ardour/levels.py" --compare "$ex/saved.wav" "$work/audio/engine-saved.wav"
    "$render" "$work/audio/engine-bypass.wav" "$ex/dry.wav" --bypass --tail 0 > /dev/null
    "$render" "$work/audio/engine-mono-reverb.wav" "$ex/mono-dry.wav" \
        --program "${TWL2_REVERB_PROGRAM:-12}" --mix 1 --tail 0 > /dev/null
    python3 "$repo/tools/ardour/levels.py" --compare "$ex/mono-reverb.wav" "$work/audio/engine-mono-reverb.wav"
    python3 "$repo/tools/ardour/levels.py" --compare "$ex/bypass-plugin.wav" "$work/audio/engine-bypass.wav"
else
    echo "(no $render: engine comparison skipped)"
fi
python3 "$repo/tools/ardour/levels.py" --compare "$ex/dry.wav" "$work/audio/recording.wav"
python3 "$repo/tools/ardour/levels.py" --compare "$ex/bypass-plugin.wav" "$ex/dry.wav"
python3 "$repo/tools/ardour/levels.py" --compare "$ex/bypass-wrapper.wav" "$ex/dry.wav"
python3 "$repo/tools/ardour/levels.py" --compare "$ex/saved.wav" "$ex/reloaded.wav"
python3 "$repo/tools/ardour/levels.py" --compare "$ex/saved.wav" "$ex/reloaded-chunk.wav"
