#!/usr/bin/env bash
# kill -9 of kivo-server under a group-commit write load (every call changes a value): after a
# restart, every acknowledged write is in the database and the database passes its integrity
# check. Usage: store_kill_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" storekill
load="$build/bench-tools/kivo-server-load"
[ -x "$load" ] || { echo "kivo-server-load is not built; skipped"; exit 77; }
db="$tmp/kivo.sqlite"

start_server() {
  # The write load is the tuning calls, a development server's.
  KIVO_ALLOW_TUNING=true "$bin/kivo-server" --port "${1:-0}" --db "$db" --content "$root/assets/server" --log-level warn >"$tmp/server.out" 2>>"$tmp/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  wait_line "$tmp/server.out" '^listening on ' >/dev/null || fail "kivo-server did not start"
  port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/server.out")"
}

start_server
# 32 players, each a closed loop of +1 strength; the server dies once half of them have writes
# stored, comes back on the same port a moment later, and the load goes on through it.
"$load" --port "$port" --mode rpc --rpcs rpcChangeStrength --payload 1 --connections 32 --duration 3 --warmup 0 \
  --ack-log "$tmp/acks" >"$tmp/load.log" 2>&1 &
load_pid=$!
start_strength="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["start"]["Strength"])' "$root/assets/server/pet.json")"
under_load() {
  kill -0 "$load_pid" 2>/dev/null || fail "the load ended before the kill"
  [ "$(sqlite3 -cmd '.timeout 1000' "$db" "SELECT count(*) FROM pet WHERE strength > $start_strength" 2>/dev/null || echo 0)" -ge 16 ]
}
wait_for 60 under_load || fail "the write load did not reach the database"
kill -9 "$server_pid"
wait "$server_pid" 2>/dev/null || true
sleep 0.2  # the outage: the load's requests fail meanwhile
start_server "$port"
wait "$load_pid" || fail "the load generator failed"
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
cat "$tmp/load.log"

python3 - "$db" "$tmp/acks" <<'PY' || fail "acknowledged writes are missing"
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok", "integrity check failed"
stored = dict(db.execute("SELECT user_id, strength FROM pet"))
missing, acked, failures = 0, 0, 0
for line in open(sys.argv[2]):
    uid, last, n, failed = line.split()
    failures += int(failed)
    if last == "-":
        continue
    acked += int(n)
    # The last acknowledged value is stored (or a later one whose answer the kill cut off).
    if stored.get(uid, -1) < int(last):
        missing += 1
        print(f"player {uid}: acknowledged {last}, stored {stored.get(uid)}")
print(f"acked={acked} failed_requests={failures} players_missing_writes={missing}")
assert acked > 0 and failures > 0, "the kill did not land under load"
sys.exit(1 if missing else 0)
PY
echo "store kill integration: ok"
