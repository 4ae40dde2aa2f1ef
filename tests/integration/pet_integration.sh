#!/usr/bin/env bash
# The living room against a real kivo-server and kivo-wallet: after sign-in the bars, coins,
# gems, tickets and characteristics show the server's values; values the server changes (its
# change RPCs, a balance credited) show within a few polling rounds; a bar that decays below 10
# sends one reminder. A screenshot of the living room goes to <build>/artifacts/living_room.png.
# Usage: pet_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" pet
# Reminders go to the log sink, never to this desktop.
unset DBUS_SESSION_BUS_ADDRESS

cd "$root"
# A second content folder where satiety starts at 12 and loses one point a second.
mkdir -p "$tmp/fast"
cp -r assets/server/. "$tmp/fast/"
cat >"$tmp/fast/pet.json" <<'EOF'
{"start": {"Fatigue": 90, "Satiety": 12, "Mood": 80, "Physical": 70,
           "Strength": 5, "Agility": 5, "Stamina": 5, "Intellect": 5, "coins": 100, "gems": 5, "tickets": 3},
 "decay_per_hour": {"Fatigue": 0, "Satiety": 3600, "Mood": 0, "Physical": 0},
 "rest_recovery_per_hour": 25, "max_change": 100, "max_characteristic": 1000000}
EOF

# Not run in $(...): the server's pid must reach this shell's pids to be stopped at exit.
start_server() {  # NAME CONTENT VAR [TUNING] -> sets VAR to the base URL
  KIVO_ALLOW_TUNING="${4:-false}" "$bin/kivo-server" --port 0 --db "$tmp/$1.sqlite" --content "$2" >"$tmp/$1.out" 2>"$tmp/$1-server.log" &
  pids+=($!)
  local line
  line="$(wait_line "$tmp/$1.out" '^listening on ')" || fail "kivo-server $1 did not start"
  printf -v "$3" 'http://127.0.0.1:%s' "${line##*:}"
}
start_server normal assets/server server true
start_server fast "$tmp/fast" fast true
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

# 1. Shipped content: the room shows the starting pet; then the server changes values.
log="$tmp/room.log"
"$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home-a" --log "$log" \
  --click CallAutorizationMetamask@0.3 --click OnUpdateCharacteristics@9 --seconds 11 \
  --screenshot "$art/living_room.png@3" >"$tmp/room.out" 2>&1 &
kivo=$!
pids+=($kivo)
# The readings arrive one by one (through a cluster in any order): each is waited for.
expect "$log" "UpdateStateSystem: state " "no state reading after sign-in" >/dev/null
expect "$log" "UpdateStateSystem: state Fatigue=90 Satiety=80 Mood=80 Physical=70" "bars differ from the server's" >/dev/null
expect "$log" "UpdateStateSystem: coins 100" "coins differ from the server's" >/dev/null
expect "$log" "UpdateStateSystem: gems 5" "gems differ from the server's" >/dev/null
expect "$log" "rpcGetTicketCount reply 3 -> 3 tickets" "tickets differ from the server's" >/dev/null
for k in Strength Agility Stamina Intellect; do
  expect "$log" "rpcChange$k +0 -> 5" "$k differs from the server's" >/dev/null
done

# The server changes the pet: change RPCs with the player's own session, and coins credited in the
# database behind the server's back (the polled reads may serve a copy up to 5 s old of those).
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home-a/config/secrets.json")"
rpc() {
  curl -sf -X POST "$server/v2/rpc/$1" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "\"$2\""
}
[ "$(rpc rpcChangeMood 15)" = '{"payload":"95"}' ] || fail "rpcChangeMood did not answer 95"
[ "$(rpc rpcChangeStrength 3)" = '{"payload":"8"}' ] || fail "rpcChangeStrength did not answer 8"
sqlite3 "$tmp/normal.sqlite" "UPDATE pet SET coins = coins + 25"
wait_line "$log" "UpdateStateSystem: state Fatigue=90 Satiety=80 Mood=95 Physical=70" 40 >/dev/null ||
  fail "the new mood did not show within a few polling rounds"
wait_line "$log" "UpdateStateSystem: coins 125" 160 >/dev/null || fail "the credited coins did not show"
# The run ends once the refreshed characteristics show (or at its end, and the check fails).
stop_when "$kivo" "$log" "UpdateCharacteristicsSystem: Strength=8 Agility=5 Stamina=5 Intellect=5" || fail "kivo exited with $?"
grep -q "UpdateCharacteristicsSystem: Strength=8 Agility=5 Stamina=5 Intellect=5" "$log" ||
  fail "the refreshed characteristics do not show the server's"
fresh "$art/living_room.png" || fail "no living room screenshot"

# 2. Fast decay: satiety crosses 10 once and stays below it: exactly one reminder.
log="$tmp/decay.log"
"$bin/kivo" --headless --realtime --server "$fast" --wallet "$wallet" --home "$tmp/home-b" --log "$log" \
  --click CallAutorizationMetamask@0.3 --seconds 12 >"$tmp/decay.out" 2>&1 || fail "kivo (decay) exited with $?"
n="$(grep -c "notification: Kivo is hungry - Feed me!" "$log" || true)"
[ "$n" = 1 ] || fail "expected one hungry reminder, saw $n"
if grep -q "notification: Kivo is bored\|notification: Kivo is unhappy" "$log"; then fail "a reminder for a full bar"; fi

# 3. Reconnect: the server stops and starts again on the same database and port. The offline
#    banner shows meanwhile (screenshot), and the readings resume by themselves, without log-out.
#    This server runs as production does, without the tuning panel: a change is refused.
start_server again assets/server again
again_pid=$!
port="${again##*:}"
log="$tmp/again.log"
"$bin/kivo" --headless --realtime --server "$again" --wallet "$wallet" --home "$tmp/home-c" --log "$log" \
  --click CallAutorizationMetamask@0.3 --seconds 18 --screenshot "$art/offline_banner.png@7" >"$tmp/again.out" 2>&1 &
kivo=$!
pids+=($kivo)
wait_line "$log" "UpdateStateSystem: coins 100" 200 >/dev/null || fail "reconnect: no coins reading before the outage"
token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home-c/config/secrets.json")"
refused="$(curl -s -o /dev/null -w '%{http_code}' -X POST "$again/v2/rpc/rpcChangeMood" -H "Authorization: Bearer $token" \
  -H 'Content-Type: application/json' --data '"15"')"
[ "$refused" = 403 ] || fail "tuning off: rpcChangeMood answered $refused, not 403"
server="$again"
[ "$(rpc rpcChangeMood 0)" = '{"payload":"80"}' ] || fail "tuning off: a zero delta must still read the mood"
kill -TERM "$again_pid"
wait "$again_pid" 2>/dev/null || true
wait_line "$log" "showing the offline banner" 100 >/dev/null || fail "reconnect: the outage was not noticed"
sqlite3 "$tmp/again.sqlite" "UPDATE pet SET coins = coins + 25"
wait_for 30 fresh "$art/offline_banner.png" || fail "reconnect: no screenshot of the offline banner"
"$bin/kivo-server" --port "$port" --db "$tmp/again.sqlite" --content assets/server >"$tmp/again2.out" 2>"$tmp/again2-server.log" &
pids+=($!)
wait_line "$tmp/again2.out" '^listening on ' >/dev/null || fail "reconnect: kivo-server did not start again on port $port"
wait_line "$log" "server: reachable again" 240 >/dev/null || fail "reconnect: the server's return was not noticed"
wait_line "$log" "UpdateStateSystem: coins 125" 100 >/dev/null || fail "reconnect: the readings did not resume"
stop_when "$kivo" "$log" "UpdateStateSystem: coins 125" || fail "kivo (reconnect) exited with $?"
[ "$(grep -c "StartGame" "$log")" = 1 ] || fail "reconnect: signed in again instead of resuming"
grep -q "game started" "$log" || fail "reconnect: the game is not running at the end"

echo "pet integration: passed"
