#!/usr/bin/env bash
# One local client holds 10,000 idle connections and floods getnonce from one address (127.0.0.2)
# while 100 players poll rpcGetKivoState every 0.1 s from another: the players' p99 (target under
# 20 ms) with the server on 2 cores, and what the flood got (mostly 429 past its allowance).
# Usage: bench/flood_load.sh BUILD_DIR   (KIVO_FLOOD_IDLE=10000, KIVO_FLOOD_SECONDS=10)
set -uo pipefail
export KIVO_NONCE_RATE_PER_MIN="${KIVO_FLOOD_NONCE_RATE:-120}"  # the shipped limit: the flood is what it is for
source "$(dirname "$0")/lib.sh" "${1:-build}" flood_load
flood="$build/bench-tools/kivo-flood"
[ -x "$flood" ] || { echo "flood_load: $flood is missing" >&2; exit 1; }
idle="${KIVO_FLOOD_IDLE:-10000}"
seconds="${KIVO_FLOOD_SECONDS:-10}"
players=100

"${load_pin[@]}" "$flood" --port "$port" --idle "$idle" --flooders 8 --seconds "$((seconds + 6))" >"$tmp/flood.txt" 2>&1 &
fp=$!
sleep 3  # the idle connections are open and the flood is running before the players measure
"${load_pin[@]}" "$load" --port "$port" --mode poll --rpcs rpcGetKivoState --players "$players" --interval 0.1 \
  --warmup 2 --duration "$seconds" >"$tmp/players.txt" 2>&1
lp=$?
wait "$fp"
cat "$tmp/flood.txt"
line="$(grep '^mode=poll' "$tmp/players.txt" | tail -1)"
[ -n "$line" ] || { cat "$tmp/players.txt"; exit 1; }
echo "$line"
p99="$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
held="$(sed -n 's/.* idle=\([0-9]*\).*/\1/p' "$tmp/flood.txt")"
frps="$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' "$tmp/flood.txt")"
verdict="$(awk -v p="$p99" 'BEGIN { print (p < 20) ? "held" : "MISSED" }')"
echo "summary: idle_connections=${held:-?} getnonce_flood_rps=${frps:-?} player_p99_ms=$p99 (target < 20: $verdict; server on 2 cores)"
exit $lp
