#!/usr/bin/env bash
# Installs what the engine needs, builds vexa and the packing tool into build/
# (optimised, no sanitizers), packs the sample game under examples/ and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE=OFF \
  -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF > /dev/null
cmake --build build -j "$(nproc)" --target vexa vexa-pack
game=build/game
# The folder is refreshed, not emptied: a settings.vx placed there stays.
mkdir -p "$game"
build/vexa-pack examples/sample "$game"
cp build/vexa "$game/vexa"
cd "$game"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then
  # No display: a window, when the game opens one, is rendered offscreen
  # (Mesa, in software); the engine's log names the video driver it uses.
  export SDL_VIDEODRIVER=offscreen
fi
if [ -z "${SDL_AUDIODRIVER:-}" ] && [ ! -d /dev/snd ]; then
  # No sound card: the game's audio is mixed and dropped.
  export SDL_AUDIODRIVER=dummy
fi
exec ./vexa "$@"
