#!/usr/bin/env bash
# make run-cluster: PostgreSQL in var/cluster/pg (as an unprivileged user), two kivo-server
# processes on it, HAProxy terminating TLS on the client's port (7350, or KIVO_PORT) with a
# certificate made for the run (var/cluster/tls), and Prometheus scraping the servers with the
# shipped alert rules. KIVO_CLUSTER_TLS=0 serves plain HTTP. With KIVO_CONSOLE_PORT=0 and
# KIVO_CONSOLE_OPERATORS set, server 0's operator console is served on /console/ of the same
# port (its cookie Secure over TLS). Ctrl-C stops all of it.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cluster_bin="$build/bin/kivo-server"
source tools/cluster.sh
trap 'echo; echo "run-cluster: stopping"; cluster_down; exit 0' INT TERM
export CLUSTER_TLS="${KIVO_CLUSTER_TLS:-1}" CLUSTER_PROMETHEUS=1
rm -rf "$root/var/cluster/tls"  # a new certificate for every run
cluster_up "$root/var/cluster" "${KIVO_PORT:-7350}" "${KIVO_CLUSTER_SERVERS:-2}" --content assets/server --log-level info ||
  { cluster_down; exit 1; }
echo "run-cluster: load balancer on $cluster_scheme://127.0.0.1:$cluster_port (health checks on /healthcheck)"
if [ "$cluster_scheme" = https ]; then
  printf '[server]\ncaFile = "%s"\n' "$cluster_ca" >"$root/var/cluster/kivo-client.toml"
  echo "run-cluster: certificate authority $cluster_ca; the game trusts it with"
  echo "run-cluster:   $build/bin/kivo --config var/cluster/kivo-client.toml --server https://127.0.0.1:$cluster_port"
  echo "run-cluster:   (curl --cacert $cluster_ca https://127.0.0.1:$cluster_port/healthcheck)"
fi
[ -z "$cluster_console_url" ] || echo "run-cluster: operator console on $cluster_console_url"
for i in "${!cluster_server_ports[@]}"; do
  echo "run-cluster: kivo-server $i on 127.0.0.1:${cluster_server_ports[$i]}, metrics on 127.0.0.1:${cluster_metrics_ports[$i]}/metrics, log var/cluster/server-$i.log"
done
echo "run-cluster: Prometheus on http://127.0.0.1:$cluster_prometheus_port (rules ops/prometheus/alerts.yml; dashboard ops/grafana/kivo-server.json)"
echo "run-cluster: database $(bash tools/pg-temp.sh url "$root/var/cluster/pg"); Ctrl-C stops everything"
wait
