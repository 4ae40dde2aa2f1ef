#!/usr/bin/env bash
# Memory against a real kivo-server and kivo-wallet: the headless game plays a whole game (three
# stages here, so the run stays short) by remembering the faces it is shown, wins it, and the
# coins on screen include the reward; the server's own balance and the win's XP agree. Screenshots of the start
# panel, a stage with two faces shown and the win window go to <build>/artifacts/memory_*.png.
# Usage: memory_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" memory
unset DBUS_SESSION_BUS_ADDRESS

cd "$root"
mkdir -p "$tmp/content"
cp -r assets/server/. "$tmp/content/"
cat >"$tmp/content/memory.json" <<'JSON'
{"faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1,
 "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10,
 "stages": [{"rows": 2, "columns": 2, "time": 60}, {"rows": 3, "columns": 2, "time": 60},
            {"rows": 4, "columns": 3, "time": 90}]}
JSON

"$bin/kivo-server" --port 0 --db "$tmp/memory.sqlite" --content "$tmp/content" >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

"$build/bench-tools/kivo-memory-player" --server "$server" --wallet "$wallet" --home "$tmp/home" --shots "$art" \
  --log "$tmp/player.log" >"$tmp/player.out" 2>&1 &
player=$!
pids+=($player)
wait "$player" || fail "the player did not win: $(cat "$tmp/player.out")"
result="$(grep -m1 'memory player: won' "$tmp/player.out")" || fail "no result line"
echo "$result"
reward="$(sed -E 's/.*reward ([0-9]+),.*/\1/' <<<"$result")"
coins="$(sed -E 's/.*-> ([0-9]+).*/\1/' <<<"$result")"
[ "$reward" -ge 1 ] || fail "reward $reward"
expect -E "$tmp/server.out" "memory: user=.* won with score .*, reward $reward coins" "the server paid no reward $reward" >/dev/null

# The server's balance is what the screen showed, and asking again pays nothing more.
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home/config/secrets.json")"
rpc() {
  curl -sf -X POST "$server/v2/rpc/$1" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' --data '""'
}
[ "$(rpc rpcCheckEndGame)" = "{\"payload\":\"$reward\"}" ] || fail "rpcCheckEndGame does not repeat the reward"
[ "$(rpc rpcGetSoftValuta)" = "{\"payload\":\"{\\\"coins\\\":$coins}\"}" ] || fail "the server's coins differ: $(rpc rpcGetSoftValuta)"
[ "$(rpc rpcGetProgress)" = '{"payload":"{\"Xp\":50}"}' ] || fail "the win earned no XP once: $(rpc rpcGetProgress)"
for shot in memory_start memory_stage memory_win; do
  fresh "$art/$shot.png" || fail "no $shot screenshot"
done
echo "memory integration: ok"
