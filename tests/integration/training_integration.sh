#!/usr/bin/env bash
# The tutorial and a training fight against a real kivo-server and kivo-wallet: a new player
# signs in headless, does each station's task and takes its reward (the guided fight played step
# by step and given up), then wins a normal fight. The server pays each station once and the win once.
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

# Each station's task before its reward, as the server checks them: the tutorial's cookie eaten in
# the cafe, a Memory round dealt (then given up and left), the guided fight, a meditation started.
# The guided fight: take (1->2), block (2->3; the bot's two cards break it), take (3->4),
# attack (4->0), then give up. A bot turn takes about 1 s, 3.5 s when it attacks.
taps=(540,1160@3.5)
clicks=(
  CallAutorizationMetamask@0.3
  OpenCafe@3 OnRewardSatiety@4.5
  OpenLivingRoom@5 OpenMemory@5.5 PlayButton@6 AskExitMemory@7.7 OnExitMemory@8 OnDampingFromMemory@8.5 OnRewardMood@9.5
  OnStartTrainingTutorial@10
  OnTakeCardTraining@13 OnSetBlockTraining@16 OnTakeCardTraining@21.5 OnStartAttackTraining@24.5
  AskGiveUpTraining@27.2 OnEndTraining@27.5 OnRewardGym@29.5 OnDampingFromTraining@30.5
  OnDampingToMedetation@31 OnMeditation@31.5 OnRewardMeditation@32.5 OnTutorialComplete@33 OffMeditation@33.3
  # a normal fight: three cards in hand against the bot's full hand, then one attack of 3 x 40%
  OpenLivingRoom@33.5 OpenTraining@34 OnStartTraining@35 OnTakeCardTraining@37.5 OnTakeCardTraining@40.5 OnStartAttackTraining@43.5
)
args=()
for c in "${clicks[@]}"; do args+=(--click "$c"); done
for t in "${taps[@]}"; do args+=(--tap "$t"); done
log="$tmp/kivo.log"
"$bin/kivo" --headless --realtime --server "$server" --wallet "$wallet" --home "$tmp/home" --log "$log" "${args[@]}" \
  --screenshot "$art/training_tutorial_hint.png@2.5" --screenshot "$art/training_guided.png@14" \
  --screenshot "$art/training_fight_stickers.png@20" --screenshot "$art/training_fight.png@25.3" \
  --screenshot "$art/training_win.png@46" --seconds 66 >"$tmp/kivo.out" 2>&1 &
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
