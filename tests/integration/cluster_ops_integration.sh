#!/usr/bin/env bash
# The cluster as make run-cluster starts it, on one server and SQLite: HAProxy terminates TLS
# with the run's own certificate; the game reaches it over HTTPS trusting that certificate
# through its caFile setting (and is refused without it: verification stays on); Prometheus
# scrapes the server, loads the shipped rules, and answers the request counter on its HTTP API.
# Usage: cluster_ops_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" clusterops
command -v haproxy >/dev/null || { echo "haproxy is not installed (make deps); skipped"; exit 77; }
command -v openssl >/dev/null || { echo "openssl is not installed (make deps); skipped"; exit 77; }
prometheus=1
command -v prometheus >/dev/null || { prometheus=0; echo "prometheus is not installed (make deps): its part is skipped"; }
cd "$root"
cluster_bin="$bin/kivo-server"
source tools/cluster.sh
trap 'cluster_down; cleanup' EXIT

password="cluster console password"
hash="$(echo "$password" | "$bin/kivo-server" hash-password)"
KIVO_CONSOLE_PORT=0 KIVO_CONSOLE_OPERATORS="ops:$hash" KIVO_CONSOLE_ASSETS="$root/assets/console" \
CLUSTER_DB="$tmp/kivo.sqlite" CLUSTER_TLS=1 CLUSTER_PROMETHEUS=$prometheus CLUSTER_SCRAPE_INTERVAL=1s \
  cluster_up "$tmp/c" 0 1 --content assets/server --log-level warn || fail "the cluster did not come up"
https="https://127.0.0.1:$cluster_port"
[ "$cluster_scheme" = https ] && [ -s "$cluster_ca" ] || fail "no certificate authority for the run"
[ "$(stat -c %a "$tmp/c/tls/haproxy.pem")" = 600 ] || fail "the TLS key is readable by others"

# --- TLS: trusted through the run's authority only
curl -fsS --cacert "$cluster_ca" "$https/healthcheck" >/dev/null || fail "no HTTPS with the run's authority"
rc=0; curl -fsS "$https/healthcheck" >/dev/null 2>"$tmp/curl.err" || rc=$?
[ "$rc" = 60 ] || fail "HTTPS without the authority was not refused by verification (curl $rc: $(cat "$tmp/curl.err"))"
curl -fsS "http://127.0.0.1:$cluster_port/healthcheck" >/dev/null 2>&1 && fail "plain HTTP answered on the TLS port"

"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"
# play NAME CONFIG: the headless game signing in through the browser-wallet route.
play() {
  "$bin/kivo" --headless --config "$2" --server "$https" --wallet "$wallet" --home "$tmp/home-$1" --log "$tmp/$1.log" \
    --click CallAutorizationMetamask@0.5 --seconds 4 >"$tmp/$1.out" 2>&1
}
printf '[server]\ncaFile = "%s"\n' "$cluster_ca" >"$tmp/trusting.toml"
play trusting "$tmp/trusting.toml" || fail "the game did not run over HTTPS: $(tail -5 "$tmp/trusting.out")"
grep -q "game started" "$tmp/trusting.log" || fail "the game did not sign in over HTTPS"
printf '[server]\n' >"$tmp/default.toml"
if play untrusting "$tmp/default.toml"; then fail "the game trusted a certificate no setting names"; fi
grep -q "cannot reach the game server" "$tmp/untrusting.out" || fail "untrusted certificate: unclear message"
printf '[server]\ncaFile = "missing.pem"\n' >"$tmp/missing.toml"
if play missing "$tmp/missing.toml"; then fail "a missing caFile was not reported"; fi
grep -q "caFile .*missing.pem is not a file" "$tmp/missing.out" || fail "missing caFile: unclear message"
# The console through the same TLS frontend: its session cookie is Secure.
[ "$cluster_console_url" = "$https/console/" ] || fail "the console is not behind the load balancer ($cluster_console_url)"
curl -fsS --cacert "$cluster_ca" -D "$tmp/login.headers" -o /dev/null -X POST "${https}/console/api/login" \
  -H 'Content-Type: application/json' --data "{\"name\":\"ops\",\"password\":\"$password\"}" ||
  fail "no console sign-in over HTTPS"
grep -i '^set-cookie: kivo_console=' "$tmp/login.headers" | grep -q '; Secure' || fail "the console cookie over TLS is not Secure"
echo "cluster ops: TLS ok"

[ "$prometheus" = 1 ] || exit 0
# --- Prometheus: a scrape, the counter through its HTTP API, the rules loaded and recording
prom="http://127.0.0.1:$cluster_prometheus_port"
# query EXPR: the first sample's value, or nothing.
query() {
  curl -fsS --get "$prom/api/v1/query" --data-urlencode "query=$1" 2>/dev/null |
    python3 -c 'import json,sys; r=json.load(sys.stdin)["data"]["result"]; print(r[0]["value"][1] if r else "")'
}
# wait_query EXPR: until it has a sample above zero (scrapes every second; at most 30 s).
wait_query() {
  local v=""
  for _ in $(seq 1 150); do
    v="$(query "$1" || true)"
    [ -n "$v" ] && python3 -c "import sys; sys.exit(0 if float('$v') > 0 else 1)" && { echo "$v"; return 0; }
    sleep 0.2
  done
  return 1
}
n="$(wait_query 'sum(kivo_requests_total{job="kivo-server"})')" || fail "Prometheus never got the request counter"
echo "prometheus: kivo_requests_total = $n"
[ "$(query 'up{job="kivo-server"}')" = 1 ] || fail "the server's scrape target is not up"
curl -fsS "$prom/api/v1/rules" | grep -q '"KivoServerDown"' || fail "the alert rules are not loaded"
wait_query 'instance:kivo_requests:rate5m' >/dev/null || fail "the recording rules record nothing"
echo "cluster ops: Prometheus ok"
