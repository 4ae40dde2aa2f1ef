#!/usr/bin/env bash
# Memory and Training on a bad network: the headless game talks to a real kivo-server through
# kivo-lossy-proxy (seeded: replies delayed up to 100 ms, 6% of requests dropped, 6% of replies dropped after
# the server handled them, 4% closed half-way through a reply, on the mini-games' RPCs).
# The player plays a whole Memory game and a whole fight; each must end (won or lost) within its
# bound, the proxy must have hit them several times, and the coins on screen must equal the
# server's. Screenshots of both ends go to <build>/artifacts/lossy_*.png.
# Usage: minigames_lossy_integration.sh BUILD_DIR [SEED]
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" lossy
unset DBUS_SESSION_BUS_ADDRESS
seed="${2:-${KIVO_LOSSY_SEED:-7}}"

cd "$root"
mkdir -p "$tmp/content"
cp -r assets/server/. "$tmp/content/"
cat >"$tmp/content/memory.json" <<'JSON'
{"faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1,
 "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10,
 "max_pause_seconds": 60,
 "stages": [{"rows": 2, "columns": 2, "time": 60}, {"rows": 3, "columns": 2, "time": 60},
            {"rows": 4, "columns": 3, "time": 90}]}
JSON
python3 - "$tmp/content/training.json" <<'PY'
import json, sys
p = sys.argv[1]
j = json.load(open(p))
j["deck"] = [{"Name": "Punch", "TypeAction": "Attack", "Damage": 40,
              "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "40% damage."}]
json.dump(j, open(p, "w"))
PY

"$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content "$tmp/content" >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
port="${line##*:}"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"
only=startmemoryrpc,startstagerpc,getcardrpc,checkpaircardsrpc,checkendrpc,rpcCheckEndGame,rpcGetScoreMemory
only+=,rpcGetMemoryState,rpcPauseMemory,rpcStartGame,rpcTakeCard,rpcSetBlock,rpcAttack,rpcGetPlayerHp,rpcGetBotHp
only+=,rpcCheckEndTraining,rpcGetTrainingState
"$build/bench-tools/kivo-lossy-proxy" --upstream "127.0.0.1:$port" --seed "$seed" --delay-ms 100 \
  --drop-request 0.06 --drop-reply 0.06 --close-mid 0.04 --only "$only" >"$tmp/proxy.out" 2>"$tmp/proxy.log" &
proxy=$!
pids+=($proxy)
line="$(wait_line "$tmp/proxy.out" '^listening on ')" || fail "the proxy did not start"
lossy="http://127.0.0.1:${line##*:}"

"$build/bench-tools/kivo-lossy-player" --server "$lossy" --wallet "$wallet" --home "$tmp/home" --log "$tmp/player.log" \
  --shots "$art" --stage-bound 150 >"$tmp/player.out" 2>&1 || fail "the player: $(cat "$tmp/player.out")"
result="$(grep -m1 '^lossy player: memory' "$tmp/player.out")" || fail "no result line"
echo "$result"
kill -TERM "$proxy"
wait "$proxy" || true
stats="$(grep -m1 '^proxy: ' "$tmp/proxy.out")" || fail "no proxy statistics"
echo "$stats (seed $seed)"
faulted="$(sed -E 's/.*faulted=([0-9]+).*/\1/' <<<"$stats")"
[ "$faulted" -ge 8 ] || fail "only $faulted faults: the link was not lossy enough to mean anything"
grep -q 'rebuilt from the server' "$tmp/player.log" || fail "no board was ever read again"

shown="$(sed -E 's/.*coins ([0-9]+).*/\1/' <<<"$result")"
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home/config/secrets.json")"
coins="$(curl -sf -X POST "http://127.0.0.1:$port/v2/rpc/rpcGetSoftValuta?unwrap=" -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' --data '' | python3 -c 'import json,sys; print(json.load(sys.stdin)["coins"])')"
[ "$shown" = "$coins" ] || fail "the screen shows $shown coins, the server holds $coins"
n="$(grep -c 'memory: user=.* won' "$tmp/server.out" "$tmp/server.log" | awk -F: '{s+=$2} END {print s}')"
[ "${n:-0}" -le 1 ] || fail "a Memory win was paid $n times"
for shot in lossy_memory_end lossy_fight_end; do
  fresh "$art/$shot.png" || fail "no $shot screenshot"
done
echo "minigames lossy integration: ok"
