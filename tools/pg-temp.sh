#!/usr/bin/env bash
# A throw-away PostgreSQL in a folder, run as an unprivileged user, reachable only by its Unix
# socket in that folder (no TCP port, so parallel runs never collide).
#   tools/pg-temp.sh start DIR     initdb (first time) and start; prints the database URL
#   tools/pg-temp.sh stop DIR      fast shutdown
#   tools/pg-temp.sh url DIR       the URL of the database "kivo"
#   tools/pg-temp.sh run -- CMD... a fresh one for CMD (KIVO_TEST_DB set), removed afterwards;
#                                  exits 77 (skipped) when PostgreSQL is not installed
set -euo pipefail
bindir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)"
[ -x "$bindir/initdb" ] || bindir="$(dirname "$(command -v initdb 2>/dev/null || echo /nonexistent/x)")"
have_pg() { [ -x "$bindir/initdb" ] && [ -x "$bindir/pg_ctl" ]; }
# As root, PostgreSQL refuses to run: it runs as "nobody".
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
url_of() { echo "postgresql:///kivo?host=$(cd "$1" && pwd)&user=kivo"; }

start() {
  local dir="$1" opts="${2:-}"
  mkdir -p "$dir"
  dir="$(cd "$dir" && pwd)"
  if [ "$(id -u)" -eq 0 ]; then chown nobody "$dir"; fi
  chmod 700 "$dir"
  as_owner test -x "$dir" || { echo "pg-temp: $dir is not reachable by the database user (a parent folder is private)" >&2; exit 1; }
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    as_owner "$bindir/initdb" -D "$dir/data" -U kivo --auth=trust -E UTF8 --no-locale --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
  fi
  as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 30 \
    -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c max_connections=200 $opts" start >/dev/null ||
    { cat "$dir/postgres.log" >&2; exit 1; }
  if ! as_owner "$bindir/psql" -h "$dir" -U kivo -d postgres -tAc "SELECT 1 FROM pg_database WHERE datname='kivo'" | grep -q 1; then
    as_owner "$bindir/psql" -h "$dir" -U kivo -d postgres -qc "CREATE DATABASE kivo" >/dev/null
  fi
  url_of "$dir"
}

stop() {
  local dir="$1"
  [ -f "$dir/data/postmaster.pid" ] || return 0
  as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
}

case "${1:-}" in
  start) have_pg || { echo "pg-temp: PostgreSQL is not installed (make deps)" >&2; exit 1; }; start "$2" "${3:-}" ;;
  stop) stop "$2" ;;
  url) url_of "$2" ;;
  run)
    shift; [ "${1:-}" = "--" ] && shift
    have_pg || { echo "pg-temp: PostgreSQL is not installed; skipped" >&2; exit 77; }
    dir="$(mktemp -d "${TMPDIR:-/tmp}/kivo-pg.XXXXXX")"
    trap 'stop "$dir"; rm -rf "$dir"' EXIT
    # A test database need not survive a power cut.
    KIVO_TEST_DB="$(start "$dir" "-c fsync=off -c full_page_writes=off")"
    export KIVO_TEST_DB
    set +e
    "$@"
    rc=$?
    exit $rc
    ;;
  *) sed -n '2,9p' "$0" >&2; exit 2 ;;
esac
