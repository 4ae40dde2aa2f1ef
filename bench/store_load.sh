#!/usr/bin/env bash
# The store under load on SQLite: state-changing RPCs (rpcChangeStrength +1, so every call really
# writes, through the writer's group commit), a read RPC (rpcGetKivoState) and the health check
# (the HTTP stack's ceiling) in the same run, with the server on 2 and then on 4 cores.
# Usage: bench/store_load.sh BUILD_DIR   (KIVO_LOAD_SECONDS=5)
set -uo pipefail
build="${1:-build}"
server="$build/bin/kivo-server"
load="$build/bench-tools/kivo-server-load"
for b in "$server" "$load"; do [ -x "$b" ] || { echo "store_load: $b is missing" >&2; exit 1; }; done
[ "$(nproc)" -ge 8 ] || { echo "store_load: needs 8 cores (4 for the server, the rest for the generator); skipped"; exit 0; }
duration="${KIVO_LOAD_SECONDS:-5}"
tmp="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
gen=(taskset -c "4-$(( $(nproc) - 1 ))" "$load")
status=0
for cores in 2 4; do
  rm -f "$tmp"/kivo.sqlite*
  : >"$tmp/out"
  KIVO_ALLOW_TUNING=true KIVO_NONCE_RATE_PER_MIN=0 KIVO_THREADS="$cores" taskset -c "0-$((cores - 1))" \
    "$server" --port 0 --db "$tmp/kivo.sqlite" --log-level warn >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/out")"
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "store_load: kivo-server did not start" >&2; cat "$tmp/err" >&2; exit 1; }
  ceiling="$("${gen[@]}" --port "$port" --mode static --connections 64 --duration "$duration" | tail -1)" || status=1
  writes="$("${gen[@]}" --port "$port" --mode rpc --rpcs rpcChangeStrength --payload 1 --players 256 --connections 64 \
    --duration "$duration" | tail -1)" || status=1
  reads="$("${gen[@]}" --port "$port" --mode rpc --rpcs rpcGetKivoState --players 256 --connections 64 \
    --duration "$duration" | tail -1)" || status=1
  rps() { sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$1"; }
  p99() { sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$1"; }
  c="$(rps "$ceiling")" w="$(rps "$writes")" r="$(rps "$reads")"
  echo "store_load: cores=$cores healthcheck_rps=$c writes_rps=$w writes_p99_ms=$(p99 "$writes") reads_rps=$r reads_p99_ms=$(p99 "$reads")" \
    "reads_vs_healthcheck=$(awk -v a="$r" -v b="$c" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null
  pid=""
done
exit $status
