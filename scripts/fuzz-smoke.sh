#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and gives each a short, bounded run
# from its seed corpus, so that crashes and hangs in the readers of outside
# input are caught by every test run. Usage: fuzz-smoke.sh [runs] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20000}
seconds=${2:-20}
jobs=$(nproc)

# FUZZ_BUILD_DIR names a tree already configured with the fuzz targets (the
# test command's); otherwise a clang tree of their own is made under build/fuzz.
fuzz_dir=${FUZZ_BUILD_DIR:-build/fuzz}
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  mkdir -p build
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXA_FUZZ=ON -DVEXA_SANITIZE=OFF -DVEXA_TESTS=OFF -DVEXA_BENCH=OFF > build/fuzz-configure.log
fi
targets=()
for src in fuzz/*.cpp; do n=${src##*/}; targets+=("fuzz_${n%.cpp}"); done
cmake --build "$fuzz_dir" -j "$jobs" --target "${targets[@]}"

# Seed corpora by target; a target without one starts from nothing.
seeds_for() {
  case "$1" in
    vx_reader) echo tests/runtime/vx/corpus ;;
    settings_bytes) echo tests/runtime/settings_sources/corpus ;;
    compiled_block) echo tests/runtime/blocks/corpus ;;
    *) if [ -d "fuzz/corpus/$1" ]; then echo "fuzz/corpus/$1"; fi ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# Crash traces with function names and lines (llvm-symbolizer of clang 14).
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
# One target's run in a folder of its own, started side by side with the
# others (each is bounded by runs and seconds); the results are printed in
# the targets' order afterwards. An input still running after a minute is a
# hang: the slowest seeds take well under a second of processor time, and the
# minute leaves room for a sanitized build on a busy machine (the targets run
# side by side, beside whatever else the machine runs).
#
# A target that fails shows its log without libFuzzer's progress lines: the
# seed at the top, then the error and its stack (at most 300 lines). The
# input it failed on (libFuzzer's crash-, leak-, timeout- or oom- file) is
# kept under $fuzz_dir/fuzz-failures/<target>/ with the whole log beside it,
# and the command that replays it is printed.
fuzz_one() {
  local t=$1 top=$2 results=$3
  local name=${t#fuzz_} work
  work=$(mktemp -d)
  mkdir -p "$work/corpus"
  local seeds
  seeds=$(seeds_for "$name")
  if [ -n "$seeds" ]; then cp -r "$top/$seeds"/. "$work/corpus/"; fi
  # A target with a dictionary (fuzz/<name>.dict) is given it.
  local dict=()
  if [ -f "$top/fuzz/$name.dict" ]; then dict=(-dict="$top/fuzz/$name.dict"); fi
  if (cd "$work" && "$top/$fuzz_dir/$t" -runs="$runs" -max_total_time="$seconds" -timeout=60 \
        -rss_limit_mb=2048 "${dict[@]}" corpus > log.txt 2>&1); then
    grep -E '^#[0-9]+.*(DONE|pulse)' "$work/log.txt" | tail -n 1 > "$results/$name.ok" || true
  else
    local kept="$fuzz_dir/fuzz-failures/$name" input file found=0
    mkdir -p "$top/$kept"
    {
      grep -v -E '^#[0-9]+[[:space:]]' "$work/log.txt" | head -n 300
      for input in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        [ -e "$input" ] || continue
        file=${input##*/}
        mv "$input" "$top/$kept/$file"
        cp "$work/log.txt" "$top/$kept/$file.log"
        echo "fuzz / $name / input kept in $kept/$file (its log in $kept/$file.log); replay it with:"
        echo "  UBSAN_OPTIONS=$UBSAN_OPTIONS ASAN_OPTIONS=$ASAN_OPTIONS $fuzz_dir/$t $kept/$file"
        found=1
      done
      if [ "$found" = 0 ]; then
        cp "$work/log.txt" "$top/$kept/log.txt"
        echo "fuzz / $name / it wrote no input; its whole log is in $kept/log.txt"
      fi
    } > "$results/$name.failed"
  fi
  rm -rf "$work"
}
export -f fuzz_one seeds_for
export runs seconds fuzz_dir

results=$(mktemp -d)
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$@"' _ {} "$PWD" "$results"
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  echo "fuzz / $name / $runs runs, at most ${seconds}s"
  if [ -e "$results/$name.ok" ]; then
    cat "$results/$name.ok"
  else
    echo "fuzz / $name / FAILED"
    cat "$results/$name.failed" 2>/dev/null || true
    failed=1
  fi
done
rm -rf "$results"
exit $failed
