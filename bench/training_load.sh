#!/usr/bin/env bash
# kivo-server under training fights: KIVO_TRAINING_PLAYERS (1000) players, each on its own
# connection, fight the bot in the client's turn order (deal, the bot's turn, the player's, an
# attack and its refresh when a hand is full) against one server on 2 cores: first back to back
# (whole fights per second, the server's ceiling), then at a player's pace (a move every 1 s:
# 1,000 fights going on at once). Reports fights per second and the p99 of a move.
# Usage: bench/training_load.sh BUILD_DIR
set -uo pipefail
# A tired pet rests through the tuning call, so the players can go on fight after fight.
export KIVO_ALLOW_TUNING=true
source "$(dirname "$0")/lib.sh" "${1:-build}" training_load
players="${KIVO_TRAINING_PLAYERS:-1000}"
duration="${KIVO_LOAD_SECONDS:-10}"
status=0
for think in 0 1; do
  out="$("${load_pin[@]}" "$load" --port "$port" --mode training --players "$players" --threads 4 --duration "$duration" \
    --warmup 2 --think "$think")" || status=1
  echo "$out"
  fights="$(sed -n 's/.* fights_per_s=\([0-9.]*\).*/\1/p' <<<"$out")"
  p99="$(sed -n 's/^training .* p99_ms=\([0-9.]*\).*/\1/p' <<<"$out")"
  [ -n "$fights" ] && echo "summary: training players=$players think_s=$think fights_per_s=$fights move_p99_ms=$p99 (server on 2 cores; target p99 < 20 ms)"
done
exit $status
