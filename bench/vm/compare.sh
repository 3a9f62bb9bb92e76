#!/usr/bin/env bash
# Runs each Wren benchmark program and its Lua equivalent, checks that both
# print the same, and prints the times, the time ratio Wren / Lua and the
# peak memory (maximum resident set size from /usr/bin/time -v, package
# `time`) of each with its ratio. Method calls are also compared against
# LuaJIT with its compiler off (luajit -joff, package `luajit`) when present.
# A program NAME_x10 does ten times the work of NAME: for each such pair the
# growth of the time, (NAME_x10 - start) / (NAME - start) with `start` the time
# of an empty program, is printed for Wren and for Lua; linear work gives
# about 10.
# Usage: bench/vm/compare.sh [path to vexa-wren]   (needs lua5.4)
# PROGRAMS=GLOB limits the run to the programs whose names match (string_*).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runner=${1:-"$here/../../build-release/vexa-wren"}
lua=${LUA:-lua5.4}
luajit=${LUAJIT:-luajit}
timer=/usr/bin/time
if [ ! -x "$runner" ]; then echo "no runner at $runner (build the vexa-wren target)"; exit 1; fi
if ! command -v "$lua" >/dev/null; then echo "no $lua (apt-get install lua5.4)"; exit 1; fi
if [ ! -x "$timer" ]; then echo "no $timer (apt-get install time)"; exit 1; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Best of three runs: sets best_ms to the fastest wall time in milliseconds
# and best_kb to the smallest peak resident set in kilobytes.
best_of_3() {
  best_ms=""
  best_kb=""
  for _ in 1 2 3; do
    local start end ms kb
    start=$(date +%s%N)
    "$timer" -v -o "$scratch/time.txt" "$@" > /dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$scratch/time.txt")
    if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

printf "%-16s %-10s %9s %9s %7s %10s %10s %7s\n" program peer wren_ms peer_ms ratio wren_kb peer_kb mem
status=0
# Wall times in milliseconds by program name, for the growth lines.
declare -A wren_ms lua_ms
compare() {
  local name=$1 peer=$2 wren=$3 peerfile=$4
  shift 4
  best_of_3 "$runner" "$wren"
  local w=$best_ms wkb=$best_kb
  best_of_3 "$@" "$peerfile"
  if [ "$peer" = lua5.4 ]; then
    wren_ms[$name]=$w
    lua_ms[$name]=$best_ms
  fi
  printf "%-16s %-10s %9s %9s %7s %10s %10s %7s\n" "$name" "$peer" "$w" "$best_ms" "$(ratio "$w" "$best_ms")" \
    "$wkb" "$best_kb" "$(ratio "$wkb" "$best_kb")"
}

for wren in "$here"/${PROGRAMS:-*}.wren; do
  name=$(basename "$wren" .wren)
  luafile="$here/$name.lua"
  [ -f "$luafile" ] || continue
  if [ "$("$runner" "$wren")" != "$("$lua" "$luafile")" ]; then
    echo "$name: outputs differ"; status=1; continue
  fi
  compare "$name" lua5.4 "$wren" "$luafile" "$lua"
  if [ "$name" = method_call ] && command -v "$luajit" >/dev/null; then
    compare "$name" luajit-joff "$wren" "$luafile" "$luajit" -joff
  fi
done

# Start-up of each runner: an empty program.
: > "$scratch/empty.wren"
: > "$scratch/empty.lua"
best_of_3 "$runner" "$scratch/empty.wren"
wren_start=$best_ms
best_of_3 "$lua" "$scratch/empty.lua"
lua_start=$best_ms
growth() { awk -v big="$1" -v small="$2" -v start="$3" 'BEGIN { d = small - start; printf "%.2f", (d > 0 ? (big - start) / d : 0) }'; }
printf "\n%-16s %12s %12s   (time of ten times the work / time of the work, start-up %s ms and %s ms taken off)\n" \
  program wren_growth lua_growth "$wren_start" "$lua_start"
for big in "$here"/*_x10.wren; do
  [ -e "$big" ] || continue
  name=$(basename "$big" _x10.wren)
  [ -n "${wren_ms[$name]:-}" ] && [ -n "${wren_ms[${name}_x10]:-}" ] || continue
  printf "%-16s %12s %12s\n" "$name" "$(growth "${wren_ms[${name}_x10]}" "${wren_ms[$name]}" "$wren_start")" \
    "$(growth "${lua_ms[${name}_x10]}" "${lua_ms[$name]}" "$lua_start")"
done
exit $status
