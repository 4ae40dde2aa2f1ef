# Shared by the load scripts: `source bench/lib.sh BUILD_DIR NAME` checks the server and the
# generator exist, pins the server to 2 cores and the generator to the rest where it can, starts
# kivo-server on a free port with a temporary database (stopped at exit) and sets server, load,
# tmp, port, server_pin and load_pin.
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
# The generator signs thousands of players in from one address.
KIVO_NONCE_RATE_PER_MIN="${KIVO_NONCE_RATE_PER_MIN:-0}" KIVO_THREADS=2 "${server_pin[@]}" "$server" --port 0 --db "$tmp/kivo.sqlite" --log-level warn >"$tmp/out" 2>"$tmp/err" &
pid=$!
cleanup() { kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$tmp"; }
trap cleanup EXIT
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/out")"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "$name: kivo-server did not start" >&2; cat "$tmp/err" >&2; exit 1; }
