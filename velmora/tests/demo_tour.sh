#!/usr/bin/env bash
# velmora-demo plays its tour headless: it starts through the loading and initialization
# scenes, uses the services (reward, level-up, global event, music switch) and writes its
# screenshots.
set -euo pipefail
demo="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
if ! "$demo" --tour "$dir/shots" --home "$dir/home" >"$dir/log" 2>&1; then
  cat "$dir/log"; echo "velmora-demo failed"; exit 1
fi
fail() { cat "$dir/log"; echo "FAIL: $*"; exit 1; }
for s in 1-loading 2-demo 3-reward 4-level-up 5-bell; do
  [ -s "$dir/shots/$s.png" ] || fail "no screenshot $s"
done
grep -q 'scene "velmora-initialization" loaded (additive)' "$dir/log" || fail "no initialization scene"
grep -q 'scene "velmora-demo" loaded' "$dir/log" || fail "the first scene never loaded"
grep -q 'velmora-demo: level 1' "$dir/log" || fail "no level-up"
grep -q '"MusicOn": 0' "$dir/home/config/velmora-demo.json" || fail "the music switch was not kept"
grep -q '"Coins": 5' "$dir/home/config/velmora-demo.json" || fail "the reward was not kept"
if grep -q '\[error\]' "$dir/log"; then fail "errors in the log"; fi
# Without --home it keeps its files in its own folders, apart from the game's.
if ! HOME="$dir/user" XDG_CONFIG_HOME= XDG_DATA_HOME= "$demo" --headless --seconds 3 --click CoinButton@2.5 >"$dir/log" 2>&1; then
  fail "velmora-demo without --home failed"
fi
[ -s "$dir/user/.config/velmora-demo/velmora-demo.json" ] || fail "no preferences in ~/.config/velmora-demo"
[ ! -e "$dir/user/.config/kivo" ] || fail "velmora-demo wrote into the game's folder"
echo "velmora-demo tour: ok"
