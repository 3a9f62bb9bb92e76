#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vexa needs.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing (clang with libFuzzer) and the JSON parser the text reader is benchmarked against
  clang libclang-rt-14-dev libjsoncpp-dev
  # the Lua interpreters the script VM's benchmark programs are compared with
  # (bench/vm), and /usr/bin/time for their peak memory
  lua5.4 luajit time
  # engine libraries
  libsdl2-dev libepoxy-dev libspdlog-dev libfmt-dev libuv1-dev libtbb-dev
  libzip-dev zlib1g-dev libstb-dev libglm-dev
  libcpp-httplib-dev libssl-dev libbrotli-dev
  libpcre2-dev
  # OpenGL without a display (Mesa llvmpipe behind SDL's offscreen driver)
  libgl1-mesa-dri libegl-mesa0 libegl1 libgl1
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
