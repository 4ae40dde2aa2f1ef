#!/usr/bin/env bash
# Stands in for kivo-server in the tests that start one (same flags, same "listening on" line,
# SIGTERM stops it): a whole cluster answers instead, two kivo-server processes
# ($KIVO_CLUSTER_SERVER_BIN) on a PostgreSQL kept beside the --db path, behind HAProxy on --port.
# Restarting it with the same --db finds the same database.
set -uo pipefail
port=0 db="" rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port="$2"; shift 2 ;;
    --db) db="$2"; shift 2 ;;
    *) rest+=("$1"); shift ;;
  esac
done
[ -n "$db" ] || { echo "cluster_server: --db is needed" >&2; exit 2; }
root="$(cd "$(dirname "$(readlink -f "$0")")/../.." && pwd)"
cluster_bin="${KIVO_CLUSTER_SERVER_BIN:?the kivo-server binary}"
# The database user must reach the PostgreSQL folder (the test's folder stays unreadable to it).
chmod o+x "$(dirname "$db")"
source "$root/tools/cluster.sh"
# A test database need not survive a power cut (the processes' own crashes it survives anyway).
CLUSTER_PG_OPTIONS="-c fsync=off -c full_page_writes=off"
trap 'cluster_down; exit 0' TERM INT
cluster_up "$db.cluster" "$port" 2 "${rest[@]}" || { cluster_down; exit 1; }
echo "listening on 127.0.0.1:$cluster_port"
wait
