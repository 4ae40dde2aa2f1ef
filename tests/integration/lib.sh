# Shared by the integration scripts: `source lib.sh BUILD_DIR NAME` sets build, root, bin, art
# and a temporary folder tmp (removed at exit, with every process in pids stopped), and gives
# fail and wait_line.
build="$(cd "${1:?build dir}" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$build/bin"
art="$build/artifacts"
mkdir -p "$art"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kivo-${2:-it}.XXXXXX")"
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
