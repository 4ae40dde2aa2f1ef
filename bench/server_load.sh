#!/usr/bin/env bash
# kivo-server under load: the RPC path (rpcTest with a session) against the same HTTP stack's
# static reply (/healthcheck) as the ceiling. The server gets 2 cores (taskset -c 0,1) and 2 I/O
# threads; the generator runs on other cores. Usage: bench/server_load.sh BUILD_DIR
set -uo pipefail
build="${1:-build}"
server="$build/bin/kivo-server"
load="$build/bench-tools/kivo-server-load"
for b in "$server" "$load"; do
  [ -x "$b" ] || { echo "server_load: $b is missing" >&2; exit 1; }
done
duration="${KIVO_LOAD_SECONDS:-5}"
conns="${KIVO_LOAD_CONNECTIONS:-64}"

tmp="$(mktemp -d)"
server_pin=() load_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
  server_pin=(taskset -c 0,1)
  load_pin=(taskset -c "2-$(( $(nproc) - 1 ))")
else
  echo "server_load: fewer than 4 cores or no taskset; server and generator share the CPUs" >&2
fi

KIVO_THREADS=2 "${server_pin[@]}" "$server" --port 0 --db "$tmp/kivo.sqlite" --log-level warn >"$tmp/out" 2>"$tmp/err" &
pid=$!
cleanup() { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/out")"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "server_load: kivo-server did not start" >&2; cat "$tmp/err" >&2; exit 1; }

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
