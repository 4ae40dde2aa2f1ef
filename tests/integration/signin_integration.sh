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
for f in signin_idle signin_signing game_started; do fresh "$art/$f.png" || fail "no screenshot $f.png"; done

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

# 6. The driver refuses what it cannot do, with a message and its exit code:
#    expected code | message fragment | arguments.
printf '[server]\nisProd = true\nhostProd = "game.kivo.example"\n' >"$tmp/prod.toml"
driver_cases=(
  "64|serverKeyProd is missing|--config $tmp/prod.toml --seconds 1"
  '64|--click at 3.00 s is after the run'"'"'s end|--click CallAutorization@3 --seconds 2'
  '64|--screenshot at 2.50 s is after the run'"'"'s end|--screenshot x.png@2.5 --seconds 2'
  '64|--tap at 9.00 s is after the run'"'"'s end|--tap 10,10@9 --seconds 2'
  '64|outside the 1080x1920 canvas|--tap 1080,10@1 --seconds 2'
  '64|--tap wants X,Y@SECONDS|--tap 10@1 --seconds 2'
  '64|--type wants FIELD=TEXT@SECONDS|--type ReferalLink@1 --seconds 2'
  '3|input field "NoSuchField" is not on screen|--type NoSuchField=abc@0.1 --seconds 1'
)
for c in "${driver_cases[@]}"; do
  IFS='|' read -r code text args <<<"$c"
  set +e
  # shellcheck disable=SC2086
  "$bin/kivo" --headless --server "$server" --home "$tmp/home-e" $args >"$tmp/driver.out" 2>&1
  got=$?
  set -e
  [ "$got" = "$code" ] || fail "driver '$args': exit $got, expected $code"
  grep -qF -- "$text" "$tmp/driver.out" || fail "driver '$args': no message \"$text\""
done

# 7. The driver's tap and typing: the referral link typed, then the Check button tapped at its
#    place on the canvas (centre 867,1584 of the 1080x1920 screen) sends the check.
play drive "$tmp/home-f" --type ReferalLink=kivo-friend@0.2 --tap 867,1584@0.4 --seconds 1
grep -q "kivo: typed into ReferalLink" "$tmp/drive.log" || fail "drive: nothing typed"
grep -q "AsyncCheckReferalLink" "$tmp/drive.log" || fail "drive: the tap did not press Check"
grep -qE "headless run ended after 1.00 s of game time \([0-9.]+ s of real time\)" "$tmp/drive.log" ||
  fail "drive: the closing line does not give the time played"

# 8. --realtime keeps game time in step with the wall clock across the 20 s sign-in break (the
#    wallet is unreachable, so the break runs to its end).
play realtime "$tmp/home-g" --realtime --wallet "http://127.0.0.1:9" --click CallAutorizationMetamask@0.2 --seconds 22
real="$(grep -oE 'of game time \([0-9.]+ s of real time' "$tmp/realtime.log" | grep -oE '[0-9]+\.[0-9]+' | tail -n1)"
python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) >= 21.9 else 1)" "$real" ||
  fail "realtime: 22 s of game time took $real s"

# 9. The settings panel's wallet test runs to its end against kivo-wallet and shows the issuer.
play testwallet "$tmp/home-h" --click SettingsButton@0.2 --click OpenTestWallet@0.4 --click TestWallet@0.6 \
  --seconds 4 --screenshot "$art/wallet_test.png@3.9"
grep -q "TestWallet: step 8 did:pkh:eip155:1:0x" "$tmp/testwallet.log" || fail "wallet test: did not reach step 8"

echo "9 passed, 0 failed"
