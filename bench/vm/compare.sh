#!/usr/bin/env bash
# Runs each Wren benchmark program and its Lua equivalent, checks that both
# print the same, and prints the times and the ratio Wren / Lua.
# Usage: bench/vm/compare.sh [path to vexa-wren]   (needs lua5.4)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
runner=${1:-"$here/../../build-release/vexa-wren"}
lua=${LUA:-lua5.4}
if [ ! -x "$runner" ]; then echo "no runner at $runner (build the vexa-wren target)"; exit 1; fi
if ! command -v "$lua" >/dev/null; then echo "no $lua (apt-get install lua5.4)"; exit 1; fi

best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

printf "%-16s %10s %10s %8s\n" program wren_ms lua_ms ratio
status=0
for wren in "$here"/*.wren; do
  name=$(basename "$wren" .wren)
  luafile="$here/$name.lua"
  [ -f "$luafile" ] || continue
  if [ "$("$runner" "$wren")" != "$("$lua" "$luafile")" ]; then
    echo "$name: outputs differ"; status=1; continue
  fi
  w=$(best_of_3 "$runner" "$wren")
  l=$(best_of_3 "$lua" "$luafile")
  ratio=$(awk -v w="$w" -v l="$l" 'BEGIN { printf "%.2f", (l > 0 ? w / l : 0) }')
  printf "%-16s %10s %10s %8s\n" "$name" "$w" "$l" "$ratio"
done
exit $status
