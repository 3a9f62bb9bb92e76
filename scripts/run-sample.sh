#!/usr/bin/env bash
# Installs what is needed, builds vexa and the packing tool, packs the sample
# game under examples/ and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE=OFF
cmake --build build -j "$(nproc)" --target vexa vexa-pack
game=build/game
# The folder is refreshed, not emptied: a settings.vx placed there stays.
mkdir -p "$game"
build/vexa-pack examples/sample "$game"
cp build/vexa "$game/vexa"
cd "$game"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then
  # No display: render offscreen (Mesa in software) and quit after a few
  # seconds; SDL turns the interrupt into an ordinary quit.
  echo "no display found: using SDL's offscreen driver, for at most 5 seconds"
  export SDL_VIDEODRIVER=offscreen
  exec timeout --preserve-status -s INT 5 ./vexa "$@"
fi
exec ./vexa "$@"
