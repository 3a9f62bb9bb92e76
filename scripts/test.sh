#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice:
#  1. build-test/: clang with AddressSanitizer and UndefinedBehaviorSanitizer
#     (the engine libraries also carry the fuzzers' coverage instrumentation),
#     with the benchmarks and fuzz targets; every test program once with its
#     tests in a shuffled order (so that no test depends on another's order);
#  2. build-test-opt/: the compiler and optimisation of the sample's command
#     (the default C++ compiler, -O2), no sanitizers: what only optimisation
#     shows (a miscompiled rounding, a test that leans on the sanitizer's
#     allocator) fails here;
# then gives every fuzz target a short run. Every stage runs even when an
# earlier one failed; the script ends by printing how long each stage took and
# which failed, and exits non-zero when any did.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages=()
failed=()
stage_start=$SECONDS
# stage NAME COMMAND...: runs one stage and records its time and result.
stage() {
  local name=$1 status
  shift
  echo "== $name"
  "$@"
  status=$?
  local mark=ok
  if [ $status -ne 0 ]; then
    mark="FAILED ($status)"
    failed+=("$name")
  fi
  stages+=("$(printf '%-28s %5ds  %s' "$name" $((SECONDS - stage_start)) "$mark")")
  stage_start=$SECONDS
  return 0
}

if ! bash scripts/install-deps.sh --tests; then
  exit 1
fi
stages+=("$(printf '%-28s %5ds  %s' install $((SECONDS - stage_start)) ok)")
stage_start=$SECONDS

# The sanitized tree: clang (quicker to compile than g++ at this optimisation
# level), line tables only for the sanitizers' traces, lld, one shared
# precompiled header for the tests, and the engine linked once as a shared
# library that every test program uses. A tree configured with another
# compiler starts afresh.
build_sanitized() {
  if [ -f build-test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-test/CMakeCache.txt; then
    rm -rf build-test
  fi
  CC=clang CXX=clang++ cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DVEXA_SANITIZE=ON -DVEXA_TESTS=ON -DVEXA_BENCH=ON -DVEXA_FUZZ=ON -DVEXA_LLD=ON -DVEXA_TEST_PCH=ON \
    -DVEXA_SHARED_ENGINE=ON > /dev/null &&
  cmake --build build-test -j "$jobs"
}

# The optimised tree: the engine, vexa and vexa-pack with the sample command's
# compiler and -O2, without debug information; the tests' own sources at -O0
# (their optimisation tests nothing of the engine and would double the
# tree's build time), 32 to a unit rather than 8: g++ spends most of a test
# unit's time generating the inline code its headers share, so fewer, larger
# units take about a quarter less processor time. No benchmarks or fuzz
# targets.
build_optimised() {
  if [ -f build-test-opt/CMakeCache.txt ] && grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-test-opt/CMakeCache.txt; then
    rm -rf build-test-opt
  fi
  cmake -S . -B build-test-opt -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DVEXA_TEST_COMPILE_OPTIONS=-O0 -DVEXA_SANITIZE=OFF -DVEXA_TESTS=ON -DVEXA_BENCH=OFF -DVEXA_FUZZ=OFF \
    -DVEXA_TEST_PCH=ON -DVEXA_TEST_UNITY_BATCH=32 -DVEXA_SHARED_ENGINE=ON > /dev/null &&
  cmake --build build-test-opt -j "$jobs"
}

# The sanitizers' settings (the optimised tree carries none and ignores them).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy
# Tests make their temporary folders under TMPDIR: one of this run's own, which
# must be empty again when they are done. The user's cache folder moves there
# too, so that no library a test loads writes into the home folder.
TMPDIR=$(mktemp -d)
export TMPDIR
export XDG_CACHE_HOME="$TMPDIR/.cache"
trap 'rm -rf "$TMPDIR"' EXIT
# Every test program once, its tests in a random order (the seed is printed at
# the top of a failing program's output).
export GTEST_SHUFFLE=1

# run_tests TREE: ctest over one tree, then the check that the tests left
# nothing in their temporary folder (the cache folder aside).
run_tests() {
  local status=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" || status=$?
  local left
  left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 ! -name .cache | head -n 20)
  if [ -n "$left" ]; then
    echo "tests left files in their temporary folder:"
    echo "$left"
    find "$TMPDIR" -mindepth 1 -maxdepth 1 ! -name .cache -exec rm -rf {} +
    status=1
  fi
  return $status
}

stage "build (sanitized)" build_sanitized
stage "ctest (sanitized, shuffled)" run_tests build-test
stage "build (optimised)" build_optimised
stage "ctest (optimised, shuffled)" run_tests build-test-opt
# Short libFuzzer runs of every fuzz target, from the sanitized tree: each runs
# its seed corpus, then at most 20,000 inputs or 5 s.
stage "fuzz" env FUZZ_BUILD_DIR=build-test bash scripts/fuzz-smoke.sh 20000 5

echo "time per stage:"
printf '  %s\n' "${stages[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "failed stages: ${failed[*]}"
  exit 1
fi
echo "every stage passed"
