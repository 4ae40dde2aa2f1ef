#!/usr/bin/env bash
# kivo starts through Velmora: the loading scene, the initialization scene (the framework's
# services wake), then the game scene loaded in the background and shown on the sign-in screen;
# the browser-wallet sign-in then starts the game. Screenshots of the loading screen and the
# sign-in screen go to <build>/artifacts/.
# Usage: velmora_start_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" velmora-start

cd "$root"
"$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content assets/server >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

"$bin/kivo" --headless --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$tmp/kivo.log" \
  --screenshot "$art/velmora_loading.png@0.05" --screenshot "$art/velmora_signin.png@0.4" \
  --click CallAutorizationMetamask@0.5 --seconds 4 >"$tmp/kivo.out" 2>&1 || fail "kivo exited with $?"
order="$(grep -oE 'scene "(kivo-loading|kivo-initialization|game)" loaded' "$tmp/kivo.log" | head -3 | tr '\n' ' ')"
[ "$order" = 'scene "kivo-loading" loaded scene "kivo-initialization" loaded scene "game" loaded ' ] \
  || fail "scenes in the wrong order: $order"
grep -q "game started" "$tmp/kivo.log" || fail "the game did not start after the loading scene"
for f in velmora_loading velmora_signin; do fresh "$art/$f.png" || fail "no screenshot $f.png"; done
if grep -q '\[error\]' "$tmp/kivo.log"; then fail "errors in the log"; fi
echo "velmora start: ok"
