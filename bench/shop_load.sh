#!/usr/bin/env bash
# Purchases under load: rpcBuyFood (debit and credit in one transaction) from one player on every
# connection (contended: each purchase waits for the one before) and from 1,000 players
# (uncontended). Server on 2 cores, SQLite; the players' coins never run out (content below).
# Usage: bench/shop_load.sh BUILD_DIR
set -uo pipefail
content="$(mktemp -d)"
cp -r assets/server/. "$content/"
cat >"$content/pet.json" <<'JSON'
{"start": {"Fatigue": 90, "Satiety": 80, "Mood": 80, "Physical": 70,
           "Strength": 5, "Agility": 5, "Stamina": 5, "Intellect": 5, "coins": 1000000000000, "gems": 5, "tickets": 3},
 "decay_per_hour": {"Fatigue": 3, "Satiety": 4, "Mood": 3, "Physical": 2.5},
 "rest_recovery_per_hour": 25, "max_change": 100, "max_characteristic": 1000000}
JSON
cat >"$content/shop.json" <<'JSON'
{"ticket": {"Price": 2, "IsSoftPrice": false}, "max_tickets": 99, "max_portions": 1000000000}
JSON
export KIVO_CONTENT="$content"
source "$(dirname "$0")/lib.sh" "${1:-build}" shop_load
trap 'cleanup; rm -rf "$content"' EXIT
duration="${KIVO_LOAD_SECONDS:-5}"
conns="${KIVO_LOAD_CONNECTIONS:-64}"
status=0
for players in 1 1000; do
  out="$("${load_pin[@]}" "$load" --port "$port" --mode rpc --rpcs rpcBuyFood --payload "" --players "$players" \
    --connections "$conns" --duration "$duration")" || status=1
  echo "$out"
  line="$(grep '^mode=' <<<"$out" | tail -1)"
  bought="$(sqlite3 "$tmp/kivo.sqlite" 'SELECT COALESCE(SUM(portions), 0) FROM pantry' 2>/dev/null || echo '?')"
  echo "portions bought so far: $bought"
  echo "summary: purchases players=$players rps=$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$line") p99_ms=$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line") errors=$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$line") (server on 2 cores, SQLite, $conns connections)"
done
exit $status
