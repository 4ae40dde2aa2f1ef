#!/usr/bin/env bash
# kivo-server under load: the RPC path (rpcTest with a session) against the same HTTP stack's
# static reply (/healthcheck) as the ceiling. The server gets 2 cores (taskset -c 0,1) and 2 I/O
# threads; the generator runs on other cores. Usage: bench/server_load.sh BUILD_DIR
set -uo pipefail
source "$(dirname "$0")/lib.sh" "${1:-build}" server_load
duration="${KIVO_LOAD_SECONDS:-5}"
conns="${KIVO_LOAD_CONNECTIONS:-64}"

# The machine may be shared: alternate the two runs a few times and report the medians.
rounds="${KIVO_LOAD_ROUNDS:-3}"
status=0
c_all=() r_all=() r_p99=()
for round in $(seq 1 "$rounds"); do
  ceiling="$("${load_pin[@]}" "$load" --port "$port" --mode static --connections "$conns" --duration "$duration")" || status=1
  echo "$ceiling"
  rpc="$("${load_pin[@]}" "$load" --port "$port" --mode rpc --rpcs rpcTest --players 256 --connections "$conns" --duration "$duration")" || status=1
  echo "$rpc"
  c_all+=("$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$ceiling" | tail -1)")
  r_all+=("$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$rpc" | tail -1)")
  r_p99+=("$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$rpc" | tail -1)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
c_med="$(median "${c_all[@]}")"
r_med="$(median "${r_all[@]}")"
p_med="$(median "${r_p99[@]}")"
if [ -n "$c_med" ] && [ -n "$r_med" ] && [ "$c_med" -gt 0 ]; then
  echo "summary: ceiling_rps=$c_med rpc_rps=$r_med rpc_p99_ms=$p_med rpc_vs_ceiling=$(( 100 * r_med / c_med ))% (medians of $rounds; server on 2 cores, $conns connections)"
fi
exit $status
