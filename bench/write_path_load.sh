#!/usr/bin/env bash
# The write path against its database in one run, so a shared machine's noise cancels in the
# ratios. Server on 2 cores, generator on the others, 64 keep-alive connections, 256 players:
#   SQLite:     /healthcheck, the pet read (rpcGetKivoState), a state-changing RPC
#               (rpcChangeStrength +1) with the server's CPU use, and raw SQLite doing the same
#               grouped single-row "+1" updates on the same 2 cores (kivo-sqlite-baseline).
#   PostgreSQL: (when installed; fsync and synchronous commit on, the database on 2 cores of its
#               own) the pet read against `pgbench -S` and the write against pgbench simple-update.
# Rounds alternate; medians are reported. Usage: bench/write_path_load.sh BUILD_DIR
#   (KIVO_LOAD_SECONDS=5, KIVO_LOAD_ROUNDS=3, KIVO_BENCH_PG=0 skips PostgreSQL, KIVO_BENCH_SQLITE=0 SQLite)
set -uo pipefail
export KIVO_ALLOW_TUNING=true KIVO_BENCH_NOSTART=1
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/bench/lib.sh" "${1:-build}" write_path_load
baseline="$build/bench-tools/kivo-sqlite-baseline"
[ -x "$baseline" ] || { echo "write_path_load: $baseline is missing" >&2; exit 1; }
duration="${KIVO_LOAD_SECONDS:-5}"
rounds="${KIVO_LOAD_ROUNDS:-3}"
conns=64
hz="$(getconf CLK_TCK)"
status=0

# drive MODE RPC [PAYLOAD]: one generator run, its summary line.
drive() {
  local args=(--port "$port" --mode "$1" --connections "$conns" --duration "$duration")
  [ "$1" = rpc ] && args+=(--rpcs "$2" --players 256)
  [ $# -ge 3 ] && args+=(--payload "$3")
  "${load_pin[@]}" "$load" "${args[@]}" | grep '^mode=' | tail -1
}

if [ "${KIVO_BENCH_SQLITE:-1}" != 0 ]; then
kivo_start "$tmp/kivo.sqlite"
h=() r=() w=() wp=() busy=() b=()
for round in $(seq 1 "$rounds"); do
  hc="$(drive static)" || status=1
  rd="$(drive rpc rpcGetKivoState)" || status=1
  t0="$(cpu_ticks "$pid")" s0="$(date +%s.%N)"
  wr="$(drive rpc rpcChangeStrength 1)" || status=1
  t1="$(cpu_ticks "$pid")" s1="$(date +%s.%N)"
  # The server is idle now: raw SQLite gets the same 2 cores.
  bl="$("${server_pin[@]}" "$baseline" --db "$tmp/baseline.sqlite" --seconds "$duration" --group "$conns")" || status=1
  cores="$(awk -v a="$t0" -v b="$t1" -v hz="$hz" -v s0="$s0" -v s1="$s1" 'BEGIN { printf "%.2f", (b - a) / hz / (s1 - s0) }')"
  echo "write_path_load: round=$round healthcheck_rps=$(field "$hc" rps) read_rps=$(field "$rd" rps)" \
    "write_rps=$(field "$wr" rps) write_p99_ms=$(field "$wr" p99_ms) server_cores_busy=$cores" \
    "sqlite_baseline_rps=$(field "$bl" rps) errors=$(( $(field "$rd" errors) + $(field "$wr" errors) ))"
  h+=("$(field "$hc" rps)") r+=("$(field "$rd" rps)") w+=("$(field "$wr" rps)") wp+=("$(field "$wr" p99_ms)")
  busy+=("$cores") b+=("$(field "$bl" rps)")
done
kivo_stop
H="$(median "${h[@]}")" R="$(median "${r[@]}")" W="$(median "${w[@]}")" B="$(median "${b[@]}")"
echo "summary: sqlite healthcheck_rps=$H read_rps=$R read_vs_healthcheck=$(ratio "$R" "$H") write_rps=$W" \
  "write_p99_ms=$(median "${wp[@]}") server_cores_busy=$(median "${busy[@]}") sqlite_baseline_rps=$B" \
  "write_vs_sqlite=$(ratio "$W" "$B") (target >= 0.60; medians of $rounds, server on 2 cores)"
fi

# PostgreSQL: the database on cores 2-3, the generator and pgbench on the rest.
pgbin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)"
if [ "${KIVO_BENCH_PG:-1}" = 0 ] || [ ! -x "$pgbin/pgbench" ] || [ "$(nproc)" -lt 8 ] || [ ${#server_pin[@]} -eq 0 ]; then
  echo "write_path_load: PostgreSQL part skipped (KIVO_BENCH_PG=0, no PostgreSQL, or fewer than 8 cores)"
  exit $status
fi
chmod o+x "$tmp"  # the database runs as another user when the bench runs as root
pgdir="$tmp/pg"
load_pin=(taskset -c "4-$(( $(nproc) - 1 ))")
url="$(taskset -c 2,3 bash "$root/tools/pg-temp.sh" start "$pgdir")" || { echo "write_path_load: PostgreSQL did not start" >&2; exit 1; }
trap 'kivo_stop; bash "$root/tools/pg-temp.sh" stop "$pgdir"; rm -rf "$tmp"' EXIT
pgb() { "${load_pin[@]}" "$pgbin/pgbench" -h "$pgdir" -U kivo "$@" kivo; }
pgb -i -q -s 10 >/dev/null 2>&1 || { echo "write_path_load: pgbench -i failed" >&2; exit 1; }
kivo_start "$url"
pr=() pw=() ps=() pu=() pwp=()
for round in $(seq 1 "$rounds"); do
  rd="$(drive rpc rpcGetKivoState)" || status=1
  wr="$(drive rpc rpcChangeStrength 1)" || status=1
  sel="$(pgb -n -S -c "$conns" -j 4 -T "$duration" 2>/dev/null | sed -n 's/^tps = \([0-9.]*\).*/\1/p' | tail -1)"
  upd="$(pgb -n -N -c "$conns" -j 4 -T "$duration" 2>/dev/null | sed -n 's/^tps = \([0-9.]*\).*/\1/p' | tail -1)"
  echo "write_path_load: postgres round=$round read_rps=$(field "$rd" rps) pgbench_select_tps=${sel%.*}" \
    "write_rps=$(field "$wr" rps) write_p99_ms=$(field "$wr" p99_ms) pgbench_simple_update_tps=${upd%.*}" \
    "errors=$(( $(field "$rd" errors) + $(field "$wr" errors) ))"
  pr+=("$(field "$rd" rps)") pw+=("$(field "$wr" rps)") pwp+=("$(field "$wr" p99_ms)") ps+=("${sel%.*}") pu+=("${upd%.*}")
done
kivo_stop
PR="$(median "${pr[@]}")" PW="$(median "${pw[@]}")" PS="$(median "${ps[@]}")" PU="$(median "${pu[@]}")"
echo "summary: postgres read_rps=$PR pgbench_select_tps=$PS read_vs_pgbench=$(ratio "$PR" "$PS") (target >= 0.80)" \
  "write_rps=$PW write_p99_ms=$(median "${pwp[@]}") pgbench_simple_update_tps=$PU write_vs_pgbench=$(ratio "$PW" "$PU")" \
  "(target >= 1.50; medians of $rounds)"
exit $status
