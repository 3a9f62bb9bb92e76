#!/usr/bin/env bash
# Installs what is needed, builds vexa and its tests into build-test/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, runs every test (once more
# shuffled and repeated, so that no test depends on another's order), then
# gives every fuzz target a short run. Prints how long each stage took.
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

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON -DVEXA_TESTS=ON -DVEXA_BENCH=ON \
  > /dev/null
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
ctest --test-dir build-test --output-on-failure -j "$jobs"
stage_done "ctest"

# Every test program once more in a shuffled order, three times over, the
# programs side by side; a failing program's log is shown.
logs=build-test/shuffled-logs
rm -rf "$logs" && mkdir -p "$logs"
shuffled_failed=0
find build-test -maxdepth 1 -type f -executable -name 'test_*' -printf '%f\n' | xargs -P "$jobs" -I{} sh -c \
  'cd build-test && ./{} --gtest_shuffle --gtest_repeat=3 --gtest_brief=1 > shuffled-logs/{}.log 2>&1 || touch shuffled-logs/{}.failed' || true
for f in "$logs"/*.failed; do
  [ -e "$f" ] || continue
  name=$(basename "$f" .failed)
  echo "shuffled / $name / FAILED"
  tail -n 60 "$logs/$name.log"
  shuffled_failed=1
done
stage_done "ctest (shuffled, 3 times)"
if [ "$shuffled_failed" -ne 0 ]; then exit 1; fi

left=$(find "$TMPDIR" -mindepth 1 -maxdepth 1 | head -n 20)
if [ -n "$left" ]; then
  echo "tests left files in their temporary folder:"
  echo "$left"
  exit 1
fi

# Short libFuzzer runs of every fuzz target (clang build under build/fuzz).
bash scripts/fuzz-smoke.sh
stage_done "fuzz"

echo "time per stage:"
printf '  %s\n' "${stages[@]}"
