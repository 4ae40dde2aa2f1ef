# Shared by the integration scripts: `source lib.sh BUILD_DIR NAME` sets build, root, bin, art
# and a temporary folder tmp (removed at exit, with every process in pids stopped), and gives
# fail, fresh, wait_line, wait_for, expect, expect_count and stop_when.
#
# A log is read only once the line being checked is in it: programs still running write their
# lines when the event happens, not when the script looks. So every check of a line waits for it
# (expect), and a count waits until it is reached (expect_count).
build="$(cd "${1:?build dir}" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$build/bin"
art="$build/artifacts"
mkdir -p "$art"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kivo-${2:-it}.XXXXXX")"
touch "$tmp/.started"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.log; do echo "--- $f" >&2; tail -n 40 "$f" >&2; done
  exit 1
}
# wait_line FILE REGEX [TRIES of 0.05 s]: waits for a matching line and prints it.
wait_line() {
  for _ in $(seq 1 "${3:-200}"); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  return 1
}
# fresh FILE: FILE is not empty and was written by this run (a screenshot of an earlier run in
# the same build folder does not count).
fresh() { [ -s "$1" ] && [ "$1" -nt "$tmp/.started" ]; }
# How long expect and expect_count wait, in seconds: only a failing check waits this long.
expect_seconds="${KIVO_EXPECT_SECONDS:-30}"
# expect [-E] FILE TEXT MESSAGE: waits for a line holding TEXT (a regular expression with -E),
# prints it, and fails with MESSAGE when none comes (inside $(...) add `|| exit 1`).
expect() {
  local mode=-F
  [ "$1" = -E ] && { mode=-E; shift; }
  local i
  for ((i = 0; i < expect_seconds * 20; i++)); do
    grep -m1 "$mode" -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "$3 (no line \"$2\" in $(basename "$1"))"
}
# expect_count [-E] FILE TEXT N MESSAGE: waits until N lines hold TEXT, fails with MESSAGE when
# fewer come or more are there.
expect_count() {
  local mode=-F
  [ "$1" = -E ] && { mode=-E; shift; }
  local i n=0
  for ((i = 0; i < expect_seconds * 20; i++)); do
    n="$(grep -c "$mode" -- "$2" "$1" 2>/dev/null || true)"
    [ "${n:-0}" -ge "$3" ] && break
    sleep 0.05
  done
  [ "${n:-0}" = "$3" ] || fail "$4 (expected $3 lines \"$2\" in $(basename "$1"), saw ${n:-0})"
}
# wait_for SECONDS COMMAND...: runs COMMAND every 0.05 s until it succeeds; fails after SECONDS.
wait_for() {
  local i tries=$(($1 * 20))
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
# stop_when PID FILE TEXT...: once FILE holds a line with each TEXT (fixed strings), stops the
# process PID (a headless kivo ends its run cleanly on SIGTERM) and waits for it; a run that ends
# by itself first is waited for as it is. Returns the process's exit status.
stop_when() {
  local pid="$1" file="$2" t all
  shift 2
  while kill -0 "$pid" 2>/dev/null; do
    all=1
    for t in "$@"; do grep -qF -- "$t" "$file" 2>/dev/null || { all=0; break; }; done
    [ $all = 1 ] && { kill -TERM "$pid" 2>/dev/null || true; break; }
    sleep 0.05
  done
  wait "$pid"
}
