#!/usr/bin/env bash
# A by-hand check of the built bundle in Ardour 7 (Debian's `ardour` package), headless:
# scans the bundle, builds a session with a real recording on a stereo track, inserts
# TWL-II, exports a reverb and a delay program, saves, reloads and compares. Not part of CI.
#
#   tools/ardour/run-check.sh [build-dir]       (default: build/rel)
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

# Exports as 32-bit float WAV without dither or normalising (Ardour's own "WAV" preset
# writes 16-bit dithered files, which hides small differences).
mkdir -p "$XDG_CONFIG_HOME/ardour7/export"
cat > "$XDG_CONFIG_HOME/ardour7/export/float.preset" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="5d0c7f4e-7b1a-4c55-9a43-3d2f1f0b7e21" name="WAV float">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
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
       -filter_complex "[0:a][1:a][2:a][3:a]concat=n=4:v=0:a=1,aresample=48000,asplit[s][t];[t]channelsplit=channel_layout=stereo[l][r]" \
       -map "[s]" -c:a pcm_f32le "$work/audio/recording.wav" \
       -map "[l]" -c:a pcm_f32le "$work/audio/recording-L.wav" \
       -map "[r]" -c:a pcm_f32le "$work/audio/recording-R.wav"
frames="$(ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 "$work/audio/recording-L.wav")"
echo "Recording: $frames frames at 48000 Hz"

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

echo "--- Ardour session: new, create, reload"
: > "$log"
run_step new "$work"
run_step create "$work" "$work/audio/recording-L.wav" "$work/audio/recording-R.wav" "$frames" \
    "$program_name" "$mix_name" "$reverb_value" "$delay_value" "$saved_mix"
run_step reload "$work" "$frames"
grep '^CHECK ' "$log" | sed 's/^CHECK //' || true
echo "--- Other Ardour output (warnings, errors)"
grep -v '^CHECK ' "$log" | sort | uniq -c | sort -rn | head -40 || true

echo "--- Levels"
shopt -s nullglob
python3 "$repo/tools/ardour/levels.py" "$work/audio/recording.wav" "$work"/export/*.wav
