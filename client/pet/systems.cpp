/*
 * Moves the pet's values between the UI, the server and the scene. A tap puts a signed request on
 * the player entities; for state bars and characteristics a change system removes it, sends the
 * delta in a coroutine and writes the server's answer to the record and the displays. Separately,
 * endless loops poll the state and both balances, write to the displays and set the low-value
 * markers from which the face is chosen. Coroutines are spawned into their system's scope_ and
 * hold a raw Systems pointer, so they look entities up again after waiting for a reply.
 */
#include "client/pet/systems.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/server/notification_service.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"

namespace kivo::pet {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

// Counted from the reply, not from the request, so one loop never has two requests in flight and
// slows down with the network: a reply that takes 0.2 s gives a reading about every 0.3 s.
constexpr double kPollPause = 0.1;  // seconds after each reply

// An unresolved reference or an object without a text is skipped silently, so callers pass display
// pointers unchecked.
void set_text(engine::scene::Object* o, const std::string& text) {
    if (o && o->text) o->text->content = text;
}

// Maps 0..100 to the image's 0..1 and clamps what lies outside: 35 gives 0.35, 120 gives 1 and -5
// gives 0.
void set_fill(engine::scene::Object* o, double value) {
    if (o && o->image) o->image->fill_amount = static_cast<float>(std::clamp(value / 100.0, 0.0, 1.0));
}

// A sprite renderer takes precedence; the image is used only when the object has no renderer.
void set_face(engine::scene::Object* o, const engine::scene::Sprite* sprite) {
    if (!o) return;
    if (o->sprite_renderer) o->sprite_renderer->sprite = sprite;
    else if (o->image) o->image->sprite = sprite;
}

// Clamps before rounding, because lround has no defined result for values beyond long, and 2e9
// still fits a 32-bit int. Halves round away from zero, so 19.5 is stored as 20 although
// apply_bar, which sees the unrounded value, still treats it as below 20.
int to_int(double v) { return static_cast<int>(std::lround(std::clamp(v, -2e9, 2e9))); }

}  // namespace

// ---------------------------------------------------------------- 5 KivoInitSystem

void KivoInitSystem::init(Systems& s) {
    World& w = s.world();
    // Outfit start (ClosetComponent -> SwitchClothComponent + UpdateAllClothComponent) goes here with the closet.
    auto& players = w.filter<Include<PlayerComponent>>();
    if (players.empty()) return;
    for (Entity e : players) {
        w.pool<ValutaComponent>().add(e);
        // The change requests start with Value 0. For state and characteristics this sends a delta
        // of 0 on the first run, and the reply fills the record and the displays, so no separate
        // initial read is needed.
        w.pool<ChangeHardValutaComponent>().add(e);
        w.pool<ChangeSoftValutaComponent>().add(e);
        w.pool<KivoStateComponent>().add(e);
        w.pool<ChangeMoodComponent>().add(e);
        w.pool<ChangeSatietyComponent>().add(e);
        w.pool<ChangeSleepComponent>().add(e);
        w.pool<ChangePhysicalActivityComponent>().add(e);
        w.pool<KivoCharacteristicsComponent>().add(e);
        w.pool<ChangeAgilityComponent>().add(e);
        w.pool<ChangeStrengthComponent>().add(e);  // zero: the first frame reads the strength
        w.pool<ChangeStaminaComponent>().add(e);
        w.pool<ChangeIntellectComponent>().add(e);
        w.pool<TutorialMarker>().add(w.new_entity());
        // Spawned for each player entity, though the reading does not depend on which one: the
        // count goes to every ticket display.
        engine::async::spawn(scope_, ReadTickets(&s), "KivoInitSystem: ticket reading");
    }
}

engine::async::Task<void> KivoInitSystem::ReadTickets(Systems* s) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string reply = co_await nakama.Rpc("rpcGetTicketCount");
    const auto count = engine::net::read_int(reply);
    spdlog::info("KivoInitSystem: rpcGetTicketCount reply {} -> {} tickets", reply, count);
    World& w = s->world();
    auto& pool = w.pool<TicketsDIsplayComponent>();
    // The displays are collected after the reply, so one created during the wait gets the count
    // too.
    for (Entity e : w.filter<Include<TicketsDIsplayComponent>>()) set_text(pool.get(e).DisplayCountTickets, std::to_string(count));
}

// ---------------------------------------------------------------- 54 ClearSystem

void ClearSystem::run(Systems& s) {
    World& w = s.world();
    auto& pool = w.pool<PlayerInputTouchComponent>();
    // A release recorded at row 4 stays visible to the systems in between and is gone before the
    // next frame, so one touch is not handled twice.
    for (Entity e : w.filter<Include<PlayerInputTouchComponent>>()) pool.del(e);
}

// ---------------------------------------------------------------- 14 UpdateStateSystem

namespace {

// A reading loop ends at its first failure. When the failure was a lost connection, it starts
// again once the server answers (the connection probes meanwhile), after a back-off that grows
// while restarts keep failing, so one dropped request does not freeze the readings until the
// next sign-in. Other failures end it for good.
template <class Loop>
engine::async::Task<void> keep_reading(Systems* s, Loop loop, const char* name) {
    // While restarts keep failing the pauses run 0.5, 1, 2, 4, 8, 8 and so on. A run that lasted
    // at least kHealthy counts as recovered and brings the pause back to kFirst.
    constexpr double kFirst = 0.5, kMax = 8.0, kHealthy = 30.0;  // real seconds
    auto& nakama = s->shared<server::NakamaConnection>();
    auto& clock = engine::async::Scheduler::main();
    double backoff = kFirst;
    for (;;) {
        const double started = clock.real_time();
        std::exception_ptr failure;
        try {
            co_await loop();
            // Reached when the loop ends by itself, as StateLoop does once its display entity is
            // gone; there is nothing to restart then.
            co_return;
        } catch (...) {
            // Only stored here, because C++ does not allow co_await inside a catch block and the
            // recovery below has to wait.
            failure = std::current_exception();
        }
        // Offline is asked after the failure: if the connection is up, the error came from
        // something else, such as the reply's content, and is passed on unchanged to end the
        // coroutine.
        if (!nakama.Offline()) std::rethrow_exception(failure);
        try {
            // Thrown again only to reach the message for the log.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            spdlog::warn("{} stopped: {}; it starts again when the server answers", name, e.what());
        }
        // Measured before the wait for the server, so the length of an outage does not count as
        // healthy running time.
        if (clock.real_time() - started >= kHealthy) backoff = kFirst;
        co_await nakama.Reachable();
        co_await engine::async::delay_real(backoff);
        backoff = std::min(backoff * 2, kMax);
        spdlog::info("{} starts again", name);
    }
}

}  // namespace

void UpdateStateSystem::init(Systems& s) {
    World& w = s.world();
    for (Entity e : w.filter<Include<DisplayStateKivoComponent>, Exclude<ActiveMarker>>()) {
        // Takes the entity out of this loop's filter, so a later pass would not start a second
        // state loop on the same display.
        w.pool<ActiveMarker>().add(e);
        // The lambda creates a new StateLoop for every restart. keep_reading takes it by value, so
        // its captures live in the coroutine frame after init returns; for that reason it captures
        // the Systems pointer and the entity by value, not init's locals by reference.
        engine::async::spawn(scope_, keep_reading(&s, [this, ps = &s, e] { return StateLoop(ps, e); }, "UpdateStateSystem: state loop"),
                     "UpdateStateSystem: state loop");
        // The pet looks unhappy until the first reading arrives.
        w.pool<FatigueMarker>().add(e);
        // apply_bar clears each marker separately once its own value reads 20 or more, and a
        // single one left is enough for the sad face.
        w.pool<HungryMarker>().add(e);
        w.pool<UpsetMarker>().add(e);
        w.pool<PhysicalActivityLowMarker>().add(e);
    }
    // Unlike the state loop, the balance loops are started once and not per display; each walks
    // all displays of its kind.
    engine::async::spawn(scope_, keep_reading(&s, [this, ps = &s] { return SoftLoop(ps); }, "UpdateStateSystem: coins loop"),
                 "UpdateStateSystem: coins loop");
    engine::async::spawn(scope_, keep_reading(&s, [this, ps = &s] { return HardLoop(ps); }, "UpdateStateSystem: gems loop"),
                 "UpdateStateSystem: gems loop");
}

namespace {

// One bar of a state reading: fill, threshold marker, reminder.
template <class Marker>
void apply_bar(World& w, Entity display, engine::scene::Object* bar, double value, bool* flag,
               server::NotificationService* notify, const char* title, const char* body) {
    set_fill(bar, value);
    auto& markers = w.pool<Marker>();
    // Marker and reminder have different thresholds. A fall to 15 adds the marker only, 9 also
    // sends the reminder, and a rise to 12 clears the flag but keeps the marker until 20. The
    // has() checks limit add and del to real changes, since this runs on every reading.
    if (value < 20) {
        if (!markers.has(display)) markers.add(display);
    } else if (markers.has(display)) {
        markers.del(display);
    }
    // A null flag means the bar has a marker but no reminder; the sleep bar uses this.
    if (!flag) return;
    // The flag holds the reminder back while the value stays below 10, otherwise every poll would
    // send one. It is set even when no notification service is shared.
    if (value < 10 && !*flag) {
        *flag = true;
        if (notify) notify->CreateNotification(title, body);
    } else if (value >= 10 && *flag) {
        *flag = false;
    }
}

}  // namespace

engine::async::Task<void> UpdateStateSystem::StateLoop(Systems* s, Entity display) {
    auto& nakama = s->shared<server::NakamaConnection>();
    auto* notify = s->find_shared<server::NotificationService>();
    World& w = s->world();
    // Copied, so that no reference into the pool is held across the awaits below, during which
    // other systems may change it.
    const DisplayStateKivoComponent bars = w.pool<DisplayStateKivoComponent>().get(display);
    std::string shown;  // the last values logged: a line per change, not per reading
    for (;;) {
        const std::string reply = co_await nakama.Rpc("rpcGetKivoState");
        auto v = engine::net::ReplyValue::parse(reply);
        // The server's Fatigue feeds the Sleep bar and grows with rest: a low value means tired,
        // which is why FatigueMarker is set below 20.
        const double fatigue = v["Fatigue"].as_float();
        const double satiety = v["Satiety"].as_float();
        const double mood = v["Mood"].as_float();
        const double physical = v["Physical"].as_float();
        // The entity may have been destroyed while the request was under way. Returning normally
        // also ends keep_reading, so this is a final stop and not a failure.
        if (!w.alive(display)) co_return;
        auto line = fmt::format("Fatigue={} Satiety={} Mood={} Physical={}", fatigue, satiety, mood, physical);
        if (line != shown) {
            spdlog::info("UpdateStateSystem: state {}", line);
            shown = std::move(line);
        }
        apply_bar<FatigueMarker>(w, display, bars.Sleep, fatigue, nullptr, notify, "", "");
        // The reminder flags are members of the system, not of the display, so several state
        // displays share one reminder per kind.
        apply_bar<HungryMarker>(w, display, bars.Satiety, satiety, &isWantYeat, notify, "Kivo is hungry", "Feed me!");
        apply_bar<UpsetMarker>(w, display, bars.Mood, mood, &isBored, notify, "Kivo is bored", "Play with me!");
        apply_bar<PhysicalActivityLowMarker>(w, display, bars.PhysicalActiviry, physical, &isWantTrain, notify,
                                             "Kivo is unhappy", "Train me!");
        // The player's copy follows the server's last word.
        auto& state = w.pool<KivoStateComponent>();
        // Overwrites what send_change stored, and send_change overwrites this in turn; whichever
        // reply arrives last stands until the next poll.
        for (Entity p : w.filter<Include<KivoStateComponent>>()) {
            auto& k = state.get(p);
            k.Sleep = to_int(fatigue);
            k.Satiety = to_int(satiety);
            k.Mood = to_int(mood);
            k.PhysicalActivity = to_int(physical);
        }
        co_await engine::async::delay(kPollPause);
    }
}

namespace {

// Reads one balance into every display of that kind, then pauses; for ever.
template <class Display>
engine::async::Task<void> balance_loop(Systems* s, const char* rpc, const char* key) {
    auto& nakama = s->shared<server::NakamaConnection>();
    World& w = s->world();
    auto& filter = w.filter<Include<Display>>();
    for (;;) {
        // Walks by index and reads size() again each time, because the filter can change during
        // the await in the body. Each display makes its own request. With no displays the loop
        // just pauses and looks again, so displays added later are picked up.
        for (std::size_t i = 0; i < filter.size(); ++i) {
            const Entity e = filter[i];
            const std::string reply = co_await nakama.Rpc(rpc);
            const std::string text = engine::net::read_member_text(reply, key);
            // find and not get: the entity may have lost its display while the reply was awaited.
            auto* d = w.pool<Display>().find(e);
            // Compared with the text now on screen, so the log gets a line per changed balance and
            // not one per poll.
            if (d && d->Output && d->Output->text && d->Output->text->content != text)
                spdlog::info("UpdateStateSystem: {} {}", key, text);
            if (d) set_text(d->Output, text);
        }
        co_await engine::async::delay(kPollPause);
    }
}

}  // namespace

engine::async::Task<void> UpdateStateSystem::SoftLoop(Systems* s) {
    co_await balance_loop<DisplaySoftComponent>(s, "rpcGetSoftValuta", "coins");
}

engine::async::Task<void> UpdateStateSystem::HardLoop(Systems* s) {
    co_await balance_loop<DisplayHardValutaComponent>(s, "rpcGetHardValuta", "gems");
}

// ---------------------------------------------------------------- 7 UpdateCharacteristicsSystem

void UpdateCharacteristicsSystem::run(Systems& s) {
    World& w = s.world();
    auto& marked = w.filter<Include<DisplayCharacteristicsComponent, UpdateMarker>>();
    if (marked.empty()) return;
    auto& markers = w.pool<UpdateMarker>();
    // Cleared before the reading starts, so all displays marked by now share one request, while a
    // tap made during the wait sets a new marker and leads to another reading.
    for (Entity e : marked) markers.del(e);
    engine::async::spawn(scope_, Read(&s), "UpdateCharacteristicsSystem: characteristics reading");
}

engine::async::Task<void> UpdateCharacteristicsSystem::Read(Systems* s) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string reply = co_await nakama.Rpc("rpcGetKivoCharacteristics");
    auto v = engine::net::ReplyValue::parse(reply);
    const std::string strength = v["Strength"].text(), agility = v["Agility"].text(), stamina = v["Stamina"].text(),
                      intellect = v["Intellect"].text();
    spdlog::info("UpdateCharacteristicsSystem: Strength={} Agility={} Stamina={} Intellect={}", strength, agility,
                 stamina, intellect);
    World& w = s->world();
    auto& pool = w.pool<DisplayCharacteristicsComponent>();
    // Fills every characteristics display, not only the marked ones. The values are shown as the
    // server's text, and KivoCharacteristicsComponent is left untouched.
    for (Entity e : w.filter<Include<DisplayCharacteristicsComponent>>()) {
        const auto& d = pool.get(e);
        set_text(d.Strength, strength);
        set_text(d.Agility, agility);
        set_text(d.Stamina, stamina);
        set_text(d.Intellect, intellect);
    }
}

// ---------------------------------------------------------------- 6, 8, 9 input systems

namespace {

// Adds the request to every player entity; a request still held takes the new value.
template <class Request>
void request(World& w, int value) {
    auto& pool = w.pool<Request>();
    // The value is assigned, not summed: two plus taps before the change system runs send +1, not
    // +2, and a plus followed by a minus sends -1.
    for (Entity e : w.filter<Include<PlayerComponent>>()) pool.add(e).Value = value;
}

}  // namespace

void KivoStateInputSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    World* w = &s.world();
    // The handlers outlive init, so they capture the World pointer by value. The quoted names are
    // the event names the handlers are bound to and have to stay in step with the UI.
    on(EventKind::Click, "TapPlusMood", [w](const engine::ecs::UiEvent&) { request<ChangeMoodComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusMood", [w](const engine::ecs::UiEvent&) { request<ChangeMoodComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusSatiety", [w](const engine::ecs::UiEvent&) { request<ChangeSatietyComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusSatiety", [w](const engine::ecs::UiEvent&) { request<ChangeSatietyComponent>(*w, -1); });
    // The event names say Toilet, but this pair changes physical activity.
    on(EventKind::Click, "TapPlusToilet", [w](const engine::ecs::UiEvent&) { request<ChangePhysicalActivityComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusToilet", [w](const engine::ecs::UiEvent&) { request<ChangePhysicalActivityComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusSleep", [w](const engine::ecs::UiEvent&) { request<ChangeSleepComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusSleep", [w](const engine::ecs::UiEvent&) { request<ChangeSleepComponent>(*w, -1); });
    on(EventKind::Click, "OnUpdateCharacteristics", &KivoStateInputSystem::OnUpdateCharacteristics);
}

void KivoStateInputSystem::OnUpdateCharacteristics() {
    World& w = s_->world();
    auto& markers = w.pool<UpdateMarker>();
    // Marks the displays rather than the player, because UpdateCharacteristicsSystem filters on
    // display and marker together. It follows at row 7 of the schedule.
    for (Entity e : w.filter<Include<DisplayCharacteristicsComponent>>()) markers.add(e);
}

void ValutaInputSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    World* w = &s.world();
    on(EventKind::Click, "TapPlusSoft", [w](const engine::ecs::UiEvent&) { request<ChangeSoftValutaComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusSoft", [w](const engine::ecs::UiEvent&) { request<ChangeSoftValutaComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusHard", [w](const engine::ecs::UiEvent&) { request<ChangeHardValutaComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusHard", [w](const engine::ecs::UiEvent&) { request<ChangeHardValutaComponent>(*w, -1); });
}

void KivoCharacteristicsInputSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    World* w = &s.world();
    Systems* sys = &s;
    // The event name is bound with this spelling; correcting it here alone would disconnect the
    // button.
    on(EventKind::Click, "TapPlusStrenght", [w](const engine::ecs::UiEvent&) { request<ChangeStrengthComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusStrenght", [w](const engine::ecs::UiEvent&) { request<ChangeStrengthComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusAgility", [w, sys](const engine::ecs::UiEvent&) {
        // The service is looked up at each tap, so the button still sends its request when none is
        // shared.
        if (auto* n = sys->find_shared<server::NotificationService>()) n->CreateNotification("test", "test body");
        request<ChangeAgilityComponent>(*w, +1);
    });
    on(EventKind::Click, "TapMinusAgility", [w](const engine::ecs::UiEvent&) { request<ChangeAgilityComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusStamina", [w](const engine::ecs::UiEvent&) { request<ChangeStaminaComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusStamina", [w](const engine::ecs::UiEvent&) { request<ChangeStaminaComponent>(*w, -1); });
    on(EventKind::Click, "TapPlusIntellect", [w](const engine::ecs::UiEvent&) { request<ChangeIntellectComponent>(*w, +1); });
    on(EventKind::Click, "TapMinusIntellect", [w](const engine::ecs::UiEvent&) { request<ChangeIntellectComponent>(*w, -1); });
}

// ---------------------------------------------------------------- 10, 11, 12 change systems

namespace {

// One kind of request sent to the server: the delta as decimal text, the new value (a JSON
// integer) into the entity's record and onto every display of that kind.
template <class Record, class Request, class Display>
struct ChangeKind {
    const char* rpc;
    // Pointers to members let one coroutine serve all eight values: field selects the number in
    // the player's record, target the scene object in the display.
    int Record::*field;
    engine::scene::Object* Display::*target;
    bool bar;  // a bar shows value/100, a characteristic its decimal text
};

template <class Record, class Request, class Display>
engine::async::Task<void> send_change(Systems* s, Entity e, ChangeKind<Record, Request, Display> kind, int delta) {
    // The entity and the kind are by-value parameters, so they stay valid in the coroutine frame
    // while send_all and its caller have long returned.
    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string reply = co_await nakama.Rpc(kind.rpc, std::to_string(delta));
    const auto value = engine::net::read_int(reply);
    spdlog::info("{}: {} {:+d} -> {}", kind.bar ? "ChangeStateSystem" : "ChangeCharacteristicsSystem", kind.rpc, delta,
                 value);
    World& w = s->world();
    // The reply is wider than int, so it is clamped before it is stored. The record may be gone by
    // now, in which case only the displays are updated.
    if (auto* r = w.pool<Record>().find(e)) r->*kind.field = static_cast<int>(std::clamp<std::int64_t>(value, -2000000000, 2000000000));
    auto& displays = w.pool<Display>();
    for (Entity d : w.filter<Include<Display>>()) {
        engine::scene::Object* o = displays.get(d).*kind.target;
        // A reply of 45 fills a bar to 0.45 but appears as "45" for a characteristic.
        if (kind.bar) set_fill(o, static_cast<double>(value));
        else set_text(o, std::to_string(value));
    }
}

template <class Record, class Request, class Display>
void send_all(Systems& s, engine::async::Scope& scope, ChangeKind<Record, Request, Display> kind) {
    World& w = s.world();
    auto& requests = w.pool<Request>();
    for (Entity e : w.filter<Include<Record, Request>>()) {
        // Read before the removal, which ends the component's life. A delta of 0 is sent like any
        // other, as the requests from KivoInitSystem rely on it. Nothing waits for an earlier
        // request, so several can be under way for one entity.
        const int delta = requests.get(e).Value;
        requests.del(e);  // a new request can come from the next frame on
        engine::async::spawn(scope, send_change(&s, e, kind, delta), kind.rpc);
    }
}

}  // namespace

void ChangeStateSystem::run(Systems& s) {
    using K = KivoStateComponent;
    using D = DisplayStateKivoComponent;
    // The initializers follow the order of ChangeKind's fields: call name, record field, display
    // target, bar. All four kinds here draw bars.
    send_all(s, scope_, ChangeKind<K, ChangeMoodComponent, D>{"rpcChangeMood", &K::Mood, &D::Mood, true});
    send_all(s, scope_, ChangeKind<K, ChangeSatietyComponent, D>{"rpcChangeSatiety", &K::Satiety, &D::Satiety, true});
    // Sleep goes under the server's name Fatigue here too, as in the state reading.
    send_all(s, scope_, ChangeKind<K, ChangeSleepComponent, D>{"rpcChangeFatigue", &K::Sleep, &D::Sleep, true});
    send_all(s, scope_, ChangeKind<K, ChangePhysicalActivityComponent, D>{"rpcChangePhysicalActivity",
                                                                         &K::PhysicalActivity, &D::PhysicalActiviry, true});
}

void ChangeValutaSystem::run(Systems& s) {
    World& w = s.world();
    auto& soft = w.pool<ChangeSoftValutaComponent>();
    // Removal is all that happens to a currency request; the coins and gems on screen come from
    // the balance loops.
    for (Entity e : w.filter<Include<ValutaComponent, ChangeSoftValutaComponent>>()) soft.del(e);
    auto& hard = w.pool<ChangeHardValutaComponent>();
    for (Entity e : w.filter<Include<ValutaComponent, ChangeHardValutaComponent>>()) hard.del(e);
}

void ChangeCharacteristicsSystem::run(Systems& s) {
    using K = KivoCharacteristicsComponent;
    using D = DisplayCharacteristicsComponent;
    // The last initializer is false, so these values are written as text and not as bar fill.
    send_all(s, scope_, ChangeKind<K, ChangeStrengthComponent, D>{"rpcChangeStrength", &K::Strength, &D::Strength, false});
    send_all(s, scope_, ChangeKind<K, ChangeAgilityComponent, D>{"rpcChangeAgility", &K::Agility, &D::Agility, false});
    send_all(s, scope_, ChangeKind<K, ChangeStaminaComponent, D>{"rpcChangeStamina", &K::Stamina, &D::Stamina, false});
    send_all(s, scope_, ChangeKind<K, ChangeIntellectComponent, D>{"rpcChangeIntellect", &K::Intellect, &D::Intellect, false});
}

// ---------------------------------------------------------------- 13 EmotionUpdateSystem

void EmotionUpdateSystem::init(Systems&) {
    standart_ = engine::scene::load_sprite("Emotion/EmoStandart");
    sad_ = engine::scene::load_sprite("Emotion/EmoSad");
    // Starting from the current game time keeps the time before init out of the first run's
    // duration.
    last_time_ = engine::async::Scheduler::main().game_time();
}

void EmotionUpdateSystem::run(Systems& s) {
    // The frame's duration: game time since the previous run (the pump advanced it).
    const double now = engine::async::Scheduler::main().game_time();
    // Never negative, so a clock that stepped back cannot lengthen a meal.
    const float dt = static_cast<float>(std::max(0.0, now - last_time_));
    last_time_ = now;

    World& w = s.world();
    auto& emotions = w.pool<EmotionComponent>();
    auto& eating = w.pool<EatingEmotionComponent>();
    auto& upset = w.pool<UpsetMarker>();
    auto& low = w.pool<PhysicalActivityLowMarker>();
    auto& hungry = w.pool<HungryMarker>();
    auto& fatigue = w.pool<FatigueMarker>();
    auto& displays = w.filter<Include<DisplayStateKivoComponent>>();
    auto& meals = w.filter<Include<EatingEmotionComponent>>();
    for (Entity em : w.filter<Include<EmotionComponent>>()) {
        engine::scene::Object* face = emotions.get(em).Display;
        // The normal face is set first and replaced if the display has any low marker. With
        // several state displays the last one decides; with none, this loop leaves the face as it
        // is.
        for (Entity d : displays) {
            set_face(face, standart_);
            if (upset.has(d) || low.has(d) || hungry.has(d) || fatigue.has(d)) set_face(face, sad_);
        }
        // Comes after the mood so that a meal's face covers it for as long as the meal lasts.
        for (Entity m : meals) {
            auto& meal = eating.get(m);
            set_face(face, meal.Emotion);
            meal.Time -= dt;
            // With one face, a Time of 1.0 and runs of 0.4 s, the time left goes 0.6, 0.2, -0.2,
            // and the third run removes the meal. That run still shows the meal's face; the mood
            // returns on the next one.
            if (meal.Time < 0) eating.del(m);
        }
    }
}

// ---------------------------------------------------------------- 4 TouchHandlerSystem

void TouchHandlerSystem::init(Systems& s) {
    // Only warns and stores nothing: run looks both objects up again each frame, so they can also
    // be shared later.
    if (!s.find_shared<engine::ui::EventSystem>() || !s.find_shared<engine::ui::Layout>())
        spdlog::warn("TouchHandlerSystem: no pointer input shared (engine::ui::EventSystem, engine::ui::Layout); touches are not recorded");
}

void TouchHandlerSystem::run(Systems& s) {
    const auto* events = s.find_shared<engine::ui::EventSystem>();
    const auto* layout = s.find_shared<engine::ui::Layout>();
    if (!events || !layout) return;
    const auto release = events->primary_release();
    // No release this frame means no touch record, so later systems can take the component's
    // presence as the event itself.
    if (!release) return;
    const engine::Vec3 at = layout->screen_to_world(*release, 0);
    World& w = s.world();
    auto& touches = w.pool<PlayerInputTouchComponent>();
    // Every player entity gets the same point, converted once above. The record lasts until
    // ClearSystem removes it.
    for (Entity e : w.filter<Include<PlayerComponent>>()) touches.add(e).TouchPointer = at;
}

}  // namespace kivo::pet
