#!/usr/bin/env bash
# Backups under write load, then restores: every write acknowledged before the backup began is in
# the copy, the copy passes its integrity check, and a server runs on the restored database.
# SQLite: `kivo-server backup` on the live server, `kivo-server restore` (refused while the server
# runs). PostgreSQL: pg_dump --format=custom on the live database, pg_restore into a new one (that
# part is skipped, saying so, where PostgreSQL is not installed).
# Usage: backup_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" backup
load="$build/bench-tools/kivo-server-load"
[ -x "$load" ] || { echo "kivo-server-load is not built; skipped"; exit 77; }
chmod 755 "$tmp"  # the throw-away PostgreSQL runs as nobody

start_server() {  # start_server DB: the write load is the tuning calls, a development server's
  KIVO_ALLOW_TUNING=true "$bin/kivo-server" --port 0 --db "$1" --content "$root/assets/server" --log-level warn \
    >"$tmp/server.out" 2>>"$tmp/server.log" &
  server_pid=$!
  pids+=("$server_pid")
  wait_line "$tmp/server.out" '^listening on ' >/dev/null || fail "kivo-server did not start on $1"
  port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/server.out")"
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  : >"$tmp/server.out"
}
load() {  # load SECONDS ACKS: 12 players, each a closed loop of +1 strength
  "$load" --port "$port" --mode rpc --rpcs rpcChangeStrength --payload 1 --connections 12 --duration "$1" --warmup 0 \
    --ack-log "$2" >>"$tmp/load.log" 2>&1
}
# wait_writes COUNT_CMD N: until the database has more than N pets (the second load is writing).
wait_writes() {
  for _ in $(seq 1 400); do
    [ "$($1)" -gt "$2" ] && return 0
    sleep 0.05
  done
  fail "the second load never wrote"
}
# check PETS_BEFORE PETS_COPY PETS_LIVE: the copy has every write acknowledged before the backup
# (the first load's acks), and nothing the live database never had.
check() {
  python3 - "$tmp/acks1" "$@" <<'PY' || fail "$(basename "$2"): acknowledged writes are missing from the copy"
import sys
acks, copy, live = sys.argv[1], sys.argv[2], sys.argv[3]
def pets(path):
    return {u: int(s) for u, s in (l.split("|") for l in open(path).read().split())}
copy, live = pets(copy), pets(live)
missing = 0
for line in open(acks):
    uid, last, n, failed = line.split()
    if last != "-" and copy.get(uid, -1) < int(last):
        missing += 1
        print(f"player {uid}: acknowledged {last} before the backup, the copy has {copy.get(uid)}")
phantom = [u for u, s in copy.items() if s > live.get(u, -1)]
print(f"players={len(copy)} missing={missing} phantom={len(phantom)}")
assert len(copy) >= 12, "the first load's players are not in the copy"
sys.exit(1 if missing or phantom else 0)
PY
}

# --- SQLite
db="$tmp/kivo.sqlite"
start_server "$db"
load 1 "$tmp/acks1"
pets_sqlite() { sqlite3 "$1" "SELECT COUNT(*) FROM pet"; }
before="$(pets_sqlite "$db")"
load 3 "$tmp/acks2" &
load_pid=$!
pids+=("$load_pid")
wait_writes "pets_sqlite $db" "$before"
"$bin/kivo-server" backup "$tmp/backup.sqlite" --db "$db" >"$tmp/backup.out" 2>&1 || fail "backup: $(cat "$tmp/backup.out")"
cat "$tmp/backup.out"
if "$bin/kivo-server" restore "$tmp/backup.sqlite" --db "$db" >"$tmp/restore.out" 2>&1; then
  fail "restore overwrote the database of a running server"
fi
grep -q "in use by a running kivo-server" "$tmp/restore.out" || fail "restore refused unclearly: $(cat "$tmp/restore.out")"
wait "$load_pid" || fail "the load generator failed"
[ "$(sqlite3 "$tmp/backup.sqlite" 'PRAGMA integrity_check')" = ok ] || fail "the copy fails its integrity check"
sqlite3 "$tmp/backup.sqlite" "SELECT user_id || '|' || strength FROM pet" >"$tmp/copy.pets"
sqlite3 "$db" "SELECT user_id || '|' || strength FROM pet" >"$tmp/live.pets"
check "$tmp/copy.pets" "$tmp/live.pets"
stop_server

"$bin/kivo-server" restore "$tmp/backup.sqlite" --db "$db" >"$tmp/restore.out" 2>&1 || fail "restore: $(cat "$tmp/restore.out")"
cat "$tmp/restore.out"
ls "$db".before-restore-* >/dev/null || fail "the replaced database was not kept"
start_server "$db"
curl -fsS "http://127.0.0.1:$port/healthcheck" >/dev/null || fail "the restored database does not serve"
stop_server
[ "$(sqlite3 "$db" "SELECT user_id || '|' || strength FROM pet")" = "$(cat "$tmp/copy.pets")" ] ||
  fail "the restored database differs from the backup"
echo "backup integration: SQLite ok"

# --- PostgreSQL: pg_dump on the live database, pg_restore into a new one
if ! url="$(bash "$root/tools/pg-temp.sh" start "$tmp/pg" "-c fsync=off" 2>"$tmp/pg.log")"; then
  grep -q "not installed" "$tmp/pg.log" && { echo "backup integration: PostgreSQL is not installed; its part skipped"; exit 0; }
  fail "PostgreSQL does not start"
fi
trap 'bash "$root/tools/pg-temp.sh" stop "$tmp/pg"; cleanup' EXIT
pgdir="$(cd "$tmp/pg" && pwd)"
restored="postgresql:///kivo_restored?host=$pgdir&user=kivo"
pets_pg() { psql -qtA "$1" -c "SELECT COUNT(*) FROM pet"; }
: >"$tmp/acks1"
start_server "$url"
load 1 "$tmp/acks1"
before="$(pets_pg "$url")"
load 3 "$tmp/acks2" &
load_pid=$!
pids+=("$load_pid")
wait_writes "pets_pg $url" "$before"
pg_dump --format=custom --file "$tmp/kivo.dump" "$url" || fail "pg_dump failed"
wait "$load_pid" || fail "the load generator failed"
psql -q "$url" -c "CREATE DATABASE kivo_restored" >/dev/null
pg_restore --no-owner --exit-on-error --dbname "$restored" "$tmp/kivo.dump" || fail "pg_restore failed"
psql -qtA "$restored" -c "SELECT user_id || '|' || strength FROM pet" >"$tmp/copy.pets"
psql -qtA "$url" -c "SELECT user_id || '|' || strength FROM pet" >"$tmp/live.pets"
check "$tmp/copy.pets" "$tmp/live.pets"
stop_server
"$bin/kivo-server" migrate --check --db "$restored" >"$tmp/check.out" || fail "the restored schema is not current: $(cat "$tmp/check.out")"
start_server "$restored"
curl -fsS "http://127.0.0.1:$port/healthcheck" >/dev/null || fail "the restored database does not serve"
stop_server
echo "backup integration: PostgreSQL ok"
