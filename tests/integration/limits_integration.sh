#!/usr/bin/env bash
# Both servers with a small descriptor limit (256) and more idle connections from one client than
# it allows: each keeps answering new clients, stays under its connection cap, and logs the
# pressure a few times rather than on every failed accept.
# Usage: limits_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" limits

cd "$root"
(ulimit -n 256 && exec "$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content assets/server) \
  >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
(ulimit -n 256 && exec "$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve) \
  >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server_port="${line##*:}"
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet_port="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1 | sed 's/.*://')"

# 300 idle connections to each: more than the 256 descriptors either process has.
held=()
for port in "$server_port" "$wallet_port"; do
  for _ in $(seq 1 300); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port" || fail "could not open an idle connection to $port"
    held+=("$fd")
  done
done
# Each has met its cap before a new client knocks.
expect -E "$tmp/server.out" 'accept failed|connections open, the cap' "kivo-server never reached its cap (was the limit applied?)" >/dev/null
expect -E "$tmp/wallet.log" 'accept failed|connections open, the cap' "kivo-wallet never reached its cap (was the limit applied?)" >/dev/null
for port in "$server_port" "$wallet_port"; do
  code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "http://127.0.0.1:$port/healthcheck")" || true
  [ "$code" = 200 ] || fail "a new client got no answer from port $port while it was flooded (HTTP $code)"
done
for fd in "${held[@]}"; do exec {fd}>&-; done

for name in server wallet; do
  cat "$tmp/$name.out" "$tmp/$name.log" >"$tmp/$name-all.txt"  # the server logs on stdout, the wallet on stderr
  lines="$(grep -c 'accept failed\|connections open, the cap' "$tmp/$name-all.txt" || true)"
  size="$(stat -c %s "$tmp/$name-all.txt")"
  [ "$lines" -ge 1 ] || fail "kivo-$name never reached its cap (was the limit applied?)"
  [ "$lines" -le 10 ] || fail "kivo-$name logged the pressure $lines times"
  [ "$size" -lt 200000 ] || fail "kivo-$name wrote $size bytes of log"
done
echo "limits: both servers answered new clients past their descriptor limit"
