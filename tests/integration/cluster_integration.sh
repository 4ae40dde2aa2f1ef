#!/usr/bin/env bash
# Two kivo-server processes on PostgreSQL behind HAProxy: the nakama-js peer test and the pet
# integration run through the load balancer as against one server; 100 parallel purchases of one
# player over both processes are exact, the nonce of one signs in at the other; kill -9 of one server under a
# write load loses no acknowledged write and fails at most the requests in flight; /healthcheck is
# 503 while the database is gone and 200 once it is back. Usage: cluster_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" cluster
command -v haproxy >/dev/null || { echo "haproxy is not installed; skipped"; exit 77; }
bash "$root/tools/pg-temp.sh" run -- true || { [ $? -eq 77 ] && { echo "no PostgreSQL; skipped"; exit 77; }; fail "PostgreSQL does not start"; }
load="$build/bench-tools/kivo-server-load"
export KIVO_CLUSTER_SERVER_BIN="$bin/kivo-server"
wrapper="$root/tests/integration/cluster_server.sh"

# 1. The official Nakama client through the load balancer.
if command -v node >/dev/null && [ -d "$root/tests/peers/node_modules" ]; then
  (cd "$root" && node tests/peers/server_nakama_js.mjs "$wrapper") >"$tmp/peer.log" 2>&1 || fail "nakama-js through the cluster"
  echo "cluster: nakama-js peer test passed through the load balancer"
else
  echo "cluster: node or the npm peers are missing; the nakama-js step is skipped"
fi

# 2. The game's pet integration, with the cluster in kivo-server's place.
fake="$tmp/build"
mkdir -p "$fake/bin"
for b in kivo kivo-wallet; do ln -s "$bin/$b" "$fake/bin/$b"; done
ln -s "$wrapper" "$fake/bin/kivo-server"
# The script changes the stored pet with the sqlite3 shell; for a cluster's database, psql does it.
mkdir -p "$tmp/shim"
cat >"$tmp/shim/sqlite3" <<SHIM
#!/usr/bin/env bash
pg="\$1.cluster/pg"
if [ -d "\$pg" ]; then
  # The cluster may be down (the script edits the database while no server runs).
  up=1; [ -S "\$pg/.s.PGSQL.5432" ] || { up=0; bash "$root/tools/pg-temp.sh" start "\$pg" >/dev/null; }
  psql -q "\$(bash "$root/tools/pg-temp.sh" url "\$pg")" -c "\$2"; rc=\$?
  [ \$up = 1 ] || bash "$root/tools/pg-temp.sh" stop "\$pg"
  exit \$rc
fi
exec "$(command -v sqlite3)" "\$@"
SHIM
chmod +x "$tmp/shim/sqlite3"
PATH="$tmp/shim:$PATH" bash "$root/tests/integration/pet_integration.sh" "$fake" >"$tmp/pet.log" 2>&1 ||
  fail "pet integration through the cluster"
echo "cluster: pet integration passed through the load balancer"

# 3. Purchases over both servers, then kill -9 one server under a write load through the load balancer.
cluster_bin="$bin/kivo-server"
source "$root/tools/cluster.sh"
trap 'cluster_down; cleanup' EXIT
chmod o+x "$tmp"
export KIVO_ALLOW_TUNING=true  # the write load is the tuning calls, a development server's
cluster_up "$tmp/c" 0 2 --content "$root/assets/server" --log-level warn || fail "the cluster did not come up"
if command -v node >/dev/null && [ -d "$root/tests/peers/node_modules" ]; then
  (cd "$root" && node tests/peers/cluster_purchases.mjs "${cluster_server_ports[0]}" "${cluster_server_ports[1]}") \
    >"$tmp/purchases.log" 2>&1 || fail "parallel purchases over both servers"
  cat "$tmp/purchases.log"
fi
conns=32
"$load" --port "$cluster_port" --mode rpc --rpcs rpcChangeStrength --payload 1 --connections "$conns" --duration 3 --warmup 0 \
  --ack-log "$tmp/acks" >"$tmp/load.log" 2>&1 &
load_pid=$!
# The kill lands once half of the players have writes stored.
under_load() {
  kill -0 "$load_pid" 2>/dev/null || fail "the load ended before the kill"
  [ "$(psql "$cluster_db" -tAc "SELECT count(*) FROM pet WHERE strength > 5" 2>/dev/null || echo 0)" -ge $((conns / 2)) ]
}
wait_for 60 under_load || fail "the write load did not reach the database"
kill -9 "${cluster_server_pids[0]}"
wait "$load_pid" || fail "the load generator failed"
cat "$tmp/load.log"
psql "$cluster_db" -tAF ' ' -c "SELECT user_id, strength FROM pet" >"$tmp/stored" || fail "cannot read the database"
python3 - "$tmp/stored" "$tmp/acks" "$conns" <<'PY' || fail "acknowledged writes are missing or too many requests failed"
import sys
stored = {u: int(v) for u, v in (l.split() for l in open(sys.argv[1]) if l.strip())}
missing = acked = failures = 0
for line in open(sys.argv[2]):
    uid, last, n, failed = line.split()
    acked += int(n); failures += int(failed)
    if last != "-" and stored.get(uid, -1) < int(last):
        missing += 1
        print(f"player {uid}: acknowledged {last}, stored {stored.get(uid)}")
print(f"acked={acked} failed_requests={failures} players_missing_writes={missing}")
# The load balancer resends only what never reached a server: what fails is what was in flight
# at the kill (one per connection) or on a reused connection to the dead server before it was
# marked down.
sys.exit(1 if missing or acked == 0 or failures > 2 * int(sys.argv[3]) else 0)
PY

# 4. The database goes away and comes back: the surviving server's health check follows.
health() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1/healthcheck" || true; }
health_is() { [ "$(health "$1")" = "$2" ]; }
survivor="${cluster_server_ports[1]}"
health_is "$survivor" 200 || fail "the surviving server is not healthy"
bash "$root/tools/pg-temp.sh" stop "$tmp/c/pg"
wait_for 30 health_is "$survivor" 503 || fail "/healthcheck is not 503 without the database"
wait_for 30 health_is "$cluster_port" 503 || fail "the load balancer still routes to a server without its database"
bash "$root/tools/pg-temp.sh" start "$tmp/c/pg" >/dev/null
wait_for 30 health_is "$survivor" 200 || fail "/healthcheck is not 200 once the database is back"
wait_for 30 health_is "$cluster_port" 200 || fail "the load balancer did not take the server back"
echo "cluster integration: ok"
