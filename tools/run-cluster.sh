#!/usr/bin/env bash
# make run-cluster: PostgreSQL in var/cluster/pg (as an unprivileged user), two kivo-server
# processes on it, HAProxy on the client's port (7350, or KIVO_PORT). Ctrl-C stops all of it.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cluster_bin="$build/bin/kivo-server"
source tools/cluster.sh
trap 'echo; echo "run-cluster: stopping"; cluster_down; exit 0' INT TERM
cluster_up "$root/var/cluster" "${KIVO_PORT:-7350}" "${KIVO_CLUSTER_SERVERS:-2}" --content assets/server --log-level info ||
  { cluster_down; exit 1; }
echo "run-cluster: load balancer on 127.0.0.1:$cluster_port (health checks on /healthcheck)"
for i in "${!cluster_server_ports[@]}"; do
  echo "run-cluster: kivo-server $i on 127.0.0.1:${cluster_server_ports[$i]}, metrics on 127.0.0.1:${cluster_metrics_ports[$i]}/metrics, log var/cluster/server-$i.log"
done
echo "run-cluster: database $(bash tools/pg-temp.sh url "$root/var/cluster/pg"); Ctrl-C stops everything"
wait
