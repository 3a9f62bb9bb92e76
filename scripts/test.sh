#!/usr/bin/env bash
# Installs what is needed, builds vexa, its tests, benchmarks and fuzz targets
# into build-test/ with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (the engine libraries also carry the fuzzers' coverage instrumentation), runs
# every test program once with its tests in a shuffled order (so that no test
# depends on another's order), then gives every fuzz target a short run.
# Prints how long each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=()
stage_start=$SECONDS
stage_done() {
  stages+=("$(printf '%-28s %4ds' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}

bash scripts/install-deps.sh --tests
stage_done "install"

# One tree for tests, benchmarks and fuzz targets, built with clang (quicker to
# compile than g++ at this optimisation level; the sample's build keeps g++),
# line tables only for the sanitizers' traces, lld, one shared precompiled
# header for the tests, and the engine linked once as a shared library that
# every test program uses (the tree stays near a gigabyte instead of five). A tree configured with another compiler starts afresh.
if [ -f build-test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-test/CMakeCache.txt; then
  rm -rf build-test
fi
CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
  -DVEXA_SANITIZE=ON -DVEXA_TESTS=ON -DVEXA_BENCH=ON -DVEXA_FUZZ=ON -DVEXA_LLD=ON -DVEXA_TEST_PCH=ON -DVEXA_SHARED_ENGINE=ON > /dev/null
cmake --build build-test -j "$jobs"
stage_done "build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# Tests make their temporary folders under TMPDIR: one of this run's own, which
# must be empty again when they are done.
TMPDIR=$(mktemp -d)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# Every test program once, its tests in a random order (the seed is printed at
# the top of a failing program's output).
export GTEST_SHUFFLE=1
ctest --test-dir build-test --output-on-failure -j "$jobs"
stage_done "ctest (shuffled)"

left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 | head -n 20)
if [ -n "$left" ]; then
  echo "tests left files in their temporary folder:"
  echo "$left"
  exit 1
fi

# Short libFuzzer runs of every fuzz target, from the same tree: each runs
# its seed corpus, then at most 20,000 inputs or 5 s.
FUZZ_BUILD_DIR=build-test bash scripts/fuzz-smoke.sh 20000 5
stage_done "fuzz"

echo "time per stage:"
printf '  %s\n' "${stages[@]}"
