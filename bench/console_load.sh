#!/usr/bin/env bash
# The operator console's status page under the normal game load: N players polling the living
# room (rpcGetKivoState, rpcGetSoftValuta, rpcGetHardValuta every 0.1 s after each reply) against
# kivo-server on 2 cores, once alone and once with a console poller asking /console/api/status
# five times a second (the page itself asks every 5 s). Rounds alternate; medians are reported.
# Usage: bench/console_load.sh BUILD_DIR   (KIVO_CONSOLE_LOAD_PLAYERS=500, KIVO_CONSOLE_LOAD_SECONDS=5)
set -uo pipefail
command -v curl >/dev/null || { echo "console_load: curl is missing" >&2; exit 1; }
password="bench-operator-$RANDOM$RANDOM"
export KIVO_CONSOLE_PORT=0
export KIVO_CONSOLE_OPERATORS="ops:$(printf '%s\n' "$password" | "${1:-build}/bin/kivo-server" hash-password)"
source "$(dirname "$0")/lib.sh" "${1:-build}" console_load
players="${KIVO_CONSOLE_LOAD_PLAYERS:-500}"
duration="${KIVO_CONSOLE_LOAD_SECONDS:-5}"
rounds="${KIVO_CONSOLE_LOAD_ROUNDS:-3}"

console=""
for _ in $(seq 1 100); do
  console="$(sed -n 's/^console on \(http:[^ ]*\)$/\1/p' "$tmp/out")"
  [ -n "$console" ] && break
  sleep 0.05
done
[ -n "$console" ] || { echo "console_load: the console did not start" >&2; exit 1; }
jar="$tmp/cookies"
curl -sf -c "$jar" -H 'Content-Type: application/json' \
  --data "{\"name\":\"ops\",\"password\":\"$password\"}" "${console}api/login" >/dev/null ||
  { echo "console_load: the operator could not sign in" >&2; exit 1; }

# One round: the three loops of N players; prints the worst p99 and the errors.
round() {
  local gens=() p99=0 errors=0
  for id in rpcGetKivoState rpcGetSoftValuta rpcGetHardValuta; do
    "${load_pin[@]}" "$load" --port "$port" --mode poll --rpcs "$id" --players "$players" --interval 0.1 \
      --warmup 3 --duration "$duration" >"$tmp/$id.txt" 2>&1 &
    gens+=($!)
  done
  for g in "${gens[@]}"; do wait "$g"; done
  for id in rpcGetKivoState rpcGetSoftValuta rpcGetHardValuta; do
    line="$(grep '^mode=poll' "$tmp/$id.txt" | tail -1)"
    [ -n "$line" ] || { errors=$((errors + 1)); continue; }
    p="$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
    e="$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$line")"
    p99="$(awk -v a="$p99" -v b="$p" 'BEGIN { print (b > a ? b : a) }')"
    errors=$((errors + e))
  done
  echo "$p99 $errors"
}

without=() with=() status_ms=()
status=0
for r in $(seq 1 "$rounds"); do
  read -r p e < <(round)
  echo "console_load: round=$r poller=off players=$players p99_ms=$p errors=$e"
  [ "$e" -eq 0 ] || status=1
  without+=("$p")
  # The poller: five status calls a second for the whole round, timing each.
  ( end=$(( $(date +%s) + duration + 4 ))
    while [ "$(date +%s)" -lt "$end" ]; do
      curl -s -o /dev/null -w '%{time_total}\n' -b "$jar" "${console}api/status" >>"$tmp/status_times"
      sleep 0.2
    done ) &
  poller=$!
  read -r p e < <(round)
  wait "$poller"
  echo "console_load: round=$r poller=on  players=$players p99_ms=$p errors=$e"
  [ "$e" -eq 0 ] || status=1
  with+=("$p")
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
calls="$(wc -l <"$tmp/status_times")"
status_p99="$(sort -g "$tmp/status_times" | awk -v n="$calls" '{v[NR]=$1} END {i=int(n*0.99); if (i<1) i=1; printf "%.2f", v[i]*1000}')"
echo "summary: players=$players game_p99_ms without_poller=$(median "${without[@]}") with_poller=$(median "${with[@]}") (medians of $rounds); status calls=$calls status_p99_ms=$status_p99"
exit $status
