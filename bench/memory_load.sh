#!/usr/bin/env bash
# kivo-server under Memory play: KIVO_MEMORY_PLAYERS (1000) players, each on its own connection,
# play Memory moves (take, take; check and score for a pair) against one server on 2 cores, first
# back to back (the server's ceiling), then at a player's pace (a move every 1.5 s, the client's
# turn-over and check); reports moves per second and the calls' p99. Usage: bench/memory_load.sh BUILD_DIR
set -uo pipefail
# A tired pet rests through the tuning call, so the players can go on game after game.
export KIVO_ALLOW_TUNING=true
source "$(dirname "$0")/lib.sh" "${1:-build}" memory_load
players="${KIVO_MEMORY_PLAYERS:-1000}"
duration="${KIVO_LOAD_SECONDS:-10}"
status=0
for think in 0 1.5; do
  out="$("${load_pin[@]}" "$load" --port "$port" --mode memory --players "$players" --threads 4 --duration "$duration" \
    --warmup 2 --think "$think")" || status=1
  echo "$out"
  moves="$(sed -n 's/.* moves_per_s=\([0-9]*\).*/\1/p' <<<"$out")"
  p99="$(sed -n 's/^memory .* p99_ms=\([0-9.]*\).*/\1/p' <<<"$out")"
  [ -n "$moves" ] && echo "summary: memory players=$players think_s=$think moves_per_s=$moves p99_ms=$p99 (server on 2 cores; target p99 < 20 ms)"
done
exit $status
