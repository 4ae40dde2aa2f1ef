#!/usr/bin/env bash
# Installs the Debian packages in tools/packages.txt that are missing; quiet when all are there.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed 's/\s//g' | grep -v '^$')
missing=()
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# Node.js and npm come with the machine; Debian's npm clashes with that node, so take Debian's only when none is there
if ! command -v npm >/dev/null 2>&1; then
  echo "deps: installing nodejs npm"
  ${sudo:-} apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
# npm test peers (pinned by their lock file)
# (again whenever the lock file changed since the last install, so a new peer reaches old checkouts)
peers="$here/../tests/peers"
if [ -f "$peers/package-lock.json" ]; then
  lock_sum="$(sha256sum "$peers/package-lock.json" | cut -d' ' -f1)"
  if [ "$(cat "$peers/node_modules/.kivo-lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
    echo "deps: installing npm test peers"
    (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$lock_sum" >"$peers/node_modules/.kivo-lock-sum"
  fi
fi
