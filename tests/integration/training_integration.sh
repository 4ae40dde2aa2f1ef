#!/usr/bin/env bash
# The tutorial and a training fight against a real kivo-server and kivo-wallet: a new player
# signs in headless, takes the four stations' rewards (the guided fight played step by step and
# given up), then wins a normal fight. The server pays each station once and the win once.
# Screenshots go to <build>/artifacts/training_*.png.
# Usage: training_integration.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh" "$1" training
unset DBUS_SESSION_BUS_ADDRESS

cd "$root"
# A deck of one card, so the fights go the same way every run: 40% a punch.
mkdir -p "$tmp/content"
cp -r assets/server/. "$tmp/content/"
python3 - "$tmp/content/training.json" <<'PY'
import json, sys
p = sys.argv[1]
j = json.load(open(p))
j["deck"] = [{"Name": "Punch", "TypeAction": "Attack", "Damage": 40,
              "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "40% damage."}]
json.dump(j, open(p, "w"))
PY

"$bin/kivo-server" --port 0 --db "$tmp/kivo.sqlite" --content "$tmp/content" >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
line="$(wait_line "$tmp/server.out" '^listening on ')" || fail "kivo-server did not start"
server="http://127.0.0.1:${line##*:}"
"$bin/kivo-wallet" serve --port 0 --keystore "$tmp/wallet.key" --auto-approve >"$tmp/wallet.out" 2>"$tmp/wallet.log" &
pids+=($!)
line="$(wait_line "$tmp/wallet.out" 'http://')" || fail "kivo-wallet did not start"
wallet="$(grep -oE 'http://[0-9.]+:[0-9]+' <<<"$line" | head -n1)"

# The guided fight: take (1->2), block (2->3; the bot's two cards break it), take (3->4),
# attack (4->0), then give up. A bot turn takes about 1 s, 3.5 s when it attacks.
clicks=(
  CallAutorizationMetamask@0.3
  OnRewardSatiety@3 OnRewardMood@4 OnStartTrainingTutorial@5
  OnTakeCardTraining@8 OnSetBlockTraining@11 OnTakeCardTraining@16.5 OnStartAttackTraining@19.5
  OnEndTraining@22.5 OnRewardGym@24.5 OnDampingFromTraining@25.5 OnRewardMeditation@26.5
  # a normal fight: three cards in hand against the bot's full hand, then one attack of 3 x 40%
  OpenTraining@27.5 OnStartTraining@28.5 OnTakeCardTraining@31 OnTakeCardTraining@34 OnStartAttackTraining@37
)
args=()
for c in "${clicks[@]}"; do args+=(--click "$c"); done
log="$tmp/kivo.log"
"$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$log" "${args[@]}" \
  --screenshot "$art/training_tutorial_hint.png@2.5" --screenshot "$art/training_guided.png@9" \
  --screenshot "$art/training_fight_stickers.png@15" --screenshot "$art/training_fight.png@20.3" \
  --screenshot "$art/training_win.png@39.5" --seconds 60 >"$tmp/kivo.out" 2>&1 &
kivo=$!
pids+=($kivo)
# The run ends on its last events (see shop_integration.sh).
stop_when "$kivo" "$log" "training reward      40" "training_win.png at" || fail "kivo exited with $?"

grep -q 'TutorialInitSystem: step "Satiety"' "$log" || fail "a new player does not start at Satiety"
if grep -q 'is not on screen' "$log"; then fail "$(grep -m1 'is not on screen' "$log")"; fi
n="$(grep -c 'StartTrainingSystem: the fight starts' "$log" || true)"
[ "$n" = 2 ] || fail "expected two fights, saw $n"
grep -q 'End taining' "$log" || fail "the gym reward was not taken during the tutorial"
grep -q '(playerHp > enemyHp && enemyHp <= 0)' "$log" || fail "the normal fight did not end in a win"
grep -q 'training reward      40' "$log" || fail "the win's reward was not 40"

# The server: each station paid once, the win once: 100 + 50 + 10 + 25 + 15 + 40 coins.
expect_count -E "$tmp/server.out" 'tutorial: .* finished' 4 "each station's reward paid once"
expect_count -E "$tmp/server.out" 'training: .* won, \+40 coins' 1 "the win paid once"
coins="$(sqlite3 "$tmp/kivo.sqlite" 'SELECT coins FROM pet')"
[ "$coins" = 240 ] || fail "expected 240 coins, the server holds $coins"
step="$(sqlite3 "$tmp/kivo.sqlite" 'SELECT step FROM tutorial')"
[ "$step" = 4 ] || fail "the tutorial did not reach End (step $step)"
for shot in tutorial_hint guided fight_stickers fight win; do
  fresh "$art/training_$shot.png" || fail "no $shot screenshot"
done
echo "training integration: tutorial paid once, guided fight, a normal fight won"
