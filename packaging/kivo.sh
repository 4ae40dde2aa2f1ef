#!/bin/sh
# The game, installed: its pictures, scenes and sounds under /usr/share/kivo, its settings in
# /etc/kivo/kivo.toml unless --config names others.
KIVO_ASSETS="${KIVO_ASSETS:-/usr/share/kivo}"
export KIVO_ASSETS
for arg in "$@"; do
    case "$arg" in --config | --config=*) exec /usr/lib/kivo/kivo "$@" ;; esac
done
exec /usr/lib/kivo/kivo --config /etc/kivo/kivo.toml "$@"
