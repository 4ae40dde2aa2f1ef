#!/usr/bin/env bash
# The operator console in a real browser against a real kivo-server: the headless game signs a
# new player in through kivo-wallet, an operator finds that player in Chromium and grants coins,
# and the headless game then shows the new balance. Screenshots go to <build>/artifacts/console_*.png.
# Usage: console_browser.sh BUILD_DIR   (exit 77 when Chromium or puppeteer-core is missing)
set -euo pipefail
source "$(dirname "$0")/../integration/lib.sh" "$1" console
unset DBUS_SESSION_BUS_ADDRESS
cd "$root"
chromium="${CHROMIUM:-/usr/bin/chromium}"
[ -x "$chromium" ] || { echo "console browser: no Chromium at $chromium; skipped"; exit 77; }
[ -d tests/peers/node_modules/puppeteer-core ] || { echo "console browser: tests/peers not installed; skipped"; exit 77; }

password="browser-test-$RANDOM-$RANDOM"
hash="$(printf '%s\n' "$password" | "$bin/kivo-server" hash-password)"
KIVO_CONSOLE_PORT=0 KIVO_CONSOLE_OPERATORS="ops:$hash" \
  "$bin/kivo-server" --port 0 --db "$tmp/console.sqlite" --content assets/server >"$tmp/server.out" 2>"$tmp/console-server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
line="$(wait_line "$tmp/server.out" '^console on ')" || fail "the console did not start"
console="${line#console on }"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

# play NAME 'TEXT[|TEXT...]' [ARGS...]: a headless run that ends once its log holds each TEXT (at
# most 30 s), not at a fixed second a loaded machine may reach before the event.
play() {
  local name="$1" texts pid
  IFS='|' read -ra texts <<<"$2"
  shift 2
  "$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$tmp/$name.log" \
    --seconds 30 "$@" >"$tmp/$name.out" 2>&1 &
  pid=$!
  pids+=($pid)
  stop_when "$pid" "$tmp/$name.log" "${texts[@]}" || { cat "$tmp/$name.out" >&2; fail "kivo ($name) exited with $?"; }
}
play first "UpdateStateSystem: coins 100" --click CallAutorizationMetamask@0.3
grep -q "UpdateStateSystem: coins 100" "$tmp/first.log" || fail "the new player does not show 100 coins"
# The wallet's own address (EIP-55 case), as a support mail would quote it.
line="$(expect -E "$tmp/wallet.log" 'serving 0x[0-9a-fA-F]{40}' "no address in the wallet log")" || exit 1
address="$(grep -oE '0x[0-9a-fA-F]{40}' <<<"$line")"

node tests/console/console_browser.mjs "$console" ops "$password" "$address" "$art" || fail "the browser run failed"
expect "$tmp/server.out" 'console: operator=ops action=grant' "the grant is not in the server log" >/dev/null

# The game, started again with its stored session, shows the granted coins.
play after "UpdateStateSystem: coins 350|console_game_after.png at" --click CallAutorizationMetamask@0.3 \
  --screenshot "$art/console_game_after.png@3.5"
grep -q "UpdateStateSystem: coins 350" "$tmp/after.log" || fail "the game does not show the granted coins"
for s in status player audit game_after; do fresh "$art/console_$s.png" || fail "no $s screenshot"; done
echo "console browser: ok"
