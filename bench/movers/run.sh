#!/usr/bin/env bash
# Movers benchmark: packs the movers game (bench/movers/) with a release
# tree's vexa-pack and runs it RUNS times (5 by default) on the null device,
# printing each whole run's processor seconds (user + system). The game moves
# 10,000 entities with Transform.set_pos and Transform.set_angle2D for 600
# frames: the script bindings' checked transform setters in a game's frame.
# Compare two trees by running this for each, alternately.
#   bash bench/movers/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build-rel}" && pwd)"
runs="${2:-5}"
game="$(mktemp -d)"
trap 'rm -rf "$game"' EXIT
"$build/vexa-pack" "$root/bench/movers" "$game" > "$game/pack.log" 2>&1 || { cat "$game/pack.log"; exit 1; }
cp "$build/vexa" "$game/vexa"
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
for _ in $(seq "$runs"); do
  ( cd "$game" && TIMEFORMAT='%U %S' && { time ./vexa > /dev/null 2>&1; } 2>&1 ) | awk '{ printf "movers %.3f s\n", $1 + $2 }'
done
