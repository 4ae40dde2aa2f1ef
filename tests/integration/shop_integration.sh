#!/usr/bin/env bash
# The shop and the cafe against a real kivo-server and kivo-wallet: the headless client buys a
# food in the shop, eats it in the cafe, and the coins and the satiety bar on screen follow the
# server; the cloth and ticket panels and the referral panel are opened too. Screenshots go to
# <build>/artifacts/shop_*.png.
# Usage: shop_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" shop
unset DBUS_SESSION_BUS_ADDRESS

cd "$root"
"$bin/kivo-server" --port 0 --db "$tmp/shop.sqlite" --content assets/server >"$tmp/server.out" 2>"$tmp/shop-server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

log="$tmp/shop.log"
"$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$log" \
  --click CallAutorizationMetamask@0.3 \
  --click OpenShop@3 --screenshot "$art/shop_food.png@4" --click BuyFood@4.5 \
  --click OnSwitchFoodRight@5 --click BuyFood@5.5 --click OnSwitchFoodRight@6 --click BuyFood@6.5 \
  --click OpenCafe@7.5 --screenshot "$art/shop_cafe.png@8.5" --click EatFood@9 --screenshot "$art/shop_cafe_eating.png@9.5" \
  --click OpenShop@12 --click OnSwitchShopNex@12.5 --screenshot "$art/shop_cloth.png@13.5" \
  --click OnSwitchShopNex@14 --click OnBuyTicket@14.5 --screenshot "$art/shop_ticket.png@15.5" \
  --click OpenLivingRoom@16 --click UpdateReferalInfo@16.5 --screenshot "$art/shop_referral.png@17.5" \
  --click OnGetReferalLink@18 --seconds 40 >"$tmp/kivo.out" 2>&1 &
kivo=$!
pids+=($kivo)
# The run ends on its last event, not at a fixed second: on a loaded machine a late frame is caught
# up at once, so a fixed end can fall before the last click's reply.
stop_when "$kivo" "$log" "InputReferalSystem: referral link copied" "shop_referral.png at" ||
  { cat "$tmp/kivo.out" >&2; fail "kivo exited with $?"; }

token="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["AuthToken"])' "$tmp/home/config/secrets.json")"
rpc() {
  curl -sf -X POST "$server/v2/rpc/$1" -H "Authorization: Bearer $token" -H 'Content-Type: application/json' --data '""'
}
# The shop showed the first lot, the purchase went through and the coins on screen followed.
grep -q "UpdateFoodShopSystem: lot Apple price 5 coins satiety 8" "$log" || fail "the food lot differs from the server's"
grep -q "InputFoodShopSystem: rpcBuyFood -> true" "$log" || fail "the purchase was refused"
grep -q "UpdateStateSystem: coins 95" "$log" || fail "the coins on screen did not follow the purchase"
grep -q "UpdateStateSystem: coins 81" "$log" || fail "the coins on screen did not follow three purchases"
# The cafe showed the plate and the pet ate; the satiety bar followed the server.
grep -q "UpdateCafeFoodSystem: 3 purchased foods" "$log" || fail "the cafe did not list the food"
grep -q "EatFoodSystem: ate Apple -> satiety 88" "$log" || fail "eating did not answer the server's satiety"
grep -qE "UpdateStateSystem: state Fatigue=[0-9.]+ Satiety=88 " "$log" || fail "the satiety bar did not follow"
list="$(rpc rpcGetPurchasedFoodList)"
grep -q Carrot <<<"$list" && grep -q Milk <<<"$list" && ! grep -q Apple <<<"$list" || fail "the pantry after the meal: $list"
# The cloth lot, the ticket (2 gems of 5), the referral panel and the copied link.
grep -q "ClothShopSystem: lot Gloves1" "$log" || fail "the cloth lot did not load"
grep -q "InputTicketSystem: 4 tickets" "$log" || fail "the ticket count did not follow the purchase"
[ "$(rpc rpcGetHardValuta)" = '{"payload":"{\"gems\":3}"}' ] || fail "the ticket was not paid in gems"
grep -q 'UpdateReferalRankSystem: 0 invited -> "The beginning of the way"' "$log" || fail "no referral rank"
grep -q "InputReferalSystem: referral link copied to the clipboard" "$log" || fail "the link was not copied"
for s in food cafe cafe_eating cloth ticket referral; do fresh "$art/shop_$s.png" || fail "no $s screenshot"; done
echo "shop integration: ok"
