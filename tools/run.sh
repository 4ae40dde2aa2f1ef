#!/usr/bin/env bash
# make run: start the local game server and the development wallet on loopback, then open the game.
# Ctrl-C (or closing the game) stops all three.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
# Logs and the keystore are for this user only (the logs carry sign-in lines).
umask 077
mkdir -p var
bin="$build/bin"
for p in kivo kivo-server kivo-wallet; do
  [ -x "$bin/$p" ] || { echo "run: $bin/$p is missing (did the build succeed?)" >&2; exit 1; }
done

pids=()
cleanup() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

SERVER_PORT="${KIVO_PORT:-7350}"
WALLET_PORT="${KIVO_WALLET_PORT:-7545}"

"$bin/kivo-server" --config config/kivo-server.toml --port "$SERVER_PORT" --db var/kivo.sqlite --content assets/server >var/kivo-server.log 2>&1 &
pids+=($!)
"$bin/kivo-wallet" serve --port "$WALLET_PORT" --keystore var/wallet.key --auto-approve >var/kivo-wallet.log 2>&1 &
pids+=($!)

# Wait for both to answer before opening the game.
up=0
for _ in $(seq 1 100); do
  if curl -fsS "http://127.0.0.1:$SERVER_PORT/healthcheck" >/dev/null 2>&1; then up=1; break; fi
  sleep 0.1
done
[ "$up" = 1 ] || { echo "run: kivo-server did not come up (see var/kivo-server.log)" >&2; exit 1; }
for _ in $(seq 1 50); do
  if curl -sS -o /dev/null "http://127.0.0.1:$WALLET_PORT/" 2>/dev/null; then break; fi
  sleep 0.1
done
echo "run: kivo-server on 127.0.0.1:$SERVER_PORT (log var/kivo-server.log), kivo-wallet on 127.0.0.1:$WALLET_PORT (log var/kivo-wallet.log)"

headless=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; playing 10 s headless (browser-wallet sign-in at 1 s), screenshots in var/" >&2
  headless=(--headless --seconds 10 --click CallAutorizationMetamask@1 --screenshot var/signin.png@0.5
            --screenshot var/game.png@9)
fi
# The client's preferences and tokens live under var/ too: removing var/ is a clean start.
"$bin/kivo" --server "http://127.0.0.1:$SERVER_PORT" --wallet "http://127.0.0.1:$WALLET_PORT" --home var/client \
  --log var/kivo.log "${headless[@]}"
