#!/usr/bin/env bash
# The cluster's load balancer and one server on this host (as make run-cluster has them): a
# client that connects to the server directly cannot claim another address in X-Forwarded-For,
# and clients through HAProxy each get their own getnonce allowance, forged header or not.
# Usage: proxy_forgery_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" proxy
command -v haproxy >/dev/null || { echo "haproxy is not installed; skipped"; exit 77; }
source "$root/tools/cluster.sh"
cluster_bin="$bin/kivo-server"
trap 'cluster_down; cleanup' EXIT
export KIVO_NONCE_RATE_PER_MIN=5
CLUSTER_DB="$tmp/kivo.sqlite" cluster_up "$tmp/cluster" 0 1 --content "$root/assets/server" --log-level warn ||
  fail "the cluster does not start"
server="${cluster_server_ports[0]}"

# getnonce N times from a source address to a port, each with a new forged X-Forwarded-For:
# prints the statuses.
nonces() {
  local from="$1" port="$2" n="$3" out=""
  for i in $(seq 1 "$n"); do
    out+="$(curl -s -o /dev/null -w '%{http_code}' --interface "$from" -X POST -H "X-Forwarded-For: 127.9.$i.$i" \
      "http://127.0.0.1:$port/v2/rpc/getnonce?http_key=defaulthttpkey&unwrap=") "
  done
  echo "${out% }"
}

want="200 200 200 200 200 429 429 429"
got="$(nonces 127.0.0.1 "$server" 8)"
[ "$got" = "$want" ] || fail "a client on the balancer's host forged its address straight to the server: $got"
got="$(nonces 127.0.0.3 "$cluster_port" 8)"
[ "$got" = "$want" ] || fail "a client forged its address through the balancer: $got"
got="$(nonces 127.0.0.4 "$cluster_port" 1)"
[ "$got" = "200" ] || fail "another client behind the balancer shares the first one's limit: $got"
echo "proxy: direct and balanced clients are each counted as themselves"
