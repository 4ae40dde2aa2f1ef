# Shared by the load scripts: `source bench/lib.sh BUILD_DIR NAME` checks the server and the
# generator exist, pins the server to 2 cores and the generator to the rest where it can, starts
# kivo-server on a free port with a temporary database (stopped at exit) and sets server, load,
# tmp, port, pid, server_pin and load_pin. With KIVO_BENCH_NOSTART=1 it starts nothing: the
# script calls `kivo_start DB [CPUS]` / `kivo_stop` itself (several servers in a row).
# Helpers: `field LINE KEY` (a key=value of a generator's line), `median V...`, `ratio A B`,
# `cpu_ticks PID` (user+system clock ticks, for how busy a process was).
build="${1:-build}"
name="${2:-load}"
server="$build/bin/kivo-server"
load="$build/bench-tools/kivo-server-load"
for b in "$server" "$load"; do
  [ -x "$b" ] || { echo "$name: $b is missing" >&2; exit 1; }
done
tmp="$(mktemp -d)"
server_pin=() load_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 4 ]; then
  server_pin=(taskset -c 0,1)
  load_pin=(taskset -c "2-$(( $(nproc) - 1 ))")
else
  echo "$name: fewer than 4 cores or no taskset; server and generator share the CPUs" >&2
fi

field() { sed -n "s/.* $2=\([0-9.]*\).*/\1/p" <<<"$1" | tail -1; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }

pid=""
# kivo_start DB [CPUS]: a server on DB (a SQLite path or a PostgreSQL URL) pinned to CPUS (the
# server's 2 cores by default) with one I/O thread per core; sets pid and port.
kivo_start() {
  local db="$1" cpus="${2:-}" pin=("${server_pin[@]}") threads=2
  if [ -n "$cpus" ] && [ ${#server_pin[@]} -gt 0 ]; then
    pin=(taskset -c "$cpus")
    threads=$(( $(taskset -c "$cpus" nproc) ))
  fi
  : >"$tmp/out"
  # The generator signs thousands of players in from one address.
  KIVO_NONCE_RATE_PER_MIN="${KIVO_NONCE_RATE_PER_MIN:-0}" KIVO_THREADS="$threads" "${pin[@]}" "$server" --port 0 \
    --db "$db" --log-level warn >"$tmp/out" 2>"$tmp/err" &
  pid=$!
  port=""
  for _ in $(seq 1 200); do
    port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/out")"
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "$name: kivo-server did not start" >&2; cat "$tmp/err" >&2; exit 1; }
}
kivo_stop() {
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}
cleanup() { kivo_stop; rm -rf "$tmp"; }
trap cleanup EXIT
[ -n "${KIVO_BENCH_NOSTART:-}" ] || kivo_start "$tmp/kivo.sqlite"
