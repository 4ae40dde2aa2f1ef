#!/usr/bin/env bash
# The store under load on SQLite: state-changing RPCs (rpcChangeStrength +1, so every call really
# writes, through the writer's group commit), a read RPC (rpcGetKivoState) and the health check
# (the HTTP stack's ceiling) in the same run, with the server on 2 and then on 4 cores.
# Usage: bench/store_load.sh BUILD_DIR   (KIVO_LOAD_SECONDS=5)
set -uo pipefail
[ "$(nproc)" -ge 8 ] || { echo "store_load: needs 8 cores (4 for the server, the rest for the generator); skipped"; exit 0; }
export KIVO_ALLOW_TUNING=true KIVO_BENCH_NOSTART=1
source "$(dirname "$0")/lib.sh" "${1:-build}" store_load
duration="${KIVO_LOAD_SECONDS:-5}"
gen=(taskset -c "4-$(( $(nproc) - 1 ))" "$load")
status=0
for cores in 2 4; do
  rm -f "$tmp"/kivo.sqlite*
  kivo_start "$tmp/kivo.sqlite" "0-$((cores - 1))"
  ceiling="$("${gen[@]}" --port "$port" --mode static --connections 64 --duration "$duration" | tail -1)" || status=1
  writes="$("${gen[@]}" --port "$port" --mode rpc --rpcs rpcChangeStrength --payload 1 --players 256 --connections 64 \
    --duration "$duration" | tail -1)" || status=1
  reads="$("${gen[@]}" --port "$port" --mode rpc --rpcs rpcGetKivoState --players 256 --connections 64 \
    --duration "$duration" | tail -1)" || status=1
  c="$(field "$ceiling" rps)" w="$(field "$writes" rps)" r="$(field "$reads" rps)"
  echo "store_load: cores=$cores healthcheck_rps=$c writes_rps=$w writes_p99_ms=$(field "$writes" p99_ms) reads_rps=$r" \
    "reads_p99_ms=$(field "$reads" p99_ms) reads_vs_healthcheck=$(ratio "$r" "$c")"
  kivo_stop
done
exit $status
