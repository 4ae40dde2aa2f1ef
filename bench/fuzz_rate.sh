#!/usr/bin/env bash
# The fuzz targets' executions per second: each libFuzzer target for a few seconds (the clang tree
# under BUILD/fuzz-tree, shared with the short runs of make test). Usage: bench/fuzz_rate.sh BUILD_DIR
set -uo pipefail
build="${1:-build}"
command -v clang++ >/dev/null || { echo "fuzz_rate: no clang++ on this machine; skipped"; exit 0; }
bash "$(dirname "$0")/../fuzz/run.sh" --seconds "${KIVO_FUZZ_RATE_SECONDS:-5}" --build "$(cd "$build" && pwd)/fuzz-tree"
