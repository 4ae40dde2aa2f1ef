#!/usr/bin/env bash
# Runs every benchmark binary that the build produced, then the load generators' scripts.
set -uo pipefail
build="${1:-build}"
status=0
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 || status=1
done
for s in bench/*.sh; do
  case "$(basename "$s")" in run.sh|lib.sh) continue ;; esac
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"
  bash "$s" "$build" || status=1
done
exit $status
