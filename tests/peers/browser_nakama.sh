#!/usr/bin/env bash
# nakama-js in a real browser (Debian's Chromium through puppeteer-core) against a real
# kivo-server: a page from an allowed origin signs in and calls RPCs, a page from another origin
# is refused by the browser. Then the headless game signs in through kivo-wallet, and the npm
# SIWE library parses the EIP-4361 message the game had signed and verifies its signature.
# Usage: browser_nakama.sh BUILD_DIR   (exit 77 when Chromium or the npm peers are missing)
set -euo pipefail
source "$(dirname "$0")/../integration/lib.sh" "$1" browser-nakama
unset DBUS_SESSION_BUS_ADDRESS
cd "$root"
chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$chromium" ] || { echo "browser nakama: no Chromium at $chromium; skipped"; exit 77; }
for m in puppeteer-core siwe @heroiclabs/nakama-js ethers; do
  [ -d "tests/peers/node_modules/$m" ] || { echo "browser nakama: tests/peers/node_modules/$m is not installed (cd tests/peers && npm ci); skipped"; exit 77; }
done

# The pages: one origin the server allows (127.0.0.1), one it does not (localhost).
node tests/peers/browser_nakama.mjs serve "$tmp/pages.out" >"$tmp/pages.log" 2>&1 &
pids+=($!)
line="$(wait_line "$tmp/pages.out" '^pages ')" || fail "the page server did not start"
read -r _ allowed refused <<<"$line"

KIVO_CORS_ORIGINS="$allowed" "$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content assets/server \
  >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
port="${line##*:}"

node tests/peers/browser_nakama.mjs browse "$allowed" "$refused" "$port" "$art" || fail "the browser run failed"

# The game's own sign-in message, read by a SIWE library.
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"
"$bin/kivo" --headless --realtime --server "http://127.0.0.1:$port" --wallet "$wallet" --home "$tmp/home" \
  --log "$tmp/game.log" --seconds 4 --click CallAutorizationMetamask@0.3 >"$tmp/game.out" 2>&1 || fail "kivo exited with $?"
grep -q "StartGame" "$tmp/game.log" || fail "the game did not sign in"
node tests/peers/browser_nakama.mjs siwe "$tmp/game.log" || fail "the SIWE library refused the game's message"
echo "browser nakama: ok"
