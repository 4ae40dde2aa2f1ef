#!/usr/bin/env bash
# The pet polling load through HAProxy, on 4 cores in all for the database, the servers and the
# load balancer (the generator runs on the other cores): one kivo-server on PostgreSQL, two on
# PostgreSQL, and one on SQLite for comparison. Every player polls rpcGetKivoState,
# rpcGetSoftValuta and rpcGetHardValuta every 0.1 s on its keep-alive connection; N steps up and
# the largest N held with p99 < 50 ms and no errors is reported, with the two-to-one ratio.
# Usage: bench/cluster_load.sh BUILD_DIR  (KIVO_CLUSTER_STEPS="500 1000 ...", KIVO_CLUSTER_SECONDS=5)
set -uo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
load="$build/bench-tools/kivo-server-load"
for b in "$build/bin/kivo-server" "$load"; do [ -x "$b" ] || { echo "cluster_load: $b is missing" >&2; exit 1; }; done
command -v haproxy >/dev/null || { echo "cluster_load: haproxy is not installed (make deps); skipped"; exit 0; }
[ "$(nproc)" -ge 8 ] || { echo "cluster_load: needs 8 cores (4 for the cluster, the rest for the generator); skipped"; exit 0; }
steps="${KIVO_CLUSTER_STEPS:-500 1000 1500 2000 3000 4000 5000 6000 8000}"
duration="${KIVO_CLUSTER_SECONDS:-5}"
limit_ms=50
tmp="$(mktemp -d "${TMPDIR:-/tmp}/kivo-cluster-load.XXXXXX")"
chmod o+x "$tmp"
cluster_bin="$build/bin/kivo-server"
source "$root/tools/cluster.sh"
trap 'cluster_down; [ -n "${KIVO_KEEP_TMP:-}" ] || rm -rf "$tmp"' EXIT
export KIVO_NONCE_RATE_PER_MIN=0 KIVO_THREADS=2 CLUSTER_MAXCONN=9500
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
gen_pin=(taskset -c "4-$(( $(nproc) - 1 ))")

# run_config NAME SERVERS [DB]: prints the players held.
run_config() {
  local name="$1" servers="$2" best=0
  CLUSTER_DB="${3:-}" cluster_up "$tmp/$name" 0 "$servers" --content "$root/assets/server" --log-level warn ||
    { echo "cluster_load: $name did not come up" >&2; cluster_down; echo 0; return; }
  for n in $steps; do
    "${gen_pin[@]}" "$load" --port "$cluster_port" --mode poll --rpcs rpcGetKivoState,rpcGetSoftValuta,rpcGetHardValuta \
      --players "$n" --interval 0.1 --warmup 3 --duration "$duration" --threads 4 >"$tmp/$name-$n.txt" 2>&1
    local line p99 rps errors held
    line="$(grep '^mode=poll' "$tmp/$name-$n.txt" | tail -1)"
    p99="$(sed -n 's/.* p99_ms=\([0-9.]*\).*/\1/p' <<<"$line")"
    rps="$(sed -n 's/.* rps=\([0-9]*\).*/\1/p' <<<"$line")"
    errors="$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$line")"
    [ -n "$line" ] || { p99=999; errors=1; }
    held="$(awk -v p="$p99" -v l="$limit_ms" -v e="$errors" 'BEGIN { print (p < l && e == 0) ? "yes" : "no" }')"
    echo "cluster_load: $name players=$n rps=${rps:-0} p99_ms=$p99 errors=${errors:-?} held=$held" >&2
    if [ "$held" = yes ]; then best=$n; else break; fi
  done
  # Where the time goes at the limit: the servers' own view (request time vs database time).
  for i in "${!cluster_metrics_ports[@]}"; do
    local m
    m="$(curl -s "http://127.0.0.1:${cluster_metrics_ports[$i]}/metrics")"
    awk -v who="$name server $i" '
      /^kivo_request_duration_seconds_sum\{route="rpc"/ { req += $2 }
      /^kivo_request_duration_seconds_count\{route="rpc"/ { n += $2 }
      /^kivo_db_seconds_total/ { db += $2 }
      END { if (n) printf "cluster_load: %s requests=%d mean_request_ms=%.3f mean_db_ms=%.3f\n", who, n, 1000*req/n, 1000*db/n > "/dev/stderr" }' <<<"$m"
  done
  cluster_down
  echo "$best"
}

# The cluster's processes (and their children) get cores 0-3; the generator is pinned apart.
taskset -cp 0-3 $$ >/dev/null
one="$(run_config pg1 1)"
two="$(run_config pg2 2)"
lite="$(run_config sqlite1 1 "$tmp/sqlite1.sqlite")"
ratio="$(awk -v a="$one" -v b="$two" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "n/a" }')"
echo "summary: pet polling held players through HAProxy on 4 cores (p99 < ${limit_ms} ms): PostgreSQL 1 server=$one, 2 servers=$two (ratio ${ratio}x), SQLite 1 server=$lite"
