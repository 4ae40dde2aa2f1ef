#!/usr/bin/env bash
# The Debian packages: CPack builds kivo-server, kivo-wallet, kivo (and velmora-dev where the tree
# installs Velmora); lintian finds no error in
# them; the server package unpacked into a throw-away root (dpkg-deb -x, then the libraries its
# Depends name, copied from this machine) runs from the installed paths with the installed
# settings, as an unprivileged user, and players sign in against it.
# Usage: package_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" package
load="$build/bench-tools/kivo-server-load"
[ -x "$load" ] || { echo "kivo-server-load is not built; skipped"; exit 77; }
command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "cpack or dpkg-deb missing; skipped"; exit 77; }
chmod 755 "$tmp"

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || fail "cpack failed"
deb() { ls "$tmp/pkg/$1"_*.deb 2>/dev/null | head -1; }
for p in kivo-server kivo-wallet kivo; do [ -n "$(deb $p)" ] || fail "no $p package"; done

if command -v lintian >/dev/null; then
  lintian --fail-on error --suppress-tags no-manual-page "$tmp"/pkg/*.deb \
    >"$tmp/lintian.log" 2>&1 || { cat "$tmp/lintian.log"; fail "lintian found errors"; }
  grep -v '^running with root' "$tmp/lintian.log" || true
else
  echo "lintian is not installed (make deps): the packages' lint skipped"
fi

# What an operator relies on: settings as conffiles, the unit, the maintainer scripts.
dpkg-deb --ctrl-tarfile "$(deb kivo-server)" | tar -xO ./conffiles | grep -qx /etc/kivo/kivo-server.toml ||
  fail "kivo-server.toml is not a conffile"
dpkg-deb --ctrl-tarfile "$(deb kivo)" | tar -xO ./conffiles | grep -qx /etc/kivo/kivo.toml || fail "kivo.toml is not a conffile"
dpkg-deb -f "$(deb kivo-server)" Depends | grep -q adduser || fail "kivo-server does not depend on adduser"
root="$tmp/root"
dpkg-deb -x "$(deb kivo-server)" "$root"
unit="$root/lib/systemd/system/kivo-server.service"
for want in 'Type=notify' 'User=kivo' 'ProtectSystem=strict' 'ReadWritePaths=/var/lib/kivo' 'NoNewPrivileges=yes' \
  'Restart=on-failure' 'ExecStart=/usr/bin/kivo-server --config /etc/kivo/kivo-server.toml'; do
  grep -qx "$want" "$unit" || fail "the unit lacks $want"
done
# The unit's syntax (the program and targets it names are not on this machine: not counted).
if command -v systemd-analyze >/dev/null; then
  cp "$unit" "$tmp/kivo-server.service"
  systemd-analyze verify "$tmp/kivo-server.service" >"$tmp/verify.log" 2>&1 || true
  if grep -iE 'unknown|failed to parse|invalid|ignoring' "$tmp/verify.log"; then fail "the unit does not verify"; fi
fi
for f in /usr/bin/kivo-server /usr/share/kivo/server/pet.json /usr/share/kivo/console/index.html \
  /usr/share/doc/kivo-server/copyright /etc/kivo/kivo-server.toml; do
  [ -e "$root$f" ] || fail "the package lacks $f"
done

# The libraries the package depends on, from this machine, so the installed program runs in its root.
mkdir -p "$root/var/lib/kivo" "$root/tmp" "$root/dev"
chmod 1777 "$root/tmp"
chown 65534:65534 "$root/var/lib/kivo"
for lib in $(ldd "$root/usr/bin/kivo-server" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
done
chroot "$root" /usr/bin/kivo-server --help >/dev/null 2>&1 || { echo "chroot is not permitted on this machine; the installed run skipped"; exit 0; }
# Ports of our own choosing (the installed ones are fixed); everything else as installed.
KIVO_PORT=0 KIVO_METRICS_PORT=0 chroot --userspec=65534:65534 "$root" /usr/bin/kivo-server --config /etc/kivo/kivo-server.toml \
  >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ' 400)" || fail "the installed kivo-server did not start"
port="${line##*:}"
grep -q 'content=/usr/share/kivo/server db=/var/lib/kivo/kivo.sqlite' "$tmp/server.out" ||
  fail "the installed server did not use the installed paths"
"$load" --port "$port" --mode rpc --rpcs rpcGetSoftValuta --connections 2 --duration 1 --warmup 0 --ack-log "$tmp/acks" \
  >"$tmp/load.log" 2>&1 || fail "players could not sign in"
acked="$(sed -n 's/^acked=\([0-9]*\) .*/\1/p' "$tmp/load.log")"
[ "${acked:-0}" -gt 0 ] || fail "no call answered: $(cat "$tmp/load.log")"
[ -s "$root/var/lib/kivo/kivo.sqlite" ] || fail "no database in /var/lib/kivo"
[ "$(stat -c %u "$root/var/lib/kivo/kivo.sqlite")" = 65534 ] || fail "the database is not the service user's"
echo "package integration: ok (players signed in against the installed server, $acked calls answered)"
