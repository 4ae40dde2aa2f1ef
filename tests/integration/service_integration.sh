#!/usr/bin/env bash
# kivo-server as a service: readiness and stopping through $NOTIFY_SOCKET (sd_notify), log lines
# in the journal's form when JOURNAL_STREAM names its output, SIGHUP reopening a rotated log file
# and reading log_level again, SIGUSR1/SIGUSR2 changing the level without a restart.
# Usage: service_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" service
server=(env KIVO_CONSOLE_PORT=-1 "$bin/kivo-server" --port 0 --content "$root/assets/server")

# --- readiness: READY=1 arrives once the port answers; STOPPING=1 on SIGTERM
python3 - "$tmp/notify" "$tmp/notify.log" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(60)
with open(sys.argv[2], "a") as log:
    for _ in range(2):
        log.write(s.recv(4096).decode() + "\n")
        log.flush()
PY
listener=$!
pids+=("$listener")
for _ in $(seq 1 200); do [ -S "$tmp/notify" ] && break; sleep 0.05; done
NOTIFY_SOCKET="$tmp/notify" "${server[@]}" --db "$tmp/a.sqlite" >"$tmp/a.out" 2>"$tmp/a.log" &
pid=$!
pids+=("$pid")
wait_line "$tmp/notify.log" '^READY=1$' 400 >/dev/null || fail "no READY=1"
port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/a.out")"
[ -n "$port" ] || fail "READY=1 came before the port was known"
curl -fsS "http://127.0.0.1:$port/healthcheck" >/dev/null || fail "ready but not answering"
kill -TERM "$pid"
wait_line "$tmp/notify.log" '^STOPPING=1$' 400 >/dev/null || fail "no STOPPING=1"
wait "$pid" || fail "kivo-server did not stop cleanly"
wait "$listener" || true

# --- the journal's form: "<priority>message", no time stamp (journald stamps it)
: >"$tmp/j.out"
JOURNAL_STREAM="$(stat -c '%d:%i' "$tmp/j.out")" "${server[@]}" --db "$tmp/j.sqlite" --log-level info >>"$tmp/j.out" 2>"$tmp/j.log" &
pid=$!
pids+=("$pid")
wait_line "$tmp/j.out" '^<6>listening on ' >/dev/null || fail "no journal-form info line: $(head -3 "$tmp/j.out")"
kill -TERM "$pid"
wait "$pid" || true
grep -E '^[0-9]{4}-' "$tmp/j.out" && fail "time-stamped lines in the journal form"

# --- a log file: SIGHUP after logrotate moved it; levels by SIGUSR1/SIGUSR2 and by the settings
printf 'log_level = "info"\n' >"$tmp/kivo.toml"
"${server[@]}" --config "$tmp/kivo.toml" --db "$tmp/l.sqlite" --log-file "$tmp/server.log" >"$tmp/l.out" 2>"$tmp/l.err" &
pid=$!
pids+=("$pid")
wait_line "$tmp/l.out" '^listening on ' >/dev/null || fail "kivo-server with a log file did not start"
port="$(sed -n 's/^listening on [0-9.]*:\([0-9]*\)$/\1/p' "$tmp/l.out")"
grep -q ' info listening on ' "$tmp/server.log" || fail "the log file has no start-up line"
mv "$tmp/server.log" "$tmp/server.log.1"
kill -HUP "$pid"
wait_line "$tmp/server.log" 'log: file reopened' >/dev/null || fail "SIGHUP did not reopen the log file"
grep -q 'log: file reopened' "$tmp/server.log.1" && fail "the reopen went into the rotated file"

kill -USR1 "$pid"  # info -> debug: each request logs a line
wait_line "$tmp/server.log" 'log: level debug \(SIGUSR1\)' >/dev/null || fail "SIGUSR1 did not change the level"
curl -s "http://127.0.0.1:$port/v2/rpc/rpcTest" -o /dev/null -X POST
wait_line "$tmp/server.log" ' debug request route=' >/dev/null || fail "no request line at debug"
kill -USR2 "$pid"
wait_line "$tmp/server.log" 'log: level info \(SIGUSR2\)' >/dev/null || fail "SIGUSR2 did not change the level"
n="$(grep -c ' debug request route=' "$tmp/server.log")"
curl -s "http://127.0.0.1:$port/v2/rpc/rpcTest" -o /dev/null -X POST
printf 'log_level = "warn"\n' >"$tmp/kivo.toml"
kill -HUP "$pid"
wait_line "$tmp/server.log" 'log: level warn \(SIGHUP' >/dev/null || fail "SIGHUP did not read log_level again"
[ "$(grep -c ' debug request route=' "$tmp/server.log")" = "$n" ] || fail "a request was logged at info level"
printf 'log_level = "loud"\n' >"$tmp/kivo.toml"
kill -HUP "$pid"
wait_line "$tmp/server.log" 'settings not read again, level kept' >/dev/null || fail "a bad log_level was not reported"
curl -fsS "http://127.0.0.1:$port/healthcheck" >/dev/null || fail "the server stopped serving after the signals"
kill -TERM "$pid"
wait "$pid" || fail "kivo-server did not stop cleanly"

# --- kivo-server migrate: report, apply, and refuse a newer database without touching it
migrate() { "$bin/kivo-server" migrate "$@" --db "$tmp/m.sqlite" --content "$root/assets/server" >"$tmp/m.out" 2>&1; }
rc=0; migrate --check || rc=$?
[ "$rc" = 3 ] && grep -q 'every step is pending' "$tmp/m.out" || fail "check of a missing database: rc $rc, $(cat "$tmp/m.out")"
[ -e "$tmp/m.sqlite" ] && fail "migrate --check made a database"
migrate || fail "migrate: $(cat "$tmp/m.out")"
grep -qE '^schema up to date \([1-9][0-9]* steps applied\)$' "$tmp/m.out" || fail "migrate said: $(cat "$tmp/m.out")"
migrate --check || fail "a current schema is not reported current: $(cat "$tmp/m.out")"
grep -q '^0 steps pending$' "$tmp/m.out" || fail "migrate --check said: $(cat "$tmp/m.out")"
sqlite3 "$tmp/m.sqlite" "INSERT INTO schema_migrations VALUES ('pet', 99, 0)"
before="$(sha256sum <"$tmp/m.sqlite")"
rc=0; migrate || rc=$?
[ "$rc" = 1 ] && grep -q 'area "pet" is at version 99' "$tmp/m.out" || fail "a newer database was not refused: $(cat "$tmp/m.out")"
rc=0; "${server[@]}" --db "$tmp/m.sqlite" >"$tmp/m.out" 2>&1 || rc=$?
[ "$rc" = 1 ] && grep -q 'upgraded by a newer kivo-server' "$tmp/m.out" || fail "a server started on a newer database"
[ "$(sha256sum <"$tmp/m.sqlite")" = "$before" ] || fail "the refused database was changed"
echo "service integration: ok"
