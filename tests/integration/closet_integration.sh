#!/usr/bin/env bash
# The closet, the temple and the bedroom against a real kivo-server and kivo-wallet: a fresh
# player signs in wearing the starter look, buys gloves in the shop and wears them in the
# closet; meditation raises the sleep bar on screen; the bed puts the pet to sleep.
# Screenshots go to <build>/artifacts/closet_*.png.
# Usage: closet_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" closet
unset DBUS_SESSION_BUS_ADDRESS

cd "$root"
mkdir -p "$tmp/content"
cp -r assets/server/. "$tmp/content/"
# A tired pet that rests quickly, so the sleep bar visibly rises within the run.
cat >"$tmp/content/pet.json" <<'JSON'
{"start": {"Fatigue": 40, "Satiety": 80, "Mood": 80, "Physical": 70,
           "Strength": 5, "Agility": 5, "Stamina": 5, "Intellect": 5, "coins": 100, "gems": 5, "tickets": 3},
 "decay_per_hour": {"Fatigue": 0, "Satiety": 0, "Mood": 0, "Physical": 0},
 "rest_recovery_per_hour": 7200, "max_change": 100, "max_characteristic": 1000000}
JSON
"$bin/kivo-server" --port 0 --db "$tmp/closet.sqlite" --content "$tmp/content" >"$tmp/server.out" 2>"$tmp/closet-server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

log="$tmp/closet.log"
"$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$log" \
  --click CallAutorizationMetamask@0.3 --screenshot "$art/closet_starter.png@3" \
  --click OpenShop@3.5 --click OnSwitchShopNex@4 --click BuyClothInShop@4.5 \
  --click OnOpenCloset@5.5 --click SelectGloves@6 --click ClothSwitchRight@6.5 --screenshot "$art/closet_gloves.png@7.5" \
  --click SelectShirt@8 --click ClothSwitchRight@8.5 --screenshot "$art/closet_nft.png@9.5" \
  --click OpenLivingRoom@10 --screenshot "$art/closet_living_room.png@11" \
  --click OnDampingToMedetation@11.5 --click OnMeditation@12 --screenshot "$art/closet_temple.png@15" \
  --click OffMeditation@15.5 --click OpenBedroom@16 --tap 500,1450@16.5 --screenshot "$art/closet_bedroom.png@17.5" \
  --seconds 40 >"$tmp/kivo.out" 2>&1 &
kivo=$!
pids+=($kivo)
# The run ends on its last events (see shop_integration.sh).
stop_when "$kivo" "$log" "ChangeSleep true" "closet_bedroom.png at" || { cat "$tmp/kivo.out" >&2; fail "kivo exited with $?"; }

token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home/config/secrets.json")"
rpc() {
  curl -sf -X POST "$server/v2/rpc/$1" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1]))' "$2")"
}
# The starter look loaded at sign-in and the pet was shown with it.
grep -q '"name":"Kivo #1 Cosmo"' "$log" || fail "the starter look did not load"
# The gloves were bought and are worn.
[ "$(rpc rpcChangeClothInCloset '{"Type":"Gloves","Direction":0}')" = '{"payload":"\"Gloves1\""}' ] ||
  fail "the gloves are not worn"
[ "$(grep -c '"name":"Kivo #1 Cosmo"' "$log")" -ge 3 ] || fail "the NFT arrow did not wrap round the one starter look"
# Meditation: the sleep bar on screen rose while the pet meditated (2 points a second here).
first="$(grep -oE 'UpdateStateSystem: state Fatigue=[0-9]+' "$log" | head -n1 | grep -oE '[0-9]+$')"
last="$(grep -oE 'UpdateStateSystem: state Fatigue=[0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+$')"
[ "$first" = 40 ] || fail "the first sleep reading was $first, not 40"
[ "$last" -ge 45 ] || fail "the sleep bar did not rise while meditating (last $last)"
grep -q "TimerUpdater" "$log" || fail "the meditation countdown did not start"
# The bed: the pet is asleep on the server.
grep -q "ChangeSleep true" "$log" || fail "the bed did not put the pet to sleep"
for s in starter gloves nft living_room temple bedroom; do fresh "$art/closet_$s.png" || fail "no $s screenshot"; done
echo "closet integration: ok"
