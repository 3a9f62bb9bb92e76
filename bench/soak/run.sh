#!/usr/bin/env bash
# Soak benchmark: packs the soak game (bench/soak/) with a release tree's
# vexa-pack, runs it for SECONDS (90 by default) at 60 frames a second on
# OpenGL (SDL's offscreen driver without a display) and on the null device
# (which runs its frames unpaced), samples the process's resident memory once
# a second and prints, per device, the resident memory after the warm-up and
# at the end and the least-squares slope over the samples after the warm-up
# (WARMUP seconds, 60 by default). A game that holds its memory flat shows a
# slope near 0 KiB/s. The warm-up covers the script VM's first collection:
# until its garbage reaches engine.script.initial_heap_size (16 MiB of script
# objects by default) nothing is collected, and at 60 frames a second the
# soak game takes about 50 seconds to get there.
#   [DEVICES="opengl none"] bash bench/soak/run.sh [BUILD_DIR] [SECONDS] [WARMUP]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build-rel}" && pwd)"
seconds="${2:-90}"
warmup="${3:-60}"
game="$(mktemp -d)"
trap 'rm -rf "$game"' EXIT
"$build/vexa-pack" "$root/bench/soak" "$game" > "$game/pack.log" 2>&1 || { cat "$game/pack.log"; exit 1; }
cp "$build/vexa" "$game/vexa"
[ -n "${DISPLAY:-}" ] || export SDL_VIDEODRIVER=offscreen
[ -d /dev/snd ] || export SDL_AUDIODRIVER=dummy
for device in ${DEVICES:-opengl none}; do
  printf 'engine = { render = { device = "%s" } }\nsoak = { seconds = %s }\n' "$device" "$seconds" > "$game/settings.vx"
  (cd "$game" && exec ./vexa > "$game/$device.log" 2>&1) &
  pid=$!
  samples="$game/$device.rss"
  : > "$samples"
  t=0
  while kill -0 "$pid" 2> /dev/null; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)
    [ -n "$rss" ] && echo "$t $rss" >> "$samples"
    sleep 1
    t=$((t + 1))
  done
  wait "$pid" || { echo "soak on $device failed:"; tail -20 "$game/$device.log"; exit 1; }
  awk -v device="$device" -v warmup="$warmup" '
    $1 >= warmup { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2; if (n == 1) first = $2; last = $2 }
    END {
      if (n < 3) { printf "%-7s too few samples after the warm-up\n", device; exit 1 }
      slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
      printf "%-7s samples %3d  rss after warm-up %8.1f MiB  at the end %8.1f MiB  slope %+8.1f KiB/s\n",
             device, n, first / 1024, last / 1024, slope
    }' "$samples"
done
