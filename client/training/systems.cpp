/*
 * Runs the card fight: a button press leaves a marker, a system takes it up, asks the server and
 * changes the board from the reply. A player's draw, block or attack leaves a turn change, which
 * becomes a queued bot turn; the bot then draws or attacks. An attack by either side leads to a
 * health refresh, which can end the fight. The systems share the manager's sync record: clearing
 * the board raises Epoch so that earlier replies are dropped, and a failed call leads to a rebuild
 * from the server's state. The last two systems turn the manual's pages.
 */
#include "client/training/systems.hpp"

#include <cctype>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/shared/end_game.hpp"
#include "client/shared/audio_components.hpp"
#include "client/meta/audio_systems.hpp"
#include "client/pet/components.hpp"
#include "client/shared/tutorial_state.hpp"
#include "client/shared/shared_objects.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/shared/resync.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::training {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;
using shared::DisplayEndGameComponent;
using pet::ActiveMarker;

namespace {

// Like the helpers below, this accepts null, because an authored reference may be absent; callers
// pass component fields without checking them.
void show(engine::scene::Object* o, bool on) {
    if (o) o->set_active(on);
}
void set_text(engine::scene::Object* o, const std::string& s) {
    if (o && o->text) o->text->content = s;
}
// The integer a statistics text shows; anything else counts as 0.
int shown_int(engine::scene::Object* o) {
    if (!o || !o->text) return 0;
    try {
        // Leading digits are enough for stoi, so "30%" reads as 30. Text without a number, or a
        // number too large for int, throws and becomes 0.
        return std::stoi(o->text->content);
    } catch (...) {
        return 0;
    }
}
void interactable(engine::scene::Object* o, bool on) {
    if (o && o->button) o->button->interactable = on;
}
void play(engine::scene::Object* o) {
    if (o && o->audio) o->audio->play();
}
void set_sprite(engine::scene::Object* o, const std::string& path) {
    if (o && o->image) o->image->sprite = engine::scene::load_sprite(path);
}

using PlayerSlots = engine::ecs::Filter;  // Inc TrainingCardComponent Exc BotMarker, ActiveMarker

// ActiveMarker on a card slot means that the slot is taken. This filter and player_hand split the
// player's slots by it, so adding or removing the marker moves a slot from one to the other.
engine::ecs::Filter& free_player_slots(World& w) {
    return w.filter<Include<TrainingCardComponent>, Exclude<BotMarker, ActiveMarker>>();
}
engine::ecs::Filter& player_hand(World& w) {
    return w.filter<Include<TrainingCardComponent, ActiveMarker>, Exclude<BotMarker>>();
}
engine::ecs::Filter& bot_hand(World& w) { return w.filter<Include<TrainingCardComponent, BotMarker, ActiveMarker>>(); }
// Asks for both components, since the callers also need the statistics texts and result windows. A
// manager without DisplayEndGameComponent is not found here.
engine::ecs::Filter& managers(World& w) { return w.filter<Include<TrainingManagerComponent, DisplayEndGameComponent>>(); }

// The leftmost free slot: slots are converted in scene order, so the lowest entity index. (A
// filter's order changes once members leave it; the hand should still fill left to right.)
Entity first_slot(engine::ecs::Filter& free) {
    // The filter must not be empty; the callers check that before they ask for a slot.
    Entity best = free.first();
    for (Entity e : free)
        if (e.index < best.index) best = e;
    return best;
}

// Hides each card of the hand and frees its slot.
void discard(World& w, engine::ecs::Filter& hand) {
    auto& cards = w.pool<TrainingCardComponent>();
    auto& active = w.pool<ActiveMarker>();
    for (Entity e : hand) {
        show(cards.get(e).Card, false);
        // Losing the marker is what makes the slot available to the next draw.
        active.del(e);
    }
}

// Queue entries left by a bot turn that never ended (its reply failed) would refuse every
// player action from then on; the end of a fight and a new fight drop them.
void clear_bot_queue(World& w) {
    std::vector<Entity> stale;
    for (Entity e : w.filter<Include<BotQueueMarker>>()) stale.push_back(e);
    // The whole entity goes, also when its turn is already being played. The waiting BotTurn
    // notices this through still_owed and stops.
    for (Entity e : stale) w.del_entity(e);
    if (!stale.empty()) spdlog::info("Training: {} stale bot turn(s) cleared", stale.size());
}

// A card's name becomes a picture path under "Training/": letters and digits only.
bool plain_name(const std::string& s) {
    // The length limit and the character test keep separators and dots out of the path: "Fire2"
    // passes, "Fire_2" and "../x" do not.
    if (s.empty() || s.size() > 64) return false;
    // The characters are taken as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

// For calls whose reply nobody needs. The strings are taken by value so that the coroutine still
// owns them after its caller has returned.
engine::async::Task<void> send_and_forget(server::NakamaConnection* nakama, std::string id, std::string payload) {
    co_await nakama->Rpc(std::move(id), std::move(payload));
}

// Takes the component off and leaves the entity in place, as needed for markers that sit on the
// manager. The entities are gathered first, so the removing loop walks its own list and not the
// shrinking filter.
template <class C>
void remove_from_all_of(World& w) {
    auto& pool = w.pool<C>();
    std::vector<Entity> had;
    for (Entity e : w.filter<Include<C>>()) had.push_back(e);
    for (Entity e : had) pool.del(e);
}

TrainingSyncComponent* sync_of(World& w) { return shared::sync_of<TrainingManagerComponent, TrainingSyncComponent>(w); }
int epoch(World& w) { return shared::epoch<TrainingManagerComponent, TrainingSyncComponent>(w); }
void request_resync(World& w) { shared::request_resync<TrainingManagerComponent, TrainingResyncMarker>(w); }

// A call of the fight: its parsed reply, or nothing when it failed (the fight is then read from
// the server again) or when the board was rebuilt or ended while it was under way. While it
// waits, the player's buttons take no action.
template <class T, class Parse>
engine::async::Task<std::optional<T>> call(Systems* s, std::string id, std::string payload, Parse parse) {
    World& w = s->world();
    // Remembers which board the call belongs to. If this is 4 and clear_board raises Epoch to 5
    // during the wait, the reply no longer matches and is dropped.
    const int at = epoch(w);
    if (auto* sy = sync_of(w)) ++sy->InFlight;
    std::optional<T> out;
    std::string why;
    try {
        const std::string reply = co_await s->shared<server::NakamaConnection>().Rpc(id, payload);
        // Parsing is inside the try block, so a reply that arrives but cannot be read is handled
        // like a failed call.
        out = parse(reply);
    } catch (const std::exception& e) {
        why = e.what();
    }
    // This comes before InFlight is touched: clear_board has already set the count to 0, and
    // lowering it here would take away a call begun on the new board. An outdated failure asks for
    // no resync either.
    if (epoch(w) != at) co_return std::nullopt;
    // The record is looked up again after the wait instead of keeping a pointer to it across the
    // suspension.
    auto* sy = sync_of(w);
    if (sy && sy->InFlight > 0) --sy->InFlight;
    if (!out) {
        spdlog::warn("Training: {} {} failed ({}); reading the fight from the server", id, payload, why);
        request_resync(w);
    }
    co_return out;
}
const auto kFloat = [](const std::string& r) { return engine::net::read_float(r); };

// Destroys the entities themselves, unlike remove_from_all_of. It fits markers that were given an
// entity of their own, not those placed on a slot or on the manager.
template <class C>
void delete_all(World& w) {
    std::vector<Entity> doomed;
    for (Entity e : w.filter<Include<C>>()) doomed.push_back(e);
    for (Entity e : doomed) w.del_entity(e);
}

// Empties the board: moves under way, owed turns, both hands. Replies still coming are dropped.
void clear_board(World& w) {
    if (auto* sy = sync_of(w)) {
        // Raising Epoch makes each call still under way return nothing. InFlight can then go to 0
        // at once, because those calls will not lower it later.
        ++sy->Epoch;
        sy->InFlight = 0;
    }
    clear_bot_queue(w);
    delete_all<TrainingChangePlayerMarker>(w);
    delete_all<AttackTrainingMarker>(w);
    // A draw request sits on a card slot, so just the component is removed; deleting the entity
    // would lose the slot.
    auto& takes = w.pool<TakeCardComponent>();
    std::vector<Entity> asked;
    for (Entity e : w.filter<Include<TakeCardComponent>>()) asked.push_back(e);
    for (Entity e : asked) takes.del(e);
    // The filter does not mention BotMarker, so it covers the hands of both sides.
    discard(w, w.filter<Include<TrainingCardComponent, ActiveMarker>>());
}

// Slots in scene order (the lowest entity index is the leftmost).
std::vector<Entity> slots_in_order(engine::ecs::Filter& f) {
    std::vector<Entity> out;
    for (Entity e : f) out.push_back(e);
    // The filter's own order may have changed during play, so the slots are sorted before a hand
    // is dealt from the left.
    std::sort(out.begin(), out.end(), [](Entity a, Entity b) { return a.index < b.index; });
    return out;
}

}  // namespace

namespace {
TrainingCard card_of(const engine::net::ReplyValue& v) {
    TrainingCard c;
    c.Name = v["Name"].text();
    // The name is checked here because it later becomes part of sprite paths. The message quotes
    // at most 64 characters of a refused name.
    if (!plain_name(c.Name)) throw engine::net::ReplyError("rpcTakeCard: card name \"" + c.Name.substr(0, 64) + "\" is not a picture name");
    // TypeAction, Damage and the parts of Effect may be absent and then become empty or 0; Name
    // and Description are read without such a test.
    c.TypeAction = v.has("TypeAction") ? v["TypeAction"].text() : "";
    c.Damage = v.has("Damage") ? v["Damage"].as_int() : 0;
    if (v.has("Effect")) {
        auto eff = v["Effect"];
        c.TypeEffect = eff.has("TypeEffect") ? eff["TypeEffect"].text() : "";
        c.Rounds = eff.has("Rounds") ? eff["Rounds"].as_int() : 0;
        c.Value = eff.has("Value") ? eff["Value"].as_int() : 0;
    }
    c.Description = v["Description"].text();
    return c;
}
}  // namespace

TrainingCard parse_training_card(std::string_view reply) { return card_of(engine::net::ReplyValue::parse(reply)); }

// Reads the whole fight or throws: one unreadable card or an unknown word rejects the reply, so a
// rebuild does not start from half a state.
TrainingState parse_training_state(std::string_view reply) {
    const auto v = engine::net::ReplyValue::parse(reply);
    TrainingState st;
    const std::string fight = v["Fight"].text();
    if (fight == "none") st.fight = TrainingState::Fight::None;
    else if (fight == "running") st.fight = TrainingState::Fight::Running;
    else if (fight == "won") st.fight = TrainingState::Fight::Won;
    else if (fight == "lost") st.fight = TrainingState::Fight::Lost;
    else throw engine::net::ReplyError("rpcGetTrainingState: unknown fight state \"" + fight.substr(0, 32) + "\"");
    const std::string turn = v["Turn"].text();
    // The turn is checked whatever the fight's state is, so a reply of "none" or "won" also has to
    // name "player" or "bot".
    if (turn != "player" && turn != "bot") throw engine::net::ReplyError("rpcGetTrainingState: unknown turn");
    st.playersTurn = turn == "player";
    st.playerHp = v["PlayerHp"].as_float();
    st.botHp = v["BotHp"].as_float();
    st.playerHandLimit = static_cast<int>(v["PlayerHandLimit"].as_int());
    st.botHandLimit = static_cast<int>(v["BotHandLimit"].as_int());
    for (const auto& c : v["PlayerHand"].items()) st.playerHand.push_back(card_of(c));
    for (const auto& c : v["BotHand"].items()) st.botHand.push_back(card_of(c));
    return st;
}

// Gives whole percent, cut towards zero: 0.756 becomes 75. A negative fraction stays negative, so
// -0.2 becomes -20, which the health refresh reads as a gain.
int percent_points(double fraction) noexcept {
    // Healths are kept as floats between refreshes (0.9f is 0.8999999...): a hair of slack keeps
    // a 0.9 -> 0.6 loss at 30 points, far below the server's thousandths.
    const double p = std::trunc(fraction * 100.0 + (fraction >= 0 ? 1e-4 : -1e-4));
    // Converting NaN or infinity to int is undefined, so such a value becomes 0 before the cast.
    if (!std::isfinite(p)) return 0;
    return static_cast<int>(p);
}

// ---------------------------------------------------------------- 31 TrainingBotSystem

void TrainingBotSystem::run(Systems& s) {
    World& w = s.world();
    auto& waiting = w.filter<Include<BotQueueMarker>, Exclude<ActiveMarker>>();
    if (waiting.empty()) return;
    auto& active = w.pool<ActiveMarker>();
    for (Entity e : waiting) {
        // The marker takes the entry out of the waiting filter, so the next run does not start the
        // same turn again. It also tells the input system that a bot turn is being played.
        active.add(e);
        engine::async::spawn(scope_, BotTurn(&s, e), "TrainingBotSystem: bot turn");
    }
}

engine::async::Task<void> TrainingBotSystem::BotTurn(Systems* s, Entity entry) {
    World& w = s->world();
    // A turn whose entry was cleared (the fight ended or a new one began) stops where it is.
    auto still_owed = [&] { return w.alive(entry) && w.pool<BotQueueMarker>().has(entry); };
    // Takes both markers off the entries being played. While a BotQueueMarker remains, the
    // player's buttons stay dimmed and taps are refused, so a turn that finishes normally has to
    // come through here.
    auto end_turn = [&] {
        std::vector<Entity> done;
        for (Entity e : w.filter<Include<BotQueueMarker, ActiveMarker>>()) done.push_back(e);
        for (Entity e : done) {
            w.pool<ActiveMarker>().del(e);
            if (w.alive(e)) w.pool<BotQueueMarker>().del(e);
        }
    };
    // Turns the bot's cards face up. A card turns edge-on in 0.5 s, changes its picture while it
    // cannot be seen, and turns back in another 0.5 s. The 2 s wait starts together with the turn,
    // which leaves about 1 s to look at the faces.
    auto reveal = [&]() -> engine::async::Task<void> {
        auto& tweens = s->shared<engine::tween::TweenManager>();
        auto& cards = w.pool<TrainingCardComponent>();
        for (Entity e : bot_hand(w)) {
            engine::scene::Object* card = cards.get(e).Card;
            if (!card) continue;
            // A rotation still running on the card would pull against the new one.
            tweens.kill_target(card);
            auto half = tweens.to<engine::Vec3>(card, [card] { return card->rotation; }, [card](engine::Vec3 r) { card->rotation = r; },
                                        engine::Vec3{0, 90, 0}, 0.5);
            half->on_complete([card, &tweens] {
                // The object's name is the card's name, set when the card was drawn or dealt, so
                // the picture can be found without asking the server again.
                set_sprite(card, "Training/" + card->name());
                tweens.to<engine::Vec3>(card, [card] { return card->rotation; }, [card](engine::Vec3 r) { card->rotation = r; },
                                engine::Vec3{0, 0, 0}, 0.5);
            });
        }
        co_await engine::async::delay(2.0);
    };

    co_await engine::async::delay(1.0);
    // The board may be cleared during any wait, so the entry is checked again after each one
    // before the turn goes on.
    if (!still_owed()) co_return;
    const auto got = co_await call<double>(s, "rpcGetBotHp", "", kFloat);
    // After a failed call the entry stays queued and keeps the player waiting. The resync that
    // call has requested clears it and queues a new one if it is still the bot's turn.
    if (!got || !still_owed()) co_return;
    const double hp = *got;
    // A beaten bot makes no move. The result is not shown from here; it follows from the health
    // refresh after the attack.
    if (hp <= 0) {
        end_turn();
        co_return;
    }
    auto& free = w.filter<Include<TrainingCardComponent, BotMarker>, Exclude<ActiveMarker>>();
    if (free.empty()) {
        co_await reveal();
    } else {
        const bool tutorial = shared::tutorial_running(w);
        // In the tutorial the bot attacks with one slot still free. With three slots it draws on
        // its first two turns and attacks on the third; outside the tutorial it draws three times
        // and attacks on the fourth, if its hand is not discarded earlier.
        if (free.size() == 1 && tutorial) {
            co_await reveal();
        } else {
            // Drawing uses up the bot's turn. The request is placed before the turn ends, so Busy
            // still refuses taps until TakeCardSystem takes it up.
            w.pool<TakeCardComponent>().add(first_slot(free));
            end_turn();
            co_return;
        }
    }
    if (!still_owed()) co_return;
    end_turn();
    const Entity attack = w.new_entity();
    w.pool<AttackTrainingMarker>().add(attack);
    // BotMarker is what tells TrainingAttackSystem whose attack this is.
    w.pool<BotMarker>().add(attack);
}

// ---------------------------------------------------------------- 32 InputTrainingSystem

void InputTrainingSystem::init(Systems& s) {
    // The handlers get no Systems argument, so they reach the world and the shared objects through
    // this pointer.
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnStartTraining", &InputTrainingSystem::OnStartTraining);
    on(engine::ecs::EventKind::Click, "OnTakeCardTraining", &InputTrainingSystem::OnTakeCardTraining);
    on(engine::ecs::EventKind::Click, "OnSetBlockTraining", &InputTrainingSystem::OnSetBlockTraining);
    on(engine::ecs::EventKind::Click, "OnStartAttackTraining", &InputTrainingSystem::OnStartAttackTraining);
    on(engine::ecs::EventKind::Click, "OnEndTraining", &InputTrainingSystem::OnEndTraining);
    // The click on this widget is treated as leaving the room, which may give up a running fight.
    on(engine::ecs::EventKind::Click, "OnDampingFromTraining", &InputTrainingSystem::OnLeaveTraining);
}

bool InputTrainingSystem::BotTurnInPlay() { return !s_->world().filter<Include<BotQueueMarker, ActiveMarker>>().empty(); }

// A move waits for the server, a turn is owed, or the board is being read again: one tap, one move.
bool InputTrainingSystem::Busy() {
    World& w = s_->world();
    const auto* sy = sync_of(w);
    if (sy && (sy->InFlight > 0 || sy->Resyncing || sy->Starting)) return true;
    // These markers cover the time between a tap and the system that acts on it, when InFlight has
    // not risen yet. Without them a second tap in that gap would be accepted.
    return !w.filter<Include<TakeCardComponent>>().empty() || !w.filter<Include<AttackTrainingMarker>>().empty() ||
           !w.filter<Include<TrainingChangePlayerMarker>>().empty() || !w.filter<Include<BotQueueMarker>>().empty();
}

void InputTrainingSystem::OnStartTraining() {
    World& w = s_->world();
    // Starting covers the call to the server, and the marker tested next covers the time before
    // that call begins; together they turn repeated presses into one start.
    if (const auto* sy = sync_of(w); sy && sy->Starting) return;
    if (!w.filter<Include<StartTrainingMarker>>().empty()) return;
    w.pool<StartTrainingMarker>().add(w.new_entity());
}

// Leaving the room mid-fight gives the fight up on the server and clears the board, so the next
// fight starts clean; a fight already over has nothing to give up.
void InputTrainingSystem::OnLeaveTraining() {
    World& w = s_->world();
    auto* sy = sync_of(w);
    if (!sy || (!sy->Fighting && !sy->Starting)) return;
    // Kept because the flag is cleared next, while the message to the server is sent at the end.
    const bool fighting = sy->Fighting;
    sy->Fighting = false;
    clear_board(w);  // also drops a start still under way
    // An end that is already marked would otherwise open the result window after the player has
    // left.
    remove_from_all_of<EndTrainingMarker>(w);
    auto& bars = w.pool<HealthBarComponent>();
    auto& tweens = s_->shared<engine::tween::TweenManager>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        auto& hb = bars.get(e);
        for (engine::scene::Object* bar : {hb.PlayerHealthbar, hb.EnemyHealthbar}) {
            if (!bar) continue;
            // A slide still running would move the bar away again after it is put back to 0.
            tweens.kill_target(bar);
            bar->position.x = 0;
        }
        set_text(hb.PlayerPercentHp, "(100%)");
        set_text(hb.EnemyPercentHp, "(100%)");
        // The next fight measures its first loss from full health.
        hb.OldHpPlayer = hb.OldHpBot = 1;
    }
    auto& pool = w.pool<TrainingManagerComponent>();
    for (Entity m : w.filter<Include<TrainingManagerComponent>>()) {
        auto& tm = pool.get(m);
        for (engine::scene::Object* o : {tm.PlayerDefSticker, tm.BotAttackSticker, tm.PlayerAttackSticker}) show(o, false);
    }
    spdlog::info("Training: left mid-fight, given up");
    // A fight that was still starting is not given up here: its Epoch no longer matches, so
    // StartGame tells the server once the start is confirmed.
    if (fighting)
        engine::async::spawn(scope_, send_and_forget(&s_->shared<server::NakamaConnection>(), "rpcCheckEndTraining", "end"),
                     "InputTrainingSystem: give up");
}

void InputTrainingSystem::OnTakeCardTraining() {
    if (BotTurnInPlay() || Busy()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    for (Entity e : guided) {
        // The guided fight goes draw (1), block (2), draw (3), attack (4). At steps 2 and 4
        // another button is due, so the draw is refused before anything is changed.
        const int step = tutorials.get(e).StepNumber;
        if (step == 2 || step == 4) return;
    }
    for (Entity e : guided) {
        auto& t = tutorials.get(e);
        // The backlight moves from the deck to the button that is due next: block after the first
        // draw, attack after the second.
        if (t.StepNumber == 1) {
            show(t.BlockBacklight, true);
            show(t.DeckBacklight, false);
        } else if (t.StepNumber == 3) {
            show(t.AttackBacklight, true);
            show(t.DeckBacklight, false);
        }
        t.StepNumber += 1;
    }
    auto& free = free_player_slots(w);
    if (free.empty()) return;
    // The draw itself happens in TakeCardSystem, which looks for this component on a free slot.
    w.pool<TakeCardComponent>().add(first_slot(free));
}

void InputTrainingSystem::OnSetBlockTraining() {
    if (BotTurnInPlay() || Busy()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    // During the guided fight a block is accepted at step 2 alone. It leads to step 3, which waits
    // for a second draw.
    for (Entity e : guided)
        if (tutorials.get(e).StepNumber != 2) return;
    for (Entity e : guided) {
        auto& t = tutorials.get(e);
        show(t.DeckBacklight, true);
        show(t.BlockBacklight, false);
        t.StepNumber = 3;
    }
    auto& ends = w.pool<DisplayEndGameComponent>();
    for (Entity m : managers(w)) {
        auto& d = ends.get(m);
        // The count is kept in the text itself: "3" is read, raised and written as "4" to both
        // result windows, so the right number is there whichever one opens. StartGame sets it back
        // to "0".
        const int blocks = shown_int(d.NumberOfBlocksLose) + 1;
        set_text(d.NumberOfBlocksLose, std::to_string(blocks));
        set_text(d.NumberOfBlocksWin, std::to_string(blocks));
    }
    engine::async::spawn(scope_, Block(s_), "InputTrainingSystem: block");
}

// The turn passes once the server holds the block, so the bot's next move can never reach it first.
engine::async::Task<void> InputTrainingSystem::Block(Systems* s) {
    // The content of the reply is not examined; a reply that arrives for the current board is
    // enough to pass the turn. After a failure no turn is passed, and the resync decides whose it
    // is.
    const auto ok = co_await call<std::string>(s, "rpcSetBlock", "True", [](const std::string& r) { return r; });
    if (!ok) co_return;
    World& w = s->world();
    w.pool<TrainingChangePlayerMarker>().add(w.new_entity());
}

void InputTrainingSystem::OnStartAttackTraining() {
    if (BotTurnInPlay() || Busy()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    // During the guided fight an attack is accepted at step 4 alone.
    for (Entity e : guided)
        if (tutorials.get(e).StepNumber != 4) return;
    for (Entity e : guided) {
        auto& t = tutorials.get(e);
        show(t.DeckBacklight, false);
        show(t.AttackBacklight, false);
        t.StepNumber = 0;
    }
    auto& ends = w.pool<DisplayEndGameComponent>();
    for (Entity m : managers(w)) {
        auto& d = ends.get(m);
        const int hits = shown_int(d.NumberBeatsWin) + 1;
        set_text(d.NumberBeatsLose, std::to_string(hits));
        set_text(d.NumberBeatsWin, std::to_string(hits));
    }
    // Without BotMarker the attack counts as the player's.
    w.pool<AttackTrainingMarker>().add(w.new_entity());
}

void InputTrainingSystem::OnEndTraining() {
    World& w = s_->world();
    auto& ends = w.pool<EndTrainingMarker>();
    // The marker brings up the result window through EndTrainingSystem. The server is told
    // separately and its answer is not waited for.
    for (Entity m : managers(w)) ends.add(m);
    engine::async::spawn(scope_, send_and_forget(&s_->shared<server::NakamaConnection>(), "rpcCheckEndTraining", "end"),
                 "InputTrainingSystem: end");
}

// ---------------------------------------------------------------- 33 StartTrainingSystem

void StartTrainingSystem::run(Systems& s) {
    World& w = s.world();
    auto& starts = w.filter<Include<StartTrainingMarker>>();
    if (starts.empty()) return;
    auto& markers = w.pool<StartTrainingMarker>();
    for (Entity e : starts) {
        // Removed before the coroutine starts, so the next run does not begin a second fight from
        // the same press.
        markers.del(e);
        engine::async::spawn(scope_, StartGame(&s), "StartTrainingSystem: start");
    }
}

engine::async::Task<void> StartTrainingSystem::StartGame(Systems* s) {
    auto& nakama = s->shared<server::NakamaConnection>();
    World& w = s->world();
    // Taken before the call: leaving the room during the wait raises Epoch, and the comparison
    // after the reply detects it.
    const int at = epoch(w);
    if (auto* sy = sync_of(w)) sy->Starting = true;
    std::optional<bool> reply;
    try {
        reply = engine::net::read_bool(co_await nakama.Rpc("rpcStartGame"));
    } catch (const std::exception& e) {
        spdlog::warn("StartTrainingSystem: rpcStartGame failed ({})", e.what());
    }
    // Cleared before the first return below. If it stayed set after a failed or refused start,
    // Busy and OnStartTraining would refuse the player from then on.
    if (auto* sy = sync_of(w)) sy->Starting = false;
    if (!reply) co_return;  // the start panel stays: the player may press again
    const bool ok = *reply;
    if (epoch(w) != at) {  // the player left while it started
        // The server has begun a fight that nobody is in, and OnLeaveTraining sent no message for
        // it because Fighting was not set yet.
        if (ok) engine::async::spawn(scope_, send_and_forget(&nakama, "rpcCheckEndTraining", "end"), "StartTrainingSystem: give up");
        co_return;
    }
    if (!ok) {
        auto& displays = w.pool<pet::DisplayStateKivoComponent>();
        for (Entity e : w.filter<Include<pet::DisplayStateKivoComponent>>()) {
            engine::scene::Object* sleep = displays.get(e).Sleep;
            // The notice is tied to low sleep: a fill of 0.2 gives 20 and shows it, while 0.25
            // gives 25 and does not. A refusal with more sleep than that is just logged.
            if (sleep && sleep->image && sleep->image->fill_amount * 100 < 25) {
                if (auto* note = s->find_shared<core::NoEnergyNotification>()) show(note->object, true);
            }
        }
        spdlog::info("StartTrainingSystem: the server refused the fight");
        co_return;
    }
    auto& managers_pool = w.pool<TrainingManagerComponent>();
    for (Entity m : managers(w)) {
        auto& tm = managers_pool.get(m);
        show(tm.GameInterface, true);
        show(tm.StartTraining, false);
        show(tm.UI, false);
    }
    meta::DampInto<meta::TrainingDampingMarker>(w);  // 1 s into the fight music unless already there
    // This has to come before the first draw is requested below, since it removes pending draw
    // requests as well.
    clear_board(w);  // nothing of an earlier fight plays on in this one
    if (auto* sy = sync_of(w)) sy->Fighting = true;
    auto& free = free_player_slots(w);
    // The opening card is drawn without a tap. It counts as the player's move, so the bot's turn
    // follows once it has arrived.
    if (!free.empty()) w.pool<TakeCardComponent>().add(first_slot(free));
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    // Step 1 makes a guided fight wait for the player's next draw.
    for (Entity e : w.filter<Include<TrainingTutorialComponent>>()) tutorials.get(e).StepNumber = 1;
    auto& ends = w.pool<DisplayEndGameComponent>();
    for (Entity m : managers(w)) {
        auto& d = ends.get(m);
        // These texts also serve as the counters of the fight, so writing "0" resets the
        // statistics and not just what is shown.
        for (engine::scene::Object* t : {d.NumberBeatsWin, d.MaxDamageWin, d.NumberOfBlocksWin, d.RewardWin, d.NumberBeatsLose,
                                 d.MaxDamageLose, d.NumberOfBlocksLose})
            set_text(t, "0");
    }
    auto& bars = w.pool<HealthBarComponent>();
    auto& tweens = s->shared<engine::tween::TweenManager>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        auto& hb = bars.get(e);
        for (engine::scene::Object* bar : {hb.PlayerHealthbar, hb.EnemyHealthbar}) {
            if (!bar) continue;
            tweens.kill_target(bar);
            bar->position.x = 0;
        }
        // The labels follow the bars: a new fight never shows the last one's "(0%)" on a full bar.
        set_text(hb.PlayerPercentHp, "(100%)");
        set_text(hb.EnemyPercentHp, "(100%)");
        hb.OldHpPlayer = 1;
        hb.OldHpBot = 1;
    }
    spdlog::info("StartTrainingSystem: the fight starts");
}

// ---------------------------------------------------------------- 34 TakeCardSystem

void TakeCardSystem::run(Systems& s) {
    World& w = s.world();
    auto& cards = w.pool<TrainingCardComponent>();
    auto& active = w.pool<ActiveMarker>();
    auto& takes = w.pool<TakeCardComponent>();
    auto draw = [&](engine::ecs::Filter& f, bool player) {
        for (Entity e : f) {
            // A copy goes to the coroutine, which works on after this run has ended and does not
            // depend on where the pool keeps the component.
            const TrainingCardComponent slot = cards.get(e);
            // The slot is taken before the server has answered, so no other draw can choose it in
            // the meantime.
            active.add(e);
            takes.del(e);
            engine::async::spawn(scope_, Draw(&s, slot, player), "TakeCardSystem: draw");
        }
    };
    // The two filters differ in BotMarker, which decides whose card is asked for. A slot that
    // already holds a card is matched by neither.
    draw(w.filter<Include<TrainingCardComponent, TakeCardComponent>, Exclude<BotMarker, ActiveMarker>>(), true);
    draw(w.filter<Include<TrainingCardComponent, TakeCardComponent, BotMarker>, Exclude<ActiveMarker>>(), false);
}

engine::async::Task<void> TakeCardSystem::Draw(Systems* s, TrainingCardComponent slot, bool player) {
    const auto drawn = co_await call<TrainingCard>(s, "rpcTakeCard", player ? "True" : "False",
                                                   [](const std::string& r) { return parse_training_card(r); });
    // With no card the slot stays marked as taken until the board is cleared. If the reply was
    // outdated, that has already happened; if the call failed, the resync does it.
    if (!drawn) co_return;
    const TrainingCard& card = *drawn;
    if (slot.Card) {
        set_sprite(slot.Card, "Training/Shirt");
        slot.Card->rotation = {0, 0, 0};
        // The name is set for the bot's face-down card too, because BotTurn later builds the
        // picture path from it.
        slot.Card->set_name(card.Name);
        show(slot.Card, true);
    }
    // The bot's card stays face down and passes no turn: BotTurn ended its turn when it requested
    // the card, so the player is next.
    if (!player) co_return;
    set_sprite(slot.Card, "Training/" + card.Name);
    // A card named "Fire" uses the pictures "Training/Fire" and "Training/FireInfo".
    set_sprite(slot.DescriptionImage, "Training/" + card.Name + "Info");
    set_text(slot.CardName, card.Name);
    set_text(slot.EffectDescription, card.Description);
    World& w = s->world();
    w.pool<TrainingChangePlayerMarker>().add(w.new_entity());
}

// ---------------------------------------------------------------- 35 TrainingAttackSystem

void TrainingAttackSystem::run(Systems& s) {
    World& w = s.world();
    auto& markers = w.pool<AttackTrainingMarker>();
    auto& player = w.filter<Include<AttackTrainingMarker>, Exclude<BotMarker>>();
    for (Entity e : player) {
        // Taking the marker off before the coroutine starts keeps one request from becoming two
        // attacks.
        markers.del(e);
        engine::async::spawn(scope_, Attack(&s, true), "TrainingAttackSystem: player's attack");
    }
    auto& bot = w.filter<Include<AttackTrainingMarker, BotMarker>>();
    for (Entity e : bot) {
        markers.del(e);
        engine::async::spawn(scope_, Attack(&s, false), "TrainingAttackSystem: bot's attack");
    }
}

engine::async::Task<void> TrainingAttackSystem::Attack(Systems* s, bool player) {
    const auto got = co_await call<std::string>(s, "rpcAttack", player ? "True" : "False",
                                                [](const std::string& r) { return engine::net::read_text(r); });
    if (!got) co_return;
    const std::string& reply = *got;
    World& w = s->world();
    if (player) {
        // The attack spends the player's whole hand and then passes the turn to the bot.
        discard(w, player_hand(w));
        w.pool<TrainingChangePlayerMarker>().add(w.new_entity());
    } else {
        // On this reply the player's cards are lost along with the bot's; on other replies the
        // player keeps them. No turn change is added, since the bot's turn has already ended.
        if (reply == "BlockFall") discard(w, player_hand(w));
        discard(w, bot_hand(w));
    }
    // The damage is not worked out here. The marker makes UpdateHpSystem read both healths from
    // the server and compare them with the last known ones.
    auto& marks = w.pool<UpdateHpMarker>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) marks.add(e);
}

// ---------------------------------------------------------------- 36 UpdateHpSystem

void UpdateHpSystem::init(Systems& s) {
    // The start positions are read before anything has moved, because the floating numbers drift
    // away from them later. The bar's width is how far a bar slides between full health and none.
    World& w = s.world();
    auto& bars = w.pool<HealthBarComponent>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        const auto& hb = bars.get(e);
        if (hb.PlayerDamage) _playerDamageStartPos = hb.PlayerDamage->world_position();
        if (hb.EnemyDamage) _enemyDamageStartPos = hb.EnemyDamage->world_position();
        if (hb.PlayerHealthbar) _widthHealthBar = hb.PlayerHealthbar->rect_size().x;
    }
}

void UpdateHpSystem::run(Systems& s) {
    World& w = s.world();
    auto& marked = w.filter<Include<HealthBarComponent, UpdateHpMarker>>();
    if (marked.empty()) return;
    auto& bars = w.pool<HealthBarComponent>();
    auto& marks = w.pool<UpdateHpMarker>();
    for (Entity e : marked) {
        // The bars are passed as a copy, so the coroutine keeps the healths from before this
        // refresh even after the component has been given the new ones.
        engine::async::spawn(scope_, Refresh(&s, bars.get(e)), "UpdateHpSystem: refresh");
        marks.del(e);
    }
}

engine::async::Task<void> UpdateHpSystem::Refresh(Systems* s, HealthBarComponent bars) {
    auto& tweens = s->shared<engine::tween::TweenManager>();
    const double oldP = bars.OldHpPlayer, oldB = bars.OldHpBot;
    auto slide = [&](engine::scene::Object* bar, double hp) {
        if (!bar) return;
        tweens.kill_target(bar);
        // The bar moves left by the lost share of its width: with a width of 400, a health of 0.75
        // goes to (0.75 - 1) * 400 = -100, and full health goes to 0.
        tweens.to<float>(bar, [bar] { return bar->position.x; }, [bar](float x) { bar->position.x = x; },
                         static_cast<float>((hp - 1) * _widthHealthBar), 2.0);
    };

    const auto gotB = co_await call<double>(s, "rpcGetBotHp", "", kFloat);
    if (!gotB) co_return;
    const double b = *gotB;
    slide(bars.EnemyHealthbar, b);
    set_text(bars.EnemyPercentHp, "(" + std::to_string(percent_points(b)) + "%)");
    const auto gotP = co_await call<double>(s, "rpcGetPlayerHp", "", kFloat);
    // Leaving here keeps the old healths in the component, since they are replaced only once both
    // new ones are known. After a failed call the rebuild sets them from the server's state.
    if (!gotP) co_return;
    const double p = *gotP;
    slide(bars.PlayerHealthbar, p);
    set_text(bars.PlayerPercentHp, "(" + std::to_string(percent_points(p)) + "%)");

    World& w = s->world();
    // The new healths are stored before the next wait, so a refresh that starts in the meantime
    // measures from them and does not count this loss twice.
    auto& all = w.pool<HealthBarComponent>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        auto& hb = all.get(e);
        spdlog::info("{}     {}", hb.OldHpPlayer, p);
        hb.OldHpPlayer = static_cast<float>(p);
        hb.OldHpBot = static_cast<float>(b);
    }
    // An empty payload asks how the fight stands, while "end" gives it up. Below, a negative
    // number means that the fight goes on; 0 or more ends it, and a positive one is shown as the
    // reward.
    const auto gotReward = co_await call<std::int64_t>(s, "rpcCheckEndTraining", "", [](const std::string& r) { return engine::net::read_int(r); });
    if (!gotReward) co_return;
    const auto reward = *gotReward;
    spdlog::info("{}    hp    {}", oldP, p);
    spdlog::info("{}    hp enemy    {}", oldB, b);
    // Measured from the copy taken at the start: 0.9 before and 0.6 now gives 30. A side that
    // gained health gets a negative number.
    const int playerLoss = percent_points(oldP - p);
    const int botLoss = percent_points(oldB - b);
    spdlog::info("training reward      {}", reward);

    auto& managers_pool = w.pool<TrainingManagerComponent>();
    auto& ends = w.pool<DisplayEndGameComponent>();
    std::vector<Entity> to_end;
    for (Entity m : managers(w)) {
        auto& tm = managers_pool.get(m);
        auto& d = ends.get(m);
        // Keeps the largest single loss of the bot: after a 12, a 9 changes nothing. The previous
        // best is read back from the text.
        if (botLoss > shown_int(d.MaxDamageWin)) {
            set_text(d.MaxDamageWin, std::to_string(botLoss));
            set_text(d.MaxDamageLose, std::to_string(botLoss));
        }
        if (reward > 0) set_text(d.RewardWin, std::to_string(reward));
        if (reward < 0) {
            if (p < oldP) play(tm.TakeDamageAudio);
            else if (p > oldP) play(tm.HealthAudio);
            // One sticker is shown per refresh, and the player's loss comes first. When neither
            // side lost a full point, the defence sticker appears.
            if (playerLoss >= 1) {
                show(tm.BotAttackSticker, true);
                set_text(tm.BotDamage, std::to_string(playerLoss) + "%");
            } else if (botLoss >= 1) {
                show(tm.PlayerAttackSticker, true);
                set_text(tm.PlayerDamage, std::to_string(botLoss) + "%");
            } else {
                show(tm.PlayerDefSticker, true);
            }
            // The lambda takes the pointer as a parameter and captures nothing: the lambda object
            // is gone after this statement, while its coroutine runs on for 2 s and would find
            // captures destroyed.
            engine::async::spawn(scope_, [](Systems* s) -> engine::async::Task<void> {
                co_await engine::async::delay(2.0);
                World& w = s->world();
                auto& pool = w.pool<TrainingManagerComponent>();
                for (Entity m : w.filter<Include<TrainingManagerComponent>>()) {
                    auto& tm = pool.get(m);
                    show(tm.PlayerDefSticker, false);
                    show(tm.BotAttackSticker, false);
                    show(tm.PlayerAttackSticker, false);
                }
            }(s), "UpdateHpSystem: stickers");
        }
        if (reward >= 0) to_end.push_back(m);
    }
    for (Entity m : to_end) w.pool<EndTrainingMarker>().add(m);

    // The names cross over: EnemyDamage shows what the player lost and goes with the mask on the
    // player's bar. A gain is shown as well, since the test is for a change and not for a loss.
    if (playerLoss != 0) Float(*s, bars.EnemyDamage, _enemyDamageStartPos, playerLoss, bars.PlayerDamageMask, oldP - p);
    if (botLoss != 0) Float(*s, bars.PlayerDamage, _playerDamageStartPos, botLoss, bars.EnemyDamageMask, oldB - b);
}

// The floating number of one side's loss (red, falling) or gain (green, rising), and the
// damage mask over the part of the bar just lost.
void UpdateHpSystem::Float(Systems& s, engine::scene::Object* text, engine::Vec3 start, int loss, engine::scene::Object* mask, double lost) {
    auto& tweens = s.shared<engine::tween::TweenManager>();
    if (text) {
        tweens.kill_target(text);
        // Stopping an earlier float can leave the text partway, so it goes back to the position
        // stored by init.
        text->set_world_position(start);
        set_text(text, std::to_string(loss) + "%");
        if (text->text) text->text->color = loss > 0 ? engine::Color{1, 0, 0, 1} : engine::Color{0, 1, 0, 1};
        // Fades the number out over the same 2 s as its movement. The colour set above begins at
        // full opacity, so a number that had faded earlier is visible again.
        if (text->text)
            tweens.to<float>(text, [text] { return text->text->color.a; }, [text](float a) { text->text->color.a = a; },
                             0.f, 2.0);
        // From a height of 300, a loss drifts down to 180 and a gain rises to 420.
        const engine::Vec3 end{start.x, start.y + (loss > 0 ? -120.f : 120.f), start.z};
        tweens.to<engine::Vec3>(text, [text] { return text->world_position(); }, [text](engine::Vec3 p) { text->set_world_position(p); },
                        end, 2.0);
    }
    if (loss > 0 && mask) {
        tweens.kill_target(mask);
        const engine::Vec2 size = mask->rect_size();
        // The mask starts as wide as the part just lost: 0.3 of a 400 wide bar gives 120. It then
        // shrinks to 0 and keeps its height. After a gain there is nothing to cover, so the mask
        // is left alone.
        mask->set_rect_size({static_cast<float>(lost * _widthHealthBar), size.y});
        tweens.to<engine::Vec2>(mask, [mask] { return mask->rect_size(); }, [mask](engine::Vec2 v) { mask->set_rect_size(v); },
                        engine::Vec2{0, size.y}, 2.0);
    }
}

// ---------------------------------------------------------------- 37 EndTrainingSystem

void EndTrainingSystem::run(Systems& s) {
    World& w = s.world();
    auto& ending = w.filter<Include<TrainingManagerComponent, EndTrainingMarker, DisplayEndGameComponent>>();
    if (ending.empty()) return;
    auto& managers_pool = w.pool<TrainingManagerComponent>();
    auto& ends = w.pool<EndTrainingMarker>();
    for (Entity m : ending) {
        engine::async::spawn(scope_, DisplayResult(&s, m), "EndTrainingSystem: result");
        // Removed at once, so the result is displayed once although reading it takes longer than
        // this run.
        ends.del(m);
        discard(w, w.filter<Include<TrainingCardComponent, ActiveMarker>>());
        auto& bars = w.pool<HealthBarComponent>();
        for (Entity e : w.filter<Include<HealthBarComponent>>()) {
            auto& hb = bars.get(e);
            for (engine::scene::Object* bar : {hb.PlayerHealthbar, hb.EnemyHealthbar})
                if (bar && bar->image) bar->image->fill_amount = 1;
        }
        std::vector<Entity> changes;
        for (Entity e : w.filter<Include<TrainingChangePlayerMarker>>()) changes.push_back(e);
        for (Entity e : changes) w.pool<TrainingChangePlayerMarker>().del(e);
        // Raises Epoch, so replies from the finished fight no longer touch the board, and drops
        // bot turns that are still owed.
        clear_board(w);
        // With this off, a lost connection or a leftover resync request does not rebuild the
        // finished fight.
        if (auto* sy = sync_of(w)) sy->Fighting = false;
        auto& tm = managers_pool.get(m);
        // The fight music is turned down, not stopped, and goes on under the result's own music.
        if (tm.TrainingMusic && tm.TrainingMusic->audio) tm.TrainingMusic->audio->volume = 0.05f;
    }
}

engine::async::Task<void> EndTrainingSystem::DisplayResult(Systems* s, Entity manager) {
    World& w = s->world();
    const auto* found = w.pool<DisplayEndGameComponent>().find(manager);
    if (!found) co_return;
    // Copied because the waits below can last many seconds, and the windows are needed after them.
    const DisplayEndGameComponent d = *found;
    spdlog::info("DisplayResult");
    auto& nakama = s->shared<server::NakamaConnection>();
    // The result must show: a lost reply is asked again once the server answers (bounded).
    double playerHp = 1, enemyHp = 1;
    // Asks the server directly and not through call: the fight is over, so a failure is repeated
    // here and needs no resync. After 20 failed attempts both healths are still 1, which leads to
    // the lose window.
    for (int attempt = 0; attempt < 20; ++attempt) {
        co_await nakama.Reachable();
        bool ok = false;
        try {
            playerHp = engine::net::read_float(co_await nakama.Rpc("rpcGetPlayerHp"));
            enemyHp = engine::net::read_float(co_await nakama.Rpc("rpcGetBotHp"));
            ok = true;
        } catch (const std::exception& e) {
            spdlog::warn("EndTrainingSystem: reading the result failed ({})", e.what());
        }
        if (ok) break;
        // The first health may have been read before the second call failed. Resetting both keeps
        // a result from being decided on one fresh value and one default.
        playerHp = enemyHp = 1;
        co_await engine::async::delay(0.5);
    }
    show(d.EndGame, true);
    // A win needs the bot at 0 or below and the player above the bot. If both are at 0, the lose
    // window is shown.
    if (enemyHp <= 0 && enemyHp < playerHp) {
        spdlog::info("(playerHp > enemyHp && enemyHp <= 0)");
        show(d.WinWindow, true);
        play(d.WinMusic);
        if (d.WinVfx && d.WinVfx->particles) d.WinVfx->particles->play();
    } else {
        spdlog::info("else");
        show(d.LoseWindow, true);
        play(d.LoseMusic);
    }
}

// ---------------------------------------------------------------- 38 TrainingChangePlayerSystem

void TrainingChangePlayerSystem::run(Systems& s) {
    World& w = s.world();
    auto& mgrs = w.filter<Include<TrainingManagerComponent>>();
    if (mgrs.empty()) return;
    auto& pool = w.pool<TrainingManagerComponent>();
    auto* sy = sync_of(w);
    // A lost link may have carried moves whose replies never came: read the fight again.
    if (sy && sy->Fighting && !sy->Resyncing &&
        (!w.filter<Include<TrainingResyncMarker>>().empty() || s.shared<server::NakamaConnection>().Offline())) {
        // Set before the coroutine starts, so later runs do not begin another read while this one
        // waits.
        sy->Resyncing = true;
        engine::async::spawn(scope_, Resync(&s), "TrainingChangePlayerSystem: read the fight again");
    }
    // The requests are removed even when no read was started, so one made outside a fight does not
    // carry over into the next.
    remove_from_all_of<TrainingResyncMarker>(w);
    sy = sync_of(w);
    const bool waiting = sy && (sy->InFlight > 0 || sy->Resyncing || sy->Starting);
    const bool owed = !w.filter<Include<BotQueueMarker>>().empty();
    const std::size_t hand = player_hand(w).size();
    for (Entity m : mgrs) {
        auto& tm = pool.get(m);
        // This state comes first because the board shown may be out of date, so it hides whose
        // turn it was.
        if (sy && sy->Resyncing) {
            interactable(tm.TakeCardButton, false);
            interactable(tm.AttackButton, false);
            interactable(tm.BlockButton, false);
            set_text(tm.TurnDisplayText, "Reconnecting...");
            continue;
        }
        if (owed || waiting) {  // dimmed while the bot plays or a move waits for the server
            interactable(tm.TakeCardButton, false);
            interactable(tm.AttackButton, false);
            interactable(tm.BlockButton, false);
            // When just a move is waiting, the previous text stays, so the turn display does not
            // flicker during a short call.
            if (owed) set_text(tm.TurnDisplayText, "Enemy's turn");
            continue;
        }
        interactable(tm.BlockButton, true);
        // An attack needs at least one card and a draw needs a free slot, while a block needs
        // neither. With a full hand, attack and block remain.
        interactable(tm.AttackButton, hand > 0);
        interactable(tm.TakeCardButton, !free_player_slots(w).empty());  // the hand is the scene's slots
        set_text(tm.TurnDisplayText, "Player's turn");
    }
    // Turn changes are left in place here: while a bot turn is owed they wait for a later run, and
    // during a resync the rebuild clears them.
    if (owed || (sy && sy->Resyncing)) return;
    std::vector<Entity> changes;
    for (Entity e : w.filter<Include<TrainingChangePlayerMarker>>()) changes.push_back(e);
    for (Entity e : changes) {
        // A change becomes a queue entry on an entity of its own, which TrainingBotSystem picks up
        // when it runs.
        w.pool<BotQueueMarker>().add(w.new_entity());
        w.pool<TrainingChangePlayerMarker>().del(e);
    }
}

engine::async::Task<void> TrainingChangePlayerSystem::Resync(Systems* s) {
    World& w = s->world();
    auto& nakama = s->shared<server::NakamaConnection>();
    const int at = epoch(w);
    std::optional<TrainingState> state;
    // Bounded: each round waits for the server to answer at all, so this ends once it is back.
    for (int attempt = 0; attempt < 120 && !state && epoch(w) == at; ++attempt) {
        co_await nakama.Reachable();
        try {
            // Called directly, because call would raise InFlight and answer a failure with another
            // resync request. A reply that cannot be parsed is retried like a lost one.
            state = parse_training_state(co_await nakama.Rpc("rpcGetTrainingState"));
        } catch (const std::exception& e) {
            spdlog::warn("Training: reading the fight failed ({}); trying again", e.what());
        }
        if (!state) co_await engine::async::delay(0.5);
    }
    // Cleared before the checks, so that giving up after the last attempt, or finding the board
    // replaced, does not leave the buttons stuck on "Reconnecting...".
    if (auto* sy = sync_of(w)) sy->Resyncing = false;
    if (!state || epoch(w) != at) co_return;
    Rebuild(*s, *state);
}

void TrainingChangePlayerSystem::Rebuild(Systems& s, const TrainingState& st) {
    World& w = s.world();
    auto* sy = sync_of(w);
    // The player may have left, or the fight may have ended, during the read; there is then no
    // board to rebuild.
    if (!sy || !sy->Fighting) return;
    // This has to come first: it frees the slots that are dealt to below and outdates the calls
    // made for the old board.
    clear_board(w);
    spdlog::info("Training: rebuilt from the server: {} turn, {} and {} cards, health {} / {}",
                 st.playersTurn ? "player's" : "bot's", st.playerHand.size(), st.botHand.size(), st.playerHp, st.botHp);
    // "none" counts as ended too, so a fight the server no longer knows also leads to the result
    // window.
    if (st.fight != TrainingState::Fight::Running) {  // it ended while the replies were lost
        for (Entity m : managers(w))
            if (!w.pool<EndTrainingMarker>().has(m)) w.pool<EndTrainingMarker>().add(m);
        return;
    }
    auto& cards = w.pool<TrainingCardComponent>();
    auto& active = w.pool<ActiveMarker>();
    auto* tweens = s.find_shared<engine::tween::TweenManager>();
    auto deal = [&](engine::ecs::Filter& slots, const std::vector<TrainingCard>& hand, bool face_up) {
        const auto order = slots_in_order(slots);
        // Deals from the left until the cards or the slots run out: five cards on three slots fill
        // three.
        for (std::size_t i = 0; i < hand.size() && i < order.size(); ++i) {
            const TrainingCardComponent slot = cards.get(order[i]);
            // Marked before the picture is looked at, so a slot without a card object still counts
            // as part of the hand.
            active.add(order[i]);
            if (!slot.Card) continue;
            if (tweens) tweens->kill_target(slot.Card);
            slot.Card->rotation = {0, 0, 0};
            slot.Card->set_name(hand[i].Name);
            set_sprite(slot.Card, face_up ? "Training/" + hand[i].Name : std::string("Training/Shirt"));
            show(slot.Card, true);
            // The bot's cards stay face down. Their names are already set, so the reveal finds the
            // right pictures later.
            if (!face_up) continue;
            set_sprite(slot.DescriptionImage, "Training/" + hand[i].Name + "Info");
            set_text(slot.CardName, hand[i].Name);
            set_text(slot.EffectDescription, hand[i].Description);
        }
    };
    deal(free_player_slots(w), st.playerHand, true);
    deal(w.filter<Include<TrainingCardComponent, BotMarker>, Exclude<ActiveMarker>>(), st.botHand, false);
    auto& bars = w.pool<HealthBarComponent>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        auto& hb = bars.get(e);
        const float width = hb.PlayerHealthbar ? hb.PlayerHealthbar->rect_size().x : 0;
        auto place = [&](engine::scene::Object* bar, engine::scene::Object* label, double hp) {
            if (bar) {
                if (tweens) tweens->kill_target(bar);
                // The same position that the health refresh slides to, but set at once: 0.4 with a
                // width of 300 gives -180.
                bar->position.x = static_cast<float>((hp - 1) * width);
            }
            set_text(label, "(" + std::to_string(percent_points(hp)) + "%)");
        };
        place(hb.PlayerHealthbar, hb.PlayerPercentHp, st.playerHp);
        place(hb.EnemyHealthbar, hb.EnemyPercentHp, st.botHp);
        // Later losses count from the server's healths, so damage taken during the outage is not
        // shown as one large hit.
        hb.OldHpPlayer = static_cast<float>(st.playerHp);
        hb.OldHpBot = static_cast<float>(st.botHp);
    }
    if (!st.playersTurn) w.pool<BotQueueMarker>().add(w.new_entity());  // the bot's move is owed
}

// ---------------------------------------------------------------- 39 TrainingManualInputSystem

void TrainingManualInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Press, "OnDownSwitchTrainingManual", &TrainingManualInputSystem::OnDownSwitchTrainingManual);
    on(engine::ecs::EventKind::Release, "OnUpSwitchTrainingManual", &TrainingManualInputSystem::OnUpSwitchTrainingManual);
    // One swipe area carries one widget name: its own release ends the swipe too.
    on(engine::ecs::EventKind::Release, "OnDownSwitchTrainingManual", &TrainingManualInputSystem::OnUpSwitchTrainingManual);
}

void TrainingManualInputSystem::OnDownSwitchTrainingManual(const engine::ecs::UiEvent& e) {
    // A press is ignored while the page is still turning, so the swipe that follows it does
    // nothing.
    if (s_->world().filter<Include<TrainingManualComponent>, Exclude<SwitchDirectionComponent>>().empty()) return;
    _isTouch = true;
    _mousePositionX = e.position.x;
}

void TrainingManualInputSystem::OnUpSwitchTrainingManual(const engine::ecs::UiEvent& e) {
    // Two widget names lead here, and a release may come without an accepted press. The flag makes
    // one press count for one swipe at most.
    if (!_isTouch) return;
    _isTouch = false;
    spdlog::info("OnDropSwitchTrainingManual");
    World& w = s_->world();
    auto& idle = w.filter<Include<TrainingManualComponent>, Exclude<SwitchDirectionComponent>>();
    auto& manuals = w.pool<TrainingManualComponent>();
    auto& switches = w.pool<SwitchDirectionComponent>();
    for (Entity m : idle) {
        const float dx = e.position.x - _mousePositionX;
        // Swiping from 500 to 300 gives -1, the next page; swiping to the right gives 1, the
        // previous page. A tap without movement turns nothing.
        const int direction = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        if (direction == 0) continue;
        const auto* strip = manuals.get(m).ManualSwitcher;
        const int pages = strip ? static_cast<int>(strip->child_count()) : 0;
        // The step is the page number counted from 0, so the direction is subtracted.
        _step -= direction;
        if (_step < 0) {
            _step = 0;
            continue;
        }
        // With three pages, going on from page 2 gives 3, which is put back to 2 and moves
        // nothing. Without pages the step stays at 0.
        if (_step >= pages) {
            _step = pages > 0 ? pages - 1 : 0;
            continue;
        }
        switches.add(m).Direction = direction;
    }
}

// ---------------------------------------------------------------- 40 TrainingManualSystem

void TrainingManualSystem::init(Systems& s) {
    World& w = s.world();
    auto& manuals = w.pool<TrainingManualComponent>();
    for (Entity m : w.filter<Include<TrainingManualComponent>>()) {
        engine::scene::Object* strip = manuals.get(m).ManualSwitcher;
        if (!strip) continue;
        _moveDistantion = strip->rect_size().x;
        spdlog::info("_moveDistantion     {}", _moveDistantion);
        // Places the pages side by side: with a width of 800, the second is at 800 and the third
        // at 1600. The first one keeps its authored position.
        for (std::size_t i = 1; i < strip->child_count(); ++i) strip->child(i)->position.x = static_cast<float>(i) * _moveDistantion;
    }
}

void TrainingManualSystem::run(Systems& s) {
    World& w = s.world();
    // A manual that is already moving has ActiveMarker and is left out, so its slide is not
    // started again on the next run.
    auto& to_move = w.filter<Include<TrainingManualComponent, SwitchDirectionComponent>, Exclude<ActiveMarker>>();
    if (to_move.empty()) return;
    auto& manuals = w.pool<TrainingManualComponent>();
    auto& switches = w.pool<SwitchDirectionComponent>();
    auto& active = w.pool<ActiveMarker>();
    auto& tweens = s.shared<engine::tween::TweenManager>();
    for (Entity m : to_move) {
        const int direction = switches.get(m).Direction;
        spdlog::info("{} {} {}", direction, _moveDistantion, direction * _moveDistantion);
        active.add(m);
        engine::scene::Object* strip = manuals.get(m).ManualSwitcher;
        // Taking both components off makes the manual idle again, and new swipes are accepted. The
        // lambda refers to the world itself, so it can run long after this method has returned.
        auto finish = [&w] {
            spdlog::info("EndMove");
            std::vector<Entity> moving;
            for (Entity e : w.filter<Include<TrainingManualComponent, SwitchDirectionComponent, ActiveMarker>>())
                moving.push_back(e);
            for (Entity e : moving) {
                w.pool<ActiveMarker>().del(e);
                w.pool<SwitchDirectionComponent>().del(e);
            }
        };
        // Without a strip there is no slide whose end would call finish, so it is called here;
        // otherwise the manual would stay locked.
        if (!strip) {
            finish();
            continue;
        }
        // From 0 with a width of 800, direction -1 ends at -800, which brings the second page into
        // view. Turns do not overlap, so the start is the position where the last one ended.
        const float end = strip->position.x + _moveDistantion * static_cast<float>(direction);
        tweens.to<float>(strip, [strip] { return strip->position.x; }, [strip](float x) { strip->position.x = x; }, end,
                         _animationTime)
            ->on_complete(finish);
    }
}

}  // namespace kivo::training
