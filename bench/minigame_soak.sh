#!/usr/bin/env bash
# Memory games and Training fights that never stall on a bad network: KIVO_SOAK_BOTS (32) bots
# play KIVO_SOAK_GAMES (10,000) short games, half Memory, half fights, through kivo-lossy-proxy
# (seeded: replies delayed up to 20 ms, 3% requests dropped, 3% replies dropped after the server
# handled them, 2% closed half-way) against one server on 2 cores, reading the game's state after
# every failure as the client does. Reports games played, games that stalled (target 0) and
# whether every win was paid exactly once.
# Usage: bench/minigame_soak.sh BUILD_DIR
set -uo pipefail
build="${1:-build}"
for b in "$build/bin/kivo-server" "$build/bench-tools/kivo-lossy-proxy" "$build/bench-tools/kivo-minigame-soak"; do
  [ -x "$b" ] || { echo "minigame_soak: $b is missing" >&2; exit 1; }
done
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
server_pin=() load_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
  server_pin=(taskset -c 0,1)
  load_pin=(taskset -c "2-$(( $(nproc) - 1 ))")
fi
# Short games that cost the pet nothing, so a bot plays game after game: one 2x2 stage, and a
# fight of one card a hand that a hit ends.
mkdir -p "$tmp/content"
cp -r assets/server/. "$tmp/content/"
cat >"$tmp/content/memory.json" <<'JSON'
{"faces": 18, "energy_cost": 0, "mood_lift": 0, "min_sleep": 0, "grace_seconds": 1,
 "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10,
 "max_pause_seconds": 60, "stages": [{"rows": 2, "columns": 2, "time": 60}]}
JSON
python3 - "$tmp/content/training.json" <<'PY'
import json, sys
p = sys.argv[1]
j = json.load(open(p))
j.update({"player_hand": 1, "bot_hand": 1, "min_sleep": 0, "sleep_cost": 0, "activity_gain": 0})
j["deck"] = [{"Name": "Punch", "TypeAction": "Attack", "Damage": 100,
              "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "100% damage."}]
json.dump(j, open(p, "w"))
PY
KIVO_NONCE_RATE_PER_MIN=0 KIVO_THREADS=2 "${server_pin[@]}" "$build/bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" \
  --content "$tmp/content" --log-level warn >"$tmp/server.out" 2>"$tmp/server.err" &
pids+=($!)
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/server.out")"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "minigame_soak: kivo-server did not start" >&2; cat "$tmp/server.err" >&2; exit 1; }
"${load_pin[@]}" "$build/bench-tools/kivo-lossy-proxy" --upstream "127.0.0.1:$port" --seed "${KIVO_SOAK_SEED:-11}" \
  --delay-ms 20 --drop-request 0.03 --drop-reply 0.03 --close-mid 0.02 >"$tmp/proxy.out" 2>&1 &
proxy=$!
pids+=($proxy)
lport=""
for _ in $(seq 1 100); do
  lport="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/proxy.out")"
  [ -n "$lport" ] && break
  sleep 0.05
done
[ -n "$lport" ] || { echo "minigame_soak: the proxy did not start" >&2; exit 1; }
out="$("${load_pin[@]}" "$build/bench-tools/kivo-minigame-soak" --server "$port" --proxy "$lport" \
  --bots "${KIVO_SOAK_BOTS:-32}" --games "${KIVO_SOAK_GAMES:-10000}" --seconds "${KIVO_SOAK_SECONDS:-900}" 2>"$tmp/soak.err")"
status=$?
kill -TERM "$proxy"
wait "$proxy" 2>/dev/null
echo "$out"
grep '^proxy: ' "$tmp/proxy.out"
[ "$status" = 0 ] || { echo "minigame_soak: failed" >&2; head -n 20 "$tmp/soak.err" >&2; }
sed -n 's/^soak: games=\([0-9]*\) .*stalled=\([0-9]*\) won=\([0-9]*\) paid_once=\([0-9]*\) paid_wrong=\([0-9]*\) .*seconds=\([0-9.]*\)$/summary: minigame soak games=\1 stalled=\2 won=\3 paid_once=\4 paid_wrong=\5 seconds=\6 (target: 0 stalled, every win paid once)/p' <<<"$out"
exit $status
