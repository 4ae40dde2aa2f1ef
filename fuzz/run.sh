#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree (AddressSanitizer and UBSan on) and runs
# each for a fixed time over its corpus in fuzz/corpus/<target>. New inputs the fuzzer finds go to
# a scratch folder, so the kept corpus changes only when someone copies findings into it. A crash,
# a sanitizer report or a timeout fails the run and leaves the input under BUILD/artifacts.
# Usage: fuzz/run.sh [--seconds N] [--build DIR] [--jobs N] [TARGET...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=60
build="$root/build-fuzz"
jobs="$(nproc)"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (make deps installs it)"; exit 1; }
# Under ctest's resource scheduling (make test), build on the "cpu" slots the test was given.
if [[ "${CTEST_RESOURCE_GROUP_0_CPU:-}" =~ slots:([0-9]+) ]]; then jobs="${BASH_REMATCH[1]}"; fi
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVO_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$build" --target fuzz_all -j "$jobs" >"$build/fuzz-build.log" 2>&1 || {
  echo "fuzz: the build failed"; tail -40 "$build/fuzz-build.log"; exit 1; }
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi
mkdir -p "$build/artifacts"
status=0 passed=0 failed=0
for name in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$name"
  [ -x "$bin" ] || { echo "fuzz: no target $name"; status=1; failed=$((failed + 1)); continue; }
  scratch="$(mktemp -d)"
  corpus="$root/fuzz/corpus/$name"
  mkdir -p "$corpus"
  log="$build/artifacts/$name.log"
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$name-" "$scratch" "$corpus" >"$log" 2>&1
  rc=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  secs="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  rate="$(awk -v r="${runs:-0}" -v s="${secs:-0}" 'BEGIN { if (s > 0) printf "%d", r / s; else print "?" }')"
  if [ $rc -eq 0 ]; then
    echo "fuzz: $name ok runs=${runs:-?} execs_per_sec=$rate"
    passed=$((passed + 1))
  else
    echo "fuzz: $name FAILED (exit $rc); input and log under $build/artifacts/"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$log" | head -10
    status=1 failed=$((failed + 1))
  fi
  rm -rf "$scratch"
done
echo "fuzz: $passed passed, $failed failed"
exit $status
