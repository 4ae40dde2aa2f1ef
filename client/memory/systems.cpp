/*
 * Runs a card-pairs game in which the server decides the moves and the table, texts and sounds
 * follow its answers. Widget events leave marker components; the systems' run() methods consume
 * them and spawn coroutines, which make the calls, wait for the animations and leave markers for
 * later systems. A taken card carries ActiveMarker, then CardSelectedState, then goes through a
 * pair check and either fades out or turns back. Rebuilding from the server, exiting or leaving
 * raises MemorySyncComponent::Epoch, and coroutines compare it after their waits so that an old
 * move does not touch a newer board.
 */
#include "client/memory/systems.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/memory/components.hpp"
#include "client/shared/audio_components.hpp"
#include "client/shared/shared_objects.hpp"
#include "client/pet/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/shared/resync.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::memory {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;
using pet::ActiveMarker;

namespace {

// A null object or one without a text is skipped, so a reference left unassigned in the scene
// costs its display and nothing else. The small helpers below follow the same rule for sounds,
// images and particles.
void set_text(engine::scene::Object* o, const std::string& text) {
    if (o && o->text) o->text->content = text;
}
void show(engine::scene::Object* o, bool on = true) {
    if (o) o->set_active(on);
}
void play(engine::scene::Object* o) {
    if (o && o->audio) o->audio->play();
}
void set_volume(engine::scene::Object* o, float v) {
    if (o && o->audio) o->audio->volume = v;
}
void play_vfx(engine::scene::Object* o) {
    if (o && o->particles) o->particles->play();
}
void set_sprite(engine::scene::Object* o, const engine::scene::Sprite* sprite) {
    if (o && o->image) o->image->sprite = sprite;
}
// Clicks are switched through raycast_target, apart from the alpha: a matched card faded to 0
// keeps its place in the grid and has to be made unclickable separately.
void set_clickable(engine::scene::Object* o, bool on) {
    if (o && o->image) o->image->raycast_target = on;
}
// Reads a number back from the text that shows it, which is how the move counter is kept. A
// missing text, or one that std::stoi rejects or finds out of range, counts as 0.
int shown_int(engine::scene::Object* o) {
    if (!o || !o->text) return 0;
    try {
        return std::stoi(o->text->content);
    } catch (...) {
        return 0;
    }
}

// The tween manager is optional: this gives null when none is shared, and callers test for it and
// go on without the animation.
engine::tween::TweenManager* tweens(Systems& s) { return s.find_shared<engine::tween::TweenManager>(); }

// Returns null without a tween manager or object, and the object then keeps its rotation. The
// object is also the tween's target, which lets kill_target(o) stop the turn; the callbacks hold
// the bare pointer, so the object must outlive the tween.
std::shared_ptr<engine::tween::PropertyTween<engine::Vec3>> rotate(Systems& s, engine::scene::Object* o, engine::Vec3 to, double seconds) {
    auto* t = tweens(s);
    if (!t || !o) return nullptr;
    return t->to<engine::Vec3>(o, [o] { return o->rotation; }, [o](engine::Vec3 r) { o->rotation = r; }, to, seconds);
}

// The image is tested again inside the callbacks because they run in later frames, when the object
// may no longer have one.
std::shared_ptr<engine::tween::PropertyTween<float>> fade(Systems& s, engine::scene::Object* o, float to, double seconds) {
    auto* t = tweens(s);
    if (!t || !o || !o->image) return nullptr;
    return t->to<float>(o, [o] { return o->image ? o->image->alpha() : 0.f; },
                        [o](float a) { if (o->image) o->image->set_alpha(a); }, to, seconds);
}

// Takes the marker off while walking the filter that selects by it, so the walk depends on the
// filter allowing removal of the entity being visited.
template <class Marker>
void remove_from_all(World& w) {
    auto& pool = w.pool<Marker>();
    for (Entity e : w.filter<Include<Marker>>()) pool.del(e);
}

// ActiveMarker means "engaged" only on cards; other areas give it meanings of their own.
void remove_card_markers(World& w) {
    auto& pool = w.pool<ActiveMarker>();
    for (Entity e : w.filter<Include<CardComponent, ActiveMarker>>()) pool.del(e);
}

// These bind the shared resync helpers to the Memory manager and its sync component, so callers in
// this file cannot mix in another game's epoch or marker.
Entity manager_of(World& w) { return shared::manager_of<MemoryManagerComponent>(w); }
MemorySyncComponent* sync_of(World& w) { return shared::sync_of<MemoryManagerComponent, MemorySyncComponent>(w); }
int epoch(World& w) { return shared::epoch<MemoryManagerComponent, MemorySyncComponent>(w); }
void request_resync(World& w) { shared::request_resync<MemoryManagerComponent, MemoryResyncMarker>(w); }
// A stage is on the table: the client has a game the server may have moved on from.
bool stage_on_table(Systems& s) { return !s.shared<core::ActiveCards>().cards.empty(); }

// A call of a move: its parsed reply, or nothing when it failed (the board is then read from the
// server again) or when the board was rebuilt while it was under way (its answer is stale).
template <class T, class Parse>
engine::async::Task<std::optional<T>> call(Systems* s, std::string id, std::string payload, Parse parse) {
    // The id and payload are parameters by value because a coroutine keeps those in its own frame;
    // references to a caller's temporaries could dangle after the first wait.
    World& w = s->world();
    // Taken before the wait, so a rebuild, an exit or leaving the screen during the call shows up
    // as a different number below.
    const int at = epoch(w);
    std::optional<T> out;
    std::string why;
    try {
        const std::string reply = co_await s->shared<server::NakamaConnection>().Rpc(id, payload);
        out = parse(reply);
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Staleness is tested before failure, so a late error from a game already left does not ask
    // for another resync. Begun at epoch 3 and back at epoch 4, a call gives nothing even when its
    // reply parsed well.
    if (epoch(w) != at) co_return std::nullopt;
    if (!out) {
        spdlog::warn("Memory: {} failed ({}); reading the game from the server", id, why);
        request_resync(w);
    }
    co_return out;
}
const auto kInt = [](const std::string& r) { return engine::net::read_int(r); };
const auto kBool = [](const std::string& r) { return engine::net::read_bool(r); };

// Both numbers are rounded to whole seconds, and a negative rest counts as 0. With 12.6 left of 60
// the text says 60 and 13; with 0.4 left the rest rounds to 0 and the text says that no pause is
// left.
std::string pause_hint(float left, float bound) {
    const long long l = std::llround(std::max(0.f, left)), b = std::llround(bound);
    if (l <= 0) return "No pause left for this stage: the timer runs.";
    return "The timer waits up to " + std::to_string(b) + " s a stage while this window is open: " +
           std::to_string(l) + " s left.";
}

}  // namespace

// Checks the reply as it reads it, so Rebuild gets a known game state and card numbers that fit
// the stage. Bad input throws; call() and Resync catch that and treat it like a failed call.
MemoryState parse_memory_state(std::string_view reply) {
    const auto v = engine::net::ReplyValue::parse(reply);
    MemoryState st;
    const std::string game = v["Game"].text();
    if (game == "none") st.game = MemoryState::Game::None;
    else if (game == "playing") st.game = MemoryState::Game::Playing;
    else if (game == "won") st.game = MemoryState::Game::Won;
    else if (game == "lost") st.game = MemoryState::Game::Lost;
    else throw engine::net::ReplyError("rpcGetMemoryState: unknown game state \"" + game.substr(0, 32) + "\"");
    st.stage = static_cast<int>(v["Stage"].as_int());
    st.rows = static_cast<int>(v["NumberRows"].as_int());
    st.columns = static_cast<int>(v["NumberColumns"].as_int());
    st.pairs = static_cast<int>(v["Pairs"].as_int());
    st.pairsFound = static_cast<int>(v["PairsFound"].as_int());
    st.timeLeft = static_cast<float>(v["TimeLeft"].as_float());
    st.pauseLeft = static_cast<float>(v["PauseLeft"].as_float());
    // The bound may be absent from the reply and then counts as 60, the same default as in
    // MemorySyncComponent.
    st.maxPause = v.has("MaxPause") ? static_cast<float>(v["MaxPause"].as_float()) : 60.f;
    st.score = v["Score"].as_int();
    st.reward = v["Reward"].as_int();
    st.cleared = v["Cleared"].as_bool();
    st.paused = v["Paused"].as_bool();
    // The limit equals the number of cards put on the table: 6x6 gives 36 and passes, 5x8 gives 40
    // and is refused. A 0x0 stage passes too, which Rebuild needs for a game that has no stage
    // dealt yet.
    if (st.rows < 0 || st.columns < 0 || st.rows * st.columns > 36)
        throw engine::net::ReplyError("rpcGetMemoryState: a stage of " + std::to_string(st.rows) + "x" + std::to_string(st.columns));
    // The card number is checked before it is stored because Rebuild uses it as an index: in a 4x3
    // stage 11 passes and 12 throws, and in a 0x0 stage no card can pass. The face is not checked
    // here; Rebuild compares it with the loaded sprites.
    auto cards = [&](const char* key, std::vector<std::pair<int, int>>& out) {
        for (const auto& c : v[key].items()) {
            const auto card = c["Card"].as_int();
            if (card < 0 || card >= st.rows * st.columns) throw engine::net::ReplyError(std::string("rpcGetMemoryState: ") + key + " names no card of the stage");
            out.emplace_back(static_cast<int>(card), static_cast<int>(c["Face"].as_int()));
        }
    };
    cards("Matched", st.matched);
    cards("Open", st.open);
    return st;
}

// Rounds to the nearest second, so 1.5 shows as "2" and 0.4 as an empty text in place of "0".
// Infinity and NaN are caught first because std::llround gives no usable number for them.
std::string countdown_text(float seconds) {
    if (!std::isfinite(seconds)) return "";
    const long long whole = std::llround(static_cast<double>(seconds));
    return whole == 0 ? std::string() : std::to_string(whole);
}

// ---------------------------------------------------------------- 21 InputHandlerSystem

void InputHandlerSystem::init(Systems& s) {
    // Kept because the handlers registered below are not handed the Systems object when an event
    // arrives.
    s_ = &s;
    // Play answers the release and the other widgets the click. The cards share the widget name
    // "CardSelected", so OnClickCard takes the event and finds its card by the sender.
    on(engine::ecs::EventKind::Release, "PlayButton", &InputHandlerSystem::OnUpStartButton);
    on(engine::ecs::EventKind::Click, "CardSelected", &InputHandlerSystem::OnClickCard);
    on(engine::ecs::EventKind::Click, "MemoryNextStage", &InputHandlerSystem::OnClickNextStage);
    on(engine::ecs::EventKind::Click, "SettingsMemory", &InputHandlerSystem::OnOpenSettings);
    on(engine::ecs::EventKind::Click, "CloseSettingsMemory", &InputHandlerSystem::OnCloseSettings);
    on(engine::ecs::EventKind::Click, "OnExitMemory", &InputHandlerSystem::OnExitMemory);
    on(engine::ecs::EventKind::Click, "OnDampingFromMemory", &InputHandlerSystem::OnLeaveMemory);
}

// Leaving the screen: nothing else brings the standard music back (a game start muted it), and a
// game left running would go on behind the other rooms. It ends quietly: no window, no jingle.
void InputHandlerSystem::OnLeaveMemory() {
    World& w = s_->world();
    if (auto* sy = sync_of(w)) ++sy->Epoch;  // replies still under way belong to the game left
    // A resync asked for but not begun is dropped too, or StartLvlSystem would read the game just
    // left and lay its cards out again.
    remove_from_all<MemoryResyncMarker>(w);
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<MemoryManagerComponent>>()) {
        const auto& mm = managers.get(m);
        if (mm.StandartMusic && mm.StandartMusic->audio) mm.StandartMusic->audio->mute = false;
    }
    auto& texts = w.pool<DisplayTextComponent>();
    bool ended = false;
    // The countdown is taken off here, before TimerSystem runs, because that system would open the
    // lose window at zero. The EndGameMarker alone lets EndGameSystem clear the table without
    // window or sound.
    for (Entity t : w.filter<Include<TimerComponent, DisplayTextComponent, CountdownState>>()) {
        engine::scene::Object* text = texts.get(t).Timer;
        set_text(text, "");
        if (auto* tw = tweens(*s_); tw && text) tw->kill_target(text, true);
        w.pool<CountdownState>().del(t);
        w.pool<EndGameMarker>().add(t);
        ended = true;
    }
    // Once a stage is cleared no countdown runs, yet its cards still count as on the table. The
    // manager then carries the marker, so the table is cleared in this case as well.
    if (!ended && !s_->shared<core::ActiveCards>().cards.empty())
        for (Entity m : w.filter<Include<MemoryManagerComponent>>()) w.pool<EndGameMarker>().add(m);
}

void InputHandlerSystem::OnUpStartButton() {
    World& w = s_->world();
    if (const auto* sy = sync_of(w); sy && sy->Starting) return;  // one game for a double tap
    // The has() test covers a second tap before StartMemorySystem has consumed the marker; the
    // Starting flag above covers the time in which the server is being asked.
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>())
        if (!w.pool<StartMemoryMarker>().has(m)) w.pool<StartMemoryMarker>().add(m);
}

void InputHandlerSystem::OnClickCard(const engine::ecs::UiEvent& e) {
    World& w = s_->world();
    spdlog::info("CardSelected");
    if (const auto* sy = sync_of(w); sy && sy->Resyncing) return;  // the table is being read again
    // Two selected cards are a pair on its way through the check, so a further card has to wait.
    if (w.filter<Include<CardSelectedState>>().size() > 1) return;
    spdlog::info("CardSelected one true");
    // A card counts as engaged from the click on, before its face is known. With one card still
    // waiting for its reply a second may be taken, but a third is refused; a found pair also stays
    // engaged until its fade ends.
    auto& engaged = w.filter<Include<CardComponent, ActiveMarker>>();
    if (engaged.size() >= 2) {
        auto& cards = w.pool<CardComponent>();
        for (Entity c : engaged) {
            const auto& card = cards.get(c);
            spdlog::info("CardSelected engaged {} {}", card.Index, card.CardImage ? card.CardImage->name() : "");
        }
        return;
    }
    spdlog::info("CardSelected use");
    engine::async::spawn(scope_, TakeCard(s_, e.sender), "InputHandlerSystem: take a card");
}

engine::async::Task<void> InputHandlerSystem::TakeCard(Systems* s, engine::scene::Object* sender) {
    World& w = s->world();
    auto& cards = w.pool<CardComponent>();
    Entity card{};
    // Engaged cards are left out, so a repeated click on the same card finds nothing and ends here
    // without a second call.
    for (Entity c : w.filter<Include<CardComponent>, Exclude<ActiveMarker>>())
        if (cards.get(c).CardImage == sender) {
            card = c;
            break;
        }
    if (card.null()) co_return;
    // Both steps come before the first wait: the card stops taking clicks, and OnClickCard already
    // counts it while the server is asked for the face.
    set_clickable(sender, false);
    w.pool<ActiveMarker>().add(card);
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>())
        play(w.pool<MemoryManagerComponent>().get(m).CardSelectedAudio);
    // The server is asked by the card's place in the active list, which Layout fills in table
    // order; the entity's own order plays no part. The place is stored because the pair check
    // sends it again.
    const auto& active = s->shared<core::ActiveCards>().cards;
    const auto at = std::find(active.begin(), active.end(), sender);
    const int index = static_cast<int>(at - active.begin());
    cards.get(card).Index = index;
    const auto face = co_await call<std::int64_t>(s, "getcardrpc", std::to_string(index), kInt);
    // After a failed call the card stays engaged until the resync that call() requested rebuilds
    // the table. The entity is tested again because it may have gone during the wait.
    if (!face || !w.alive(card) || !cards.has(card)) co_return;
    w.pool<OpenCardComponent>().add(card).SpriteIndex = static_cast<int>(*face);
}

void InputHandlerSystem::OnClickNextStage() {
    World& w = s_->world();
    auto& managers = w.pool<MemoryManagerComponent>();
    auto& starts = w.pool<StartLvlMarker>();
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) {
        // A start already pending is not added twice, so clicks in quick succession ask for one
        // stage.
        if (starts.has(m)) continue;
        starts.add(m);
        show(managers.get(m).NextButton, false);
    }
}

// The pause window stops the server's clock too (up to the stage's bound), so the countdown
// shown and the deadline kept stay one.
void InputHandlerSystem::OnOpenSettings() {
    World& w = s_->world();
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>())
        if (!w.pool<OpenSettingsMarker>().has(m)) w.pool<OpenSettingsMarker>().add(m);
    if (auto* sy = sync_of(w)) {
        // PausedFor counts the present opening of the window alone; what earlier openings used has
        // already been taken off PauseLeft.
        sy->PausedFor = 0;
        for (Entity m : w.filter<Include<MemoryManagerComponent>>())
            set_text(w.pool<MemoryManagerComponent>().get(m).PauseHint, pause_hint(sy->PauseLeft, sy->MaxPause));
    }
    // Without a running countdown the window opens with its hint and no call is made to the
    // server.
    if (!w.filter<Include<TimerComponent, CountdownState>>().empty())
        engine::async::spawn(scope_, Pause(s_, true), "InputHandlerSystem: pause");
}

void InputHandlerSystem::OnCloseSettings() {
    World& w = s_->world();
    // Read before the markers are removed, since it would be false afterwards and neither the
    // pause used nor the resume call would follow.
    const bool was_open = !w.filter<Include<OpenSettingsMarker>>().empty();
    remove_from_all<OpenSettingsMarker>(w);
    // Charges the time the window was open: of 60 s left, 25 s open leave 35, and 70 s leave 0,
    // not a negative rest. When a countdown runs, the reply to the resume call replaces this
    // figure.
    if (auto* sy = sync_of(w); sy && was_open) sy->PauseLeft = std::max(0.f, sy->PauseLeft - sy->PausedFor);
    if (was_open && !w.filter<Include<TimerComponent, CountdownState>>().empty())
        engine::async::spawn(scope_, Pause(s_, false), "InputHandlerSystem: resume");
}

// The server's answer is the state: the pause it still grants, and on resuming the time left.
engine::async::Task<void> InputHandlerSystem::Pause(Systems* s, bool on) {
    const auto st = co_await call<MemoryState>(s, "rpcPauseMemory", on ? "True" : "False",
                                               [](const std::string& r) { return parse_memory_state(r); });
    if (!st) co_return;
    World& w = s->world();
    auto* sy = sync_of(w);
    if (!sy) co_return;
    sy->MaxPause = st->maxPause;
    // The window has been open while the call was under way, so the hint takes PausedFor off the
    // server's figure. PauseLeft itself keeps the full figure, because TimerSystem and
    // OnCloseSettings compare with it and subtract from it.
    if (on) {
        sy->PauseLeft = st->pauseLeft;
        for (Entity m : w.filter<Include<MemoryManagerComponent>>())
            set_text(w.pool<MemoryManagerComponent>().get(m).PauseHint, pause_hint(sy->PauseLeft - sy->PausedFor, sy->MaxPause));
        co_return;
    }
    sy->PauseLeft = st->pauseLeft;
    // A finished game or a cleared stage leaves the shown time alone. Otherwise the server's time
    // replaces the local one, which removes what the two clocks drifted apart during the pause.
    if (st->game != MemoryState::Game::Playing || st->cleared) co_return;
    for (Entity t : w.filter<Include<TimerComponent, CountdownState>>()) w.pool<TimerComponent>().get(t).TimeLeft = st->timeLeft;
}

void InputHandlerSystem::OnExitMemory() {
    World& w = s_->world();
    if (auto* sy = sync_of(w)) ++sy->Epoch;  // the game is given up: later replies change nothing
    auto& managers = w.pool<MemoryManagerComponent>();
    auto& ends = w.pool<DisplayEndGameComponent>();
    // The lose window opens at once, without waiting for a reply, so giving up works without a
    // connection too.
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) {
        const auto& end = ends.get(m);
        show(end.EndGame);
        show(end.LoseWindow);
        play(end.LoseMusic);
        set_volume(managers.get(m).MemoryMusic, 0.1f);
    }
    auto& timers = w.pool<TimerComponent>();
    auto& texts = w.pool<DisplayTextComponent>();
    // A running countdown ends the game in this same run (TimerSystem stands later).
    for (Entity t : w.filter<Include<TimerComponent, DisplayTextComponent, CountdownState>>()) timers.get(t).TimeLeft = 0;
    // TimerSystem passes over timers without a countdown, so for these the text is cleared here
    // and the end marker is set directly for EndGameSystem.
    for (Entity t : w.filter<Include<TimerComponent, DisplayTextComponent>, Exclude<CountdownState>>()) {
        engine::scene::Object* text = texts.get(t).Timer;
        set_text(text, "");
        if (auto* tw = tweens(*s_); tw && text) tw->kill_target(text, true);
        w.pool<EndGameMarker>().add(t);
    }
}

// ---------------------------------------------------------------- 22 StartMemorySystem

void StartMemorySystem::run(Systems& s) {
    World& w = s.world();
    for (Entity m : w.filter<Include<MemoryManagerComponent, StartMemoryMarker, DisplayEndGameComponent>>()) {
        // Hides every child of the table, not just the cards in play, because Layout later
        // switches on just as many as the new stage needs.
        if (engine::scene::Object* table = s.shared<core::CardTable>().object)
            for (std::size_t i = 0; i < table->child_count(); ++i) table->child(i)->set_active(false);
        // Removed before the coroutine starts, or the next run would find the marker again and
        // start a second game.
        w.pool<StartMemoryMarker>().del(m);
        engine::async::spawn(scope_, StartGame(&s, m), "StartMemorySystem: start a game");
    }
}

// Calls the server directly and not through call(): a failed start leaves no moves to recover, so
// no resync is requested and the player can press Play again.
engine::async::Task<void> StartMemorySystem::StartGame(Systems* s, Entity manager) {
    World& w = s->world();
    if (auto* sy = sync_of(w)) sy->Starting = true;
    std::optional<bool> answer;
    try {
        answer = engine::net::read_bool(co_await s->shared<server::NakamaConnection>().Rpc("startmemoryrpc"));
    } catch (const std::exception& e) {
        spdlog::warn("StartMemorySystem: startmemoryrpc failed ({}); Play starts a game again", e.what());
    }
    // Cleared after success and failure alike and before the first return; left set, it would make
    // OnUpStartButton refuse every later Play.
    if (auto* sy = sync_of(w)) sy->Starting = false;
    if (!answer) co_return;
    const bool started = *answer;
    spdlog::info("StartMemorySystem: startmemoryrpc {}", started);
    // Looked up after the wait, since the manager may have lost the component or the pool may have
    // moved it in the meantime.
    auto* m = w.pool<MemoryManagerComponent>().find(manager);
    if (!m) co_return;
    show(m->MemoryUi, started);
    if (!started) {
        auto& displays = w.pool<pet::DisplayStateKivoComponent>();
        for (Entity d : w.filter<Include<pet::DisplayStateKivoComponent>>()) {
            engine::scene::Object* sleep = displays.get(d).Sleep;
            // The fill is a share of 1 compared as a percentage: 0.24 gives 24 and shows the
            // notice, 0.25 gives 25 and does not. The game is refused either way; this just
            // decides whether the notice explains it.
            if (sleep && sleep->image && sleep->image->fill_amount * 100 < 25)
                show(s->shared<core::NoEnergyNotification>().object);
        }
        co_return;
    }
    auto& dampings = w.pool<meta::AudioDampingComponent>();
    for (Entity d : w.filter<Include<meta::AudioDampingComponent, meta::MemoryDampingMarker>>()) {
        auto& damping = dampings.get(d);
        // A source already at its target volume is left alone, so its damping is not started
        // again.
        if (damping.To && damping.To->audio && damping.To->audio->volume == damping.ToVolume) continue;
        damping.Time = dampingTime;
        damping.Direction = 1;
        w.pool<meta::IsDampingMarker>().add(d);
    }
    // Hands over to StartLvlSystem, which asks for the first stage. RoundNumber begins at 0
    // because StartStage adds 1 after a deal, which makes the first stage number 1.
    w.pool<StartLvlMarker>().add(manager);
    set_text(m->ScoreDisplay, "0");
    m->RoundNumber = 0;
    play(m->MemoryMusic);
    if (m->StandartMusic && m->StandartMusic->audio) m->StandartMusic->audio->mute = true;
    // These texts hold the move counter itself, since Check reads the number back from
    // NumberBeatsWin; without the reset a new game would go on counting from the old one.
    if (auto* end = w.pool<DisplayEndGameComponent>().find(manager)) {
        set_text(end->NumberBeatsWin, "0");
        set_text(end->NumberBeatsLose, "0");
    }
}

// ---------------------------------------------------------------- 23 StartLvlSystem

void StartLvlSystem::init(Systems& s) {
    // Shape and size are read once at the start because Layout overwrites cell_size and still
    // needs the original proportion. A cell of 100 by 150 gives a ratio of 1.5; a width of 0 falls
    // back to a square.
    engine::scene::Object* table = s.shared<core::CardTable>().object;
    if (!table || !table->grid) return;
    const engine::Vec2 cell = table->grid->cell_size;
    _cardAspectRatio = cell.x > 0 ? cell.y / cell.x : 1.0f;
    _tableSize = table->rect_size();
}

void StartLvlSystem::run(Systems& s) {
    World& w = s.world();
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<MemoryManagerComponent, StartLvlMarker>>()) {
        w.pool<StartLvlMarker>().del(m);
        managers.get(m).OpenPairsValue = 0;
        engine::async::spawn(scope_, StartStage(&s, m), "StartLvlSystem: start a stage");
    }
    // A connection that came back may have carried moves whose replies were lost: read again.
    auto* sy = sync_of(w);
    // One resync runs at a time. A marker set meanwhile is not consumed, so it starts another
    // reading once the present one is over.
    if (!sy || sy->Resyncing) return;
    // Being offline matters here just while cards are on the table; without a stage there is no
    // board that could have fallen behind.
    const bool lost_link = stage_on_table(s) && s.shared<server::NakamaConnection>().Offline();
    if (w.filter<Include<MemoryResyncMarker>>().empty() && !lost_link) return;
    remove_from_all<MemoryResyncMarker>(w);
    // Set before the coroutine is spawned, so the next run does not start another one, and
    // OnClickCard refuses cards until the table is settled.
    sy->Resyncing = true;
    engine::async::spawn(scope_, Resync(&s), "StartLvlSystem: read the game again");
}

engine::async::Task<void> StartLvlSystem::Resync(Systems* s) {
    World& w = s->world();
    auto& nakama = s->shared<server::NakamaConnection>();
    // Leaving or exiting during the reading changes the epoch, which ends the loop and keeps the
    // old game from being laid out after the player has gone.
    const int at = epoch(w);
    auto cue = [&](bool on) {
        for (Entity m : w.filter<Include<MemoryManagerComponent>>()) show(w.pool<MemoryManagerComponent>().get(m).ReconnectingCue, on);
    };
    cue(true);
    std::optional<MemoryState> state;
    // Bounded: each round waits for the server to answer at all, so this ends once it is back.
    for (int attempt = 0; attempt < 120 && !state && epoch(w) == at; ++attempt) {
        co_await nakama.Reachable();
        try {
            // Asked directly and not through call(), which would answer a failure by requesting a
            // resync from inside the resync.
            state = parse_memory_state(co_await nakama.Rpc("rpcGetMemoryState"));
        } catch (const std::exception& e) {
            spdlog::warn("Memory: reading the game failed ({}); trying again", e.what());
        }
        // The wait stands after the handler because C++ allows no co_await inside a catch block.
        if (!state) co_await engine::async::delay(0.5);
    }
    cue(false);
    // Cleared before the checks that may return, so an abandoned game or used-up attempts do not
    // leave the cards locked.
    if (auto* sy = sync_of(w)) sy->Resyncing = false;
    if (!state || epoch(w) != at) co_return;
    Rebuild(*s, *state);
}

void StartLvlSystem::Rebuild(Systems& s, const MemoryState& st) {
    World& w = s.world();
    auto* sy = sync_of(w);
    const Entity manager = manager_of(w);
    if (!sy || manager.null()) return;
    // Raised before the board is touched, so coroutines still waiting on the old board stop at
    // their next comparison and do not change the new one.
    ++sy->Epoch;
    sy->PauseLeft = st.pauseLeft;
    sy->MaxPause = st.maxPause;
    spdlog::info("Memory: rebuilt from the server: stage {}, {} of {} pairs, {:.1f} s left", st.stage, st.pairsFound,
                 st.pairs, st.timeLeft);
    // Every card back to rest: markers of moves under way and their tweens go.
    auto* tw = tweens(s);
    // Old turns and fades are stopped before Layout sets rotations and starts new fades; otherwise
    // both would write to the same cards.
    if (engine::scene::Object* table = s.shared<core::CardTable>().object)
        for (std::size_t i = 0; i < table->child_count(); ++i)
            if (tw) tw->kill_target(table->child(i), false);
    remove_card_markers(w);
    remove_from_all<CardSelectedState>(w);
    remove_from_all<WaitCheckStateComponent>(w);
    remove_from_all<CloseCardMarker>(w);
    remove_from_all<OnClosedCardMarker>(w);
    remove_from_all<OpenCardComponent>(w);
    remove_from_all<EndStageMarker>(w);
    auto& m = w.pool<MemoryManagerComponent>().get(manager);
    auto* end = w.pool<DisplayEndGameComponent>().find(manager);
    auto stop_countdown = [&] {
        for (Entity t : w.filter<Include<TimerComponent, CountdownState>>()) w.pool<CountdownState>().del(t);
    };
    using G = MemoryState::Game;
    if (st.game == G::None || st.game == G::Won || st.game == G::Lost) {
        stop_countdown();
        set_text(m.ScoreDisplay, std::to_string(st.score));
        // An end window that is already open is left as it is, so its sound does not play a second
        // time. A game in state None ends without a window because there is no result to show.
        if (end && st.game != G::None && !(end->EndGame && end->EndGame->active_self())) {
            show(end->EndGame);
            show(st.game == G::Won ? end->WinWindow : end->LoseWindow);
            play(st.game == G::Won ? end->WinMusic : end->LoseMusic);
            if (st.game == G::Won) set_text(end->RewardWin, std::to_string(st.reward));
            set_volume(m.MemoryMusic, 0.05f);
        }
        // EndGameSystem clears the cards and hides the next-stage button, so this branch lays
        // nothing out.
        w.pool<EndGameMarker>().add(manager);
        return;
    }
    if (st.stage == 0) {  // started, no stage dealt yet
        // Goes through the marker so that StartStage deals the stage exactly as it does after a
        // normal start.
        if (!w.pool<StartLvlMarker>().has(manager)) w.pool<StartLvlMarker>().add(manager);
        return;
    }
    // Lays every card out with its back up and refills the active list. Matched and open cards
    // come after it, because they index that list and change what Layout has just set.
    Layout(s, st.rows, st.columns);
    const auto& active = s.shared<core::ActiveCards>().cards;
    const auto& faces = s.shared<core::CardSprites>().sprites;
    // The server's numbers lead to scene objects, while the markers belong on entities; this
    // search joins the two and gives a null entity when no card uses the image.
    auto entity_of = [&](engine::scene::Object* image) {
        for (Entity c : w.filter<Include<CardComponent>>())
            if (w.pool<CardComponent>().get(c).CardImage == image) return c;
        return Entity{};
    };
    // A face outside the loaded list gives null, not a read past its end.
    auto face_sprite = [&](int face) -> const engine::scene::Sprite* {
        return face >= 0 && face < static_cast<int>(faces.size()) ? faces[static_cast<std::size_t>(face)] : nullptr;
    };
    for (auto [card, face] : st.matched) {
        engine::scene::Object* o = active.at(static_cast<std::size_t>(card));
        // Layout has just begun fading this card in; without stopping that, a pair already found
        // would come back into sight.
        if (tw) tw->kill_target(o, false);
        if (o->image) o->image->set_alpha(0);
        set_clickable(o, false);
        set_sprite(o, face_sprite(face));
    }
    for (auto [card, face] : st.open) {
        engine::scene::Object* o = active.at(static_cast<std::size_t>(card));
        const Entity c = entity_of(o);
        if (c.null()) continue;
        set_clickable(o, false);
        // The card goes straight to the angle at which TurnOver's tween ends, since this turn was
        // made before the rebuild.
        o->rotation = {0, 180, 0};
        if (const auto* sp = face_sprite(face)) set_sprite(o, sp);
        // Index and markers are restored as TakeCard and OpenCardSystem would have left them. One
        // open card then waits for a second, and the pair check can send its number.
        w.pool<CardComponent>().get(c).Index = card;
        w.pool<ActiveMarker>().add(c);
        w.pool<CardSelectedState>().add(c);  // two of them: the pair check runs again
    }
    m.RoundNumber = st.stage;
    m.PairsValue = st.pairs;
    m.OpenPairsValue = st.pairsFound;
    set_text(m.OpenPairsDisplay, std::to_string(st.pairsFound) + "/" + std::to_string(st.pairs));
    set_text(m.DisplayRoundNumber, std::to_string(st.stage));
    set_text(m.DisplayNextRoundNember, "start " + std::to_string(st.stage + 1) + " round");
    set_text(m.ScoreDisplay, std::to_string(st.score));
    show(m.NextButton, st.cleared);
    // A cleared stage gets its time but no running countdown; a stage in play gets one if it has
    // none. The tests keep a marker from being added twice or removed when absent.
    for (Entity t : w.filter<Include<TimerComponent>>()) {
        w.pool<TimerComponent>().get(t).TimeLeft = st.timeLeft;
        if (st.cleared) {
            if (w.pool<CountdownState>().has(t)) w.pool<CountdownState>().del(t);
        } else if (!w.pool<CountdownState>().has(t)) {
            w.pool<CountdownState>().add(t);
        }
    }
}

engine::async::Task<void> StartLvlSystem::StartStage(Systems* s, Entity manager) {
    World& w = s->world();
    // Cards still engaged from the previous stage are freed first, or OnClickCard would count them
    // against the two allowed in the new one.
    remove_card_markers(w);
    const auto over = co_await call<std::int64_t>(s, "rpcCheckEndGame", "", kInt);
    if (!over || !w.pool<MemoryManagerComponent>().has(manager)) co_return;
    // A result above 0 ends the game here in place of dealing a stage; 0 and below go on.
    if (*over > 0) {
        w.pool<EndGameMarker>().add(manager);
        co_return;
    }
    struct Shape { int rows, columns; float time; };
    // The reply is parsed inside call(), so a malformed stage is handled like a failed call and
    // leads to a resync.
    const auto shape = co_await call<Shape>(s, "startstagerpc", "", [](const std::string& r) {
        const auto stage = engine::net::ReplyValue::parse(r);
        return Shape{static_cast<int>(stage["NumberRows"].as_int()), static_cast<int>(stage["NumberColumns"].as_int()),
                     static_cast<float>(stage["Time"].as_int())};
    });
    if (!shape) co_return;
    const int rows = shape->rows, columns = shape->columns;
    if (auto* sy = sync_of(w)) sy->PauseLeft = sy->MaxPause;  // each stage has its own pause
    // Looked up again because two calls have been waited for since the test above.
    auto* m = w.pool<MemoryManagerComponent>().find(manager);
    if (!m) co_return;
    // Laid out before the texts and timers change: Layout throws on a stage without rows or
    // columns, and the round number and countdown are then left untouched.
    Layout(*s, rows, columns);
    // A stage of 4x3 has 12 cards and so 6 pairs; the integer division drops an odd card.
    m->PairsValue = rows * columns / 2;
    set_text(m->OpenPairsDisplay, "0/" + std::to_string(m->PairsValue));
    m->RoundNumber += 1;
    set_text(m->DisplayRoundNumber, std::to_string(m->RoundNumber));
    set_text(m->DisplayNextRoundNember, "start " + std::to_string(m->RoundNumber + 1) + " round");
    const float time = shape->time;
    auto& timers = w.pool<TimerComponent>();
    auto& countdown = w.pool<CountdownState>();
    // The countdown begins after the cards are on the table, and its length is the one the server
    // gave for this stage.
    for (Entity t : w.filter<Include<TimerComponent>>()) {
        timers.get(t).TimeLeft = time;
        countdown.add(t);
    }
}

void StartLvlSystem::Layout(Systems& s, int rows, int columns) {
    auto& active = s.shared<core::ActiveCards>().cards;
    // Cleared and refilled in table order, so place i in the list is child i of the table. That
    // place is the card number used with the server, so the order must not change during a stage.
    active.clear();
    engine::scene::Object* table = s.shared<core::CardTable>().object;
    if (!table || !table->grid) throw std::runtime_error("the card table has no grid layout");
    if (rows <= 0 || columns <= 0) throw std::runtime_error("a stage of " + std::to_string(rows) + "x" +
                                                            std::to_string(columns) + " cards cannot be laid out");
    table->grid->columns = columns;
    // Finds the largest cell of the original shape that fits, with a gap before the first and
    // after the last card. On a 650 by 650 table with gaps of 10 and ratio 1.5, a 4x4 stage has 6
    // above 4, so height decides: (650 - 50) / 4 gives 150 high and 100 wide. With 2 rows of 6, 3
    // is not above 6 and width decides.
    const float a = _cardAspectRatio;
    const engine::Vec2 sp = table->grid->spacing;
    float w = 0, h = 0;
    if (a * rows > columns) {  // limited by height
        h = (_tableSize.y - sp.y * (rows + 1)) / rows;
        w = h / a;
    } else {
        w = (_tableSize.x - sp.x * (columns + 1)) / columns;
        h = a * w;
    }
    table->grid->cell_size = {w, h};
    const engine::scene::Sprite* back = s.shared<core::Shirt>().sprite;
    const int count = rows * columns;
    // Too many cards for the table is logged, and the loop below then stops at the last existing
    // child.
    if (count > static_cast<int>(table->child_count()))
        spdlog::error("StartLvlSystem: a stage of {} cards on a table of {}", count, table->child_count());
    for (int i = 0; i < count && i < static_cast<int>(table->child_count()); ++i) {
        engine::scene::Object* card = table->child(static_cast<std::size_t>(i));
        // The effect grows with the card: a cell of 100 by 150 gives a scale of 0.08 on both axes,
        // and one of 50 by 75 gives 0.04.
        if (engine::scene::Object* vfx = card->child(0)) vfx->scale = {w / 100 * 0.08f, h / 150 * 0.08f, 1};
        card->set_active(true);
        active.push_back(card);
        // The cards are reused from stage to stage, so a pair found earlier arrives here
        // unclickable, transparent and turned to its face. Clicks, rotation, alpha and back are
        // therefore all set again.
        set_clickable(card, true);
        card->rotation = {0, 0, 0};
        fade(s, card, 1.0f, 1.0);
        set_sprite(card, back);
    }
}

// ---------------------------------------------------------------- 24 OpenCardSystem

void OpenCardSystem::run(Systems& s) {
    World& w = s.world();
    auto& requests = w.pool<OpenCardComponent>();
    for (Entity c : w.filter<Include<CardComponent, OpenCardComponent>, Exclude<CardSelectedState>>()) {
        // Set before the face is visible, so the card counts as selected at once and a repeated
        // request for it is left out by the filter above.
        w.pool<CardSelectedState>().add(c);
        engine::async::spawn(scope_, TurnOver(&s, c, requests.get(c).SpriteIndex), "OpenCardSystem: turn a card over");
    }
    // Requests are dropped whether or not they were used, including one for a card already
    // selected, so none carries over to the next run.
    for (Entity c : w.filter<Include<OpenCardComponent>>()) requests.del(c);
}

engine::async::Task<void> OpenCardSystem::TurnOver(Systems* s, Entity card, int spriteIndex) {
    World& w = s->world();
    // Copied, because a reference into the pool might not stay valid over the waits below.
    const CardComponent c = w.pool<CardComponent>().get(card);
    const int at = epoch(w);
    // The turn lasts 1 s, with the face put on after 0.25 s and the effect played at 0.5 s, while
    // the card is still turning. Both later steps compare the epoch, or a rebuilt card could
    // receive the old move's face.
    rotate(*s, c.CardImage, {0, 180, 0}, 1.0);
    co_await engine::async::delay(0.25);
    if (epoch(w) != at) co_return;
    const auto& faces = s->shared<core::CardSprites>().sprites;
    if (spriteIndex < 0 || spriteIndex >= static_cast<int>(faces.size())) {
        // The card stays engaged with its back up: the check sees no pair and turns it back.
        spdlog::error("OpenCardSystem: face {} is not among the {} card faces", spriteIndex, faces.size());
    } else {
        set_sprite(c.CardImage, faces[static_cast<std::size_t>(spriteIndex)]);
    }
    co_await engine::async::delay(0.25);
    if (epoch(w) != at) co_return;
    play_vfx(c.CardVfx);
}

// ---------------------------------------------------------------- 25 CheckPairSystem

void CheckPairSystem::run(Systems& s) {
    World& w = s.world();
    // Cards already in a check or turning back are left out, so a pair is formed from freshly
    // opened cards; a single one waits here for its partner.
    auto& open = w.filter<Include<CardSelectedState, CardComponent, ActiveMarker>,
                          Exclude<WaitCheckStateComponent, CloseCardMarker>>();
    if (open.size() < 2) return;
    const Entity first = open[0], second = open[1];
    auto& cards = w.pool<CardComponent>();
    const CardComponent a = cards.get(first), b = cards.get(second);
    // Marked before the coroutine starts, so the next run does not pick the same two cards for a
    // second check.
    w.pool<WaitCheckStateComponent>().add(first);
    w.pool<WaitCheckStateComponent>().add(second);
    engine::async::spawn(scope_, Check(&s, a, b), "CheckPairSystem: pair check");
}

engine::async::Task<void> CheckPairSystem::Check(Systems* s, CardComponent first, CardComponent second) {
    World& w = s->world();
    const int at = epoch(w);
    // A card is selected before its face appears 0.25 s later, so this wait lets the second sprite
    // arrive before the two are compared.
    co_await engine::async::delay(0.5);
    if (epoch(w) != at) co_return;
    const auto sprite = [](const CardComponent& c) { return c.CardImage && c.CardImage->image ? c.CardImage->image->sprite : nullptr; };
    // Two backs are no pair: a face the server named outside the face list was never shown.
    const engine::scene::Sprite* back = s->shared<core::Shirt>().sprite;
    // Equal faces share one sprite from the loaded list, so comparing pointers is enough. A null
    // sprite never counts as a pair.
    bool pair = sprite(first) != nullptr && sprite(first) != back && sprite(first) == sprite(second);
    if (pair) {
        // The server is asked just when the faces look alike, and its answer is final. Cards at
        // places 3 and 7 are sent as {"FirstCard":3,"SecondCard":7}.
        const std::string payload =
            "{\"FirstCard\":" + std::to_string(first.Index) + ",\"SecondCard\":" + std::to_string(second.Index) + "}";
        const auto confirmed = co_await call<bool>(s, "checkpaircardsrpc", payload, kBool);
        if (!confirmed) co_return;  // the board is read again: the server knows whether it was a pair
        pair = *confirmed;
    }
    // A mismatch stays in view for another half second, 1 s in all when the faces differ, so the
    // player can remember it.
    if (!pair) co_await engine::async::delay(0.5);
    if (epoch(w) != at) co_return;
    // Has to come before the filter below is used, because that filter leaves out cards in a check
    // and would otherwise find neither of the two.
    remove_from_all<WaitCheckStateComponent>(w);
    auto& ends = w.pool<DisplayEndGameComponent>();
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) {
        const auto& end = ends.get(m);
        // The counter is read from the win window's text and written to both windows: "7" becomes
        // "8" in each. A match and a mismatch both count as one move.
        const std::string moves = std::to_string(shown_int(end.NumberBeatsWin) + 1);
        set_text(end.NumberBeatsWin, moves);
        set_text(end.NumberBeatsLose, moves);
        play(pair ? managers.get(m).IsPairAudio : managers.get(m).IsNotPairAudio);
    }
    auto& open = w.filter<Include<CardSelectedState, CardComponent, ActiveMarker>,
                          Exclude<WaitCheckStateComponent, CloseCardMarker>>();
    if (pair) {
        ClearPair(*s);
    } else {
        for (Entity c : open) w.pool<CloseCardMarker>().add(c);
    }
}

void CheckPairSystem::ClearPair(Systems& s) {
    World& w = s.world();
    auto& cards = w.pool<CardComponent>();
    auto& open = w.filter<Include<CardSelectedState, CardComponent, ActiveMarker>,
                          Exclude<WaitCheckStateComponent, CloseCardMarker>>();
    for (Entity c : open) {
        // The selection ends at once, so the pair is not checked again, while ActiveMarker stays
        // until the fade is over and keeps OnClickCard from accepting further cards.
        w.pool<CardSelectedState>().del(c);
        engine::async::spawn(scope_, FadeOut(&s, cards.get(c).CardImage), "CheckPairSystem: pair fade");
    }
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) {
        w.pool<UpdateScoreMarker>().add(m);
        auto& mm = managers.get(m);
        // The found pairs are counted locally for the display at once; the score is left to the
        // server through UpdateScoreMarker.
        mm.OpenPairsValue += 1;
        set_text(mm.OpenPairsDisplay, std::to_string(mm.OpenPairsValue) + "/" + std::to_string(mm.PairsValue));
    }
    engine::async::spawn(scope_, EndChecks(&s), "CheckPairSystem: end checks");
}

engine::async::Task<void> CheckPairSystem::FadeOut(Systems* s, engine::scene::Object* image) {
    const int at = epoch(s->world());
    auto t = fade(*s, image, 0.0f, 1.0);
    if (t) co_await t->completion();
    // A fade stopped early ends here without freeing cards, since whatever stopped it may have set
    // the table anew. When no fade could be started, the cards are freed immediately.
    if (t && !t->completed()) co_return;
    if (epoch(s->world()) != at) co_return;
    // Takes the marker off every engaged card, so the first of the two fades to finish frees both
    // cards of the pair.
    remove_card_markers(s->world());
}

engine::async::Task<void> CheckPairSystem::EndChecks(Systems* s) {
    World& w = s->world();
    spdlog::info("rpcCheckEndGame");
    const auto got = co_await call<std::int64_t>(s, "rpcCheckEndGame", "", kInt);
    if (!got) co_return;
    const auto reward = *got;
    spdlog::info("rpcCheckEndGame {}", reward);
    // A negative number means the game goes on; from 0 upwards the win window opens with that
    // number as the reward.
    if (reward >= 0) {
        spdlog::info("(reward >= 0)");
        auto& managers = w.pool<MemoryManagerComponent>();
        auto& ends = w.pool<DisplayEndGameComponent>();
        for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) {
            spdlog::info("_managerFilter");
            const auto& end = ends.get(m);
            const auto& mm = managers.get(m);
            show(end.EndGame);
            show(end.WinWindow);
            play(end.WinMusic);
            play_vfx(end.WinVfx);
            set_text(end.RewardWin, std::to_string(reward));
            if (engine::scene::Object* token = mm.RewardObject) {
                // The token starts from the world's origin on every win, because the previous
                // flight left it at the target. It hides itself when the 2 s flight completes.
                token->set_world_position({0, 0, 0});
                token->set_active(true);
                if (auto* tw = tweens(*s); tw && mm.TargetRewardPosition) {
                    const engine::Vec3 target = mm.TargetRewardPosition->world_position();
                    auto flight = tw->to<engine::Vec3>(token, [token] { return token->world_position(); },
                                               [token](engine::Vec3 p) { token->set_world_position(p); }, target, 2.0);
                    flight->on_complete([token] { token->set_active(false); });
                }
            }
            set_volume(mm.MemoryMusic, 0.05f);
        }
    }
    spdlog::info("checkendrpc");
    const auto cleared = co_await call<bool>(s, "checkendrpc", "", kBool);
    if (!cleared) co_return;
    spdlog::info("checkendrpc {}", *cleared);
    if (!*cleared) co_return;
    // Taken anew because call() compared the epoch over its own wait alone; this one guards the
    // pause of 1 s before the stage is ended.
    const int at = epoch(w);
    co_await engine::async::delay(1.0);
    if (epoch(w) != at) co_return;
    // The marker is read twice in one run: TimerSystem stops the countdown, then EndStageSystem
    // shows the next-stage button and removes it.
    for (Entity m : w.filter<Include<MemoryManagerComponent, DisplayEndGameComponent>>()) w.pool<EndStageMarker>().add(m);
}

// ---------------------------------------------------------------- 26 CloseCardSystem

void CloseCardSystem::run(Systems& s) {
    World& w = s.world();
    for (Entity c : w.filter<Include<CardComponent, CloseCardMarker, CardSelectedState, ActiveMarker>,
                             Exclude<OnClosedCardMarker>>()) {
        // CloseCardMarker stays on until the turn is over, so this second marker is what keeps
        // later runs from starting the same turn again.
        w.pool<OnClosedCardMarker>().add(c);
        engine::async::spawn(scope_, Close(&s, c), "CloseCardSystem: turn a card back");
    }
}

engine::async::Task<void> CloseCardSystem::Close(Systems* s, Entity card) {
    World& w = s->world();
    const int at = epoch(w);
    engine::scene::Object* image = w.pool<CardComponent>().get(card).CardImage;
    // Clicks reach the card again at once, but TakeCard passes over it while ActiveMarker is on,
    // so it cannot be taken before the markers go.
    set_clickable(image, true);
    rotate(*s, image, {0, 0, 0}, 1.0);
    co_await engine::async::delay(0.25);
    if (epoch(w) != at) co_return;
    set_sprite(image, s->shared<core::Shirt>().sprite);
    co_await engine::async::delay(0.5);
    if (epoch(w) != at || !w.alive(card)) co_return;
    // Removed together after 0.75 s, when the back is showing. A marker left behind would keep the
    // card out of play or count it towards the next pair.
    w.pool<ActiveMarker>().del(card);
    w.pool<CardSelectedState>().del(card);
    w.pool<CloseCardMarker>().del(card);
    w.pool<OnClosedCardMarker>().del(card);
}

// ---------------------------------------------------------------- 27 UpdateScoreSystem

void UpdateScoreSystem::run(Systems& s) {
    World& w = s.world();
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<MemoryManagerComponent, UpdateScoreMarker>>()) {
        // Only the text object is handed over, so the coroutine holds no reference into the
        // component pool while it waits.
        engine::async::spawn(scope_, Fetch(&s, managers.get(m).ScoreDisplay), "UpdateScoreSystem: score");
        w.pool<UpdateScoreMarker>().del(m);
    }
}

engine::async::Task<void> UpdateScoreSystem::Fetch(Systems* s, engine::scene::Object* display) {
    const auto score = engine::net::read_int(co_await s->shared<server::NakamaConnection>().Rpc("rpcGetScoreMemory"));
    set_text(display, std::to_string(score));
}

// ---------------------------------------------------------------- 28 TimerSystem

void TimerSystem::run(Systems& s) {
    World& w = s.world();
    // The frame's game time: the pump advanced the clock since the previous run.
    const double now = engine::async::Scheduler::main().game_time();
    // A clock that stands still or steps back gives 0, so time is never added to the countdown.
    // From 10.00 to 10.02 a frame takes off 0.02 s.
    const float dt = static_cast<float>(std::max(0.0, now - last_time_));
    last_time_ = now;
    auto& timers = w.pool<TimerComponent>();
    auto& texts = w.pool<DisplayTextComponent>();
    auto& running = w.filter<Include<TimerComponent, DisplayTextComponent, CountdownState>, Exclude<EndStageMarker>>();
    auto* sy = sync_of(w);
    // The pause window holds the countdown while the stage's pause lasts, as the server does.
    if (!running.empty() && !w.filter<Include<OpenSettingsMarker>>().empty() && sy) {
        // Compared before this frame is added, so the frame that crosses the bound is still held:
        // at 59.99 of 60 with a step of 0.02 the timer waits once more and runs from the next
        // frame on, even with the window open.
        const bool held = sy->PausedFor < sy->PauseLeft;
        sy->PausedFor += dt;
        for (Entity m : w.filter<Include<MemoryManagerComponent>>())
            set_text(w.pool<MemoryManagerComponent>().get(m).PauseHint, pause_hint(sy->PauseLeft - sy->PausedFor, sy->MaxPause));
        if (held) return;
    }
    for (Entity t : running) {
        auto& timer = timers.get(t);
        engine::scene::Object* text = texts.get(t).Timer;
        timer.TimeLeft -= dt;
        set_text(text, countdown_text(timer.TimeLeft));
        // The flag starts the pulse and the red colour once, not in every frame of the last 10
        // seconds; the pulse's completion clears it for the next use.
        if (timer.TimeLeft <= 10 && !_isAnimated) {
            _isAnimated = true;
            Pulse(s, text);
            if (text && text->text) text->text->color = engine::Color{1, 0, 0, 1};
        }
        // Reached by a time that ran out and by OnExitMemory, which sets it to 0. Removing the
        // countdown makes this happen once, and EndGameSystem consumes the marker later in the
        // same run.
        if (timer.TimeLeft <= 0) {
            set_text(text, "");
            w.pool<CountdownState>().del(t);
            if (auto* tw = tweens(s); tw && text) tw->kill_target(text, true);
            w.pool<EndGameMarker>().add(t);
            auto& managers = w.pool<MemoryManagerComponent>();
            auto& ends = w.pool<DisplayEndGameComponent>();
            for (Entity m : w.filter<Include<DisplayEndGameComponent, MemoryManagerComponent>>()) {
                set_volume(managers.get(m).MemoryMusic, 0.05f);
                show(ends.get(m).EndGame);
                show(ends.get(m).LoseWindow);
                play(ends.get(m).LoseMusic);
            }
        }
        // The marker sits on the manager and not on the timer, so it needs a filter of its own. It
        // has to be read here because EndStageSystem, next in order, removes it.
        if (!w.filter<Include<EndStageMarker>>().empty()) {
            if (auto* tw = tweens(s); tw && text) tw->kill_target(text, true);
            w.pool<CountdownState>().del(t);
        }
    }
}

// The first run measures from this moment and not from an earlier point of the clock.
void TimerSystem::init(Systems&) { last_time_ = engine::async::Scheduler::main().game_time(); }

void TimerSystem::Pulse(Systems& s, engine::scene::Object* text) {
    auto* tw = tweens(s);
    if (!tw || !text) return;
    // Remembered so that destroy() can stop the pulse, whose completion callback uses this system.
    pulsing_ = text;
    // Reads the scale's x and writes it to all three axes, so the text keeps its proportions while
    // it swells and shrinks.
    auto t = tw->to_speed<float>(text, [text] { return text->scale.x; },
                                 [text](float v) { text->scale = {v, v, v}; }, 1.3f, 1.0);
    t->loops(20, engine::tween::LoopKind::Yoyo);
    t->on_complete([this, text] {
        if (text->text) text->text->color = engine::Color{1, 1, 1, 1};
        _isAnimated = false;
    });
}

void TimerSystem::destroy(Systems& s) {
    // The pulse's completion refers to this system: it must not outlive it.
    if (auto* tw = tweens(s); tw && pulsing_) tw->kill_target(pulsing_, false);
}

// ---------------------------------------------------------------- 29 EndStageSystem

void EndStageSystem::run(Systems& s) {
    World& w = s.world();
    auto& managers = w.pool<MemoryManagerComponent>();
    for (Entity m : w.filter<Include<EndStageMarker, MemoryManagerComponent>>()) {
        show(managers.get(m).NextButton);
        // Removed after TimerSystem has seen it in this run; if it stayed, the countdown of the
        // next stage would be stopped as soon as it began.
        w.pool<EndStageMarker>().del(m);
    }
}

// ---------------------------------------------------------------- 30 EndGameSystem

void EndGameSystem::run(Systems& s) {
    World& w = s.world();
    if (w.filter<Include<EndGameMarker>>().empty()) return;
    remove_from_all<EndGameMarker>(w);
    // Selections and checks still open are dropped, so CheckPairSystem finds no pair left over
    // from the ended game. ActiveMarker is not touched here; StartStage takes it off before
    // dealing.
    remove_from_all<CardSelectedState>(w);
    remove_from_all<WaitCheckStateComponent>(w);
    auto& managers = w.pool<MemoryManagerComponent>();
    // A game can end after a stage was cleared, with the button already showing, and it must not
    // offer another stage then.
    for (Entity m : w.filter<Include<MemoryManagerComponent>>()) show(managers.get(m).NextButton, false);
    auto& active = s.shared<core::ActiveCards>().cards;
    // Hides the cards and empties the list, which also tells StartLvlSystem that no stage is on
    // the table, so a lost connection no longer starts a resync.
    while (!active.empty()) {
        show(active.front(), false);
        active.erase(active.begin());
    }
}

}  // namespace kivo::memory
