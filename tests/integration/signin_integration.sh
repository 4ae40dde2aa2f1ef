#!/usr/bin/env bash
# The headless game signs in through each wallet route against a real kivo-server (temporary
# database) and a real kivo-wallet (temporary keystore, auto-approve) on free loopback ports;
# a restart with the stored tokens refreshes the session without the wallet. Screenshots of
# the sign-in screen go to <build>/artifacts/.
# Usage: signin_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" signin

cd "$root"
"$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content assets/server >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)

line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"
echo "server $server, wallet $wallet"

# play NAME HOME ARGS...: a headless run of the game; its log is $tmp/NAME.log.
play() {
  local name="$1" home="$2"
  shift 2
  "$bin/kivo" --headless --server "$server" --wallet "$wallet" --home "$home" --log "$tmp/$name.log" "$@" \
    >"$tmp/$name.out" 2>&1 || fail "$name: kivo exited with $?"
}
started() { grep -q "StartGame" "$tmp/$1.log" && grep -q "EcsStartup: " "$tmp/$1.log" && grep -q "game started" "$tmp/$1.log"; }

# 1. The browser-wallet route, with screenshots of the sign-in screen idle and signing in.
play browser "$tmp/home-a" --click CallAutorizationMetamask@0.5 --seconds 4 \
  --screenshot "$art/signin_idle.png@0.3" --screenshot "$art/signin_signing.png@0.55" \
  --screenshot "$art/game_started.png@3.5"
started browser || fail "browser route: the game did not start"
grep -q "nonce end" "$tmp/browser.log" || fail "browser route: no nonce was fetched"
grep -q "safe tokens" "$tmp/browser.log" || fail "browser route: tokens were not stored"
for f in signin_idle signin_signing game_started; do [ -s "$art/$f.png" ] || fail "no screenshot $f.png"; done

# 2. The pairing-URI route on a fresh home.
play pairing "$tmp/home-b" --click CallAutorization@0.5 --seconds 6
started pairing || fail "pairing route: the game did not start"
grep -q "Open wallet    wc:" "$tmp/pairing.log" || fail "pairing route: no pairing URI was opened"

# 3. Restarting with the stored tokens of run 1: the session is refreshed, no wallet.
play restart "$tmp/home-a" --click CallAutorizationMetamask@0.5 --seconds 4
started restart || fail "restart: the game did not start"
if grep -q "nonce start" "$tmp/restart.log"; then fail "restart: the wallet was asked again"; fi

# 4. No server: a clear message and a non-zero exit.
if "$bin/kivo" --headless --server "http://127.0.0.1:9" --home "$tmp/home-c" --seconds 1 >"$tmp/down.out" 2>&1; then
  fail "an unreachable server must fail the run"
fi
grep -q "cannot reach the game server" "$tmp/down.out" || fail "unreachable server: unclear message"

# 5. A widget that is not on screen fails the run.
if "$bin/kivo" --headless --server "$server" --home "$tmp/home-d" --click NoSuchWidget@0.1 --seconds 1 >"$tmp/nowidget.out" 2>&1; then
  fail "a missing widget must fail the run"
fi
grep -q 'widget "NoSuchWidget" is not on screen' "$tmp/nowidget.out" || fail "missing widget: unclear message"

echo "5 passed, 0 failed"
