#!/usr/bin/env bash
# Installs the Debian packages vexa needs. With no argument: what building and
# running the engine and the packing tool need. With --tests: that, and what
# the tests, benchmarks and fuzz targets need on top.
# Idempotent: when everything is present it only asks dpkg and returns.
# Installing needs root, or sudo that works without a password prompt; when
# neither is at hand it prints the exact command to run and fails.
set -euo pipefail

engine=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # fonts and text: outlines, shaping, line breaking
  libfreetype-dev libharfbuzz-dev libunibreak-dev
  # engine libraries
  libsdl2-dev libepoxy-dev libspdlog-dev libfmt-dev libuv1-dev libtbb-dev
  # Xlib, under SDL's X11 windows: the engine watches the display connection
  libx11-dev
  libzip-dev zlib1g-dev libstb-dev libglm-dev
  libcpp-httplib-dev libssl-dev libbrotli-dev
  # the system's certificate authorities, against which HTTPS peers are verified
  ca-certificates
  libpcre2-dev
  # constrained Delaunay triangulation of outlines
  libcgal-dev
  # SVG drawings: XML reading, rasterising, fill-rule merging of outlines,
  # whole SVG images drawn by librsvg
  libtinyxml2-dev libcairo2-dev libpolyclipping-dev librsvg2-dev
  # sound decoding
  libsndfile1-dev
  # rigid bodies and collisions (2D and 3D physics)
  libbullet-dev
  # navigation meshes: Detour for queries, Recast for building them in the packer
  librecast-dev
  # glTF 2.0 meshes read by the packing tool
  libtinygltf-dev
  # MPEG-1 video decoding
  libavformat-dev libavcodec-dev libswscale-dev
  # OpenGL without a display (Mesa llvmpipe behind SDL's offscreen driver)
  libgl1-mesa-dri libegl-mesa0 libegl1 libgl1
  # the font packed into the sample game for its label (the text tests use it too)
  fonts-dejavu-core
)

tests=(
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the test build's compiler and linker, also building the fuzz targets with
  # libFuzzer; llvm-symbolizer for readable crash traces
  clang libclang-rt-14-dev llvm-14 lld
  # peers the benchmarks measure against (never linked into the engine):
  # JSON readers for the text reader, Lua 5.4 and LuaJIT for the script VM
  libjsoncpp-dev rapidjson-dev lua5.4 luajit
  # Lua 5.4's library, embedded by the VM's string benchmark
  liblua5.4-dev
  # Box2D's polygon tests for the 2D separating-axis tests
  libbox2d-dev
  # immediate-mode widgets beside the world UI's layout and commit
  libimgui-dev
  # peak memory of the VM comparison (/usr/bin/time -v)
  time
  # the side-by-side drawing benchmark (bench/love/run.py): LÖVE 11.4 as the
  # peer program (never linked), run with vexa on one virtual X display
  love xvfb xauth
  # certificates made at test time for the HTTPS tests
  openssl
)

packages=("${engine[@]}")
case "${1:-}" in
  --tests) packages+=("${tests[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  # Without a terminal sudo would wait on a password prompt nobody sees:
  # only use it when it works without one.
  if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    SUDO=(sudo -n)
  else
    # The packages are named once, in the line to run. sudo in front of
    # "a && b" would raise only the first command: the sudo form, offered only
    # where sudo exists, runs this script again instead.
    echo "vexa needs Debian packages that are not installed; installing them needs root. Run, as root:" >&2
    echo "  $install_line" >&2
    if command -v sudo >/dev/null 2>&1; then
      echo "or, with sudo:" >&2
      echo "  sudo bash $(cd "$(dirname "$0")" && pwd)/$(basename "$0")${1:+ $1}" >&2
    fi
    echo "then run this command again." >&2
    exit 1
  fi
fi

# The package manager's progress (thousands of lines) goes to a log that is
# shown only when installing fails.
echo "installing ${#missing[@]} packages: ${missing[*]}"
apt_log=$(mktemp)
if ! { "${SUDO[@]}" apt-get update -qq &&
       "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 \
         --no-install-recommends "${missing[@]}"; } >"$apt_log" 2>&1; then
  cat "$apt_log" >&2
  rm -f "$apt_log"
  echo "installing the packages failed (the package manager's output is above)" >&2
  exit 1
fi
rm -f "$apt_log"
echo "installed ${#missing[@]} packages"
