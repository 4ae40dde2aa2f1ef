#include "client/training/systems.hpp"

#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/memory/components.hpp"
#include "client/meta/audio_components.hpp"
#include "client/meta/audio_systems.hpp"
#include "client/pet/components.hpp"
#include "client/rooms/cafe_components.hpp"
#include "client/core/shared.hpp"
#include "client/server/nakama_connection.hpp"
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
using memory::DisplayEndGameComponent;
using pet::ActiveMarker;

namespace {

constexpr int kHandSize = 3;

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

engine::ecs::Filter& free_player_slots(World& w) {
    return w.filter<Include<TrainingCardComponent>, Exclude<BotMarker, ActiveMarker>>();
}
engine::ecs::Filter& player_hand(World& w) {
    return w.filter<Include<TrainingCardComponent, ActiveMarker>, Exclude<BotMarker>>();
}
engine::ecs::Filter& bot_hand(World& w) { return w.filter<Include<TrainingCardComponent, BotMarker, ActiveMarker>>(); }
engine::ecs::Filter& managers(World& w) { return w.filter<Include<TrainingManagerComponent, DisplayEndGameComponent>>(); }

// The leftmost free slot: slots are converted in scene order, so the lowest entity index. (A
// filter's order changes once members leave it; the hand should still fill left to right.)
Entity first_slot(engine::ecs::Filter& free) {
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
        active.del(e);
    }
}

// Queue entries left by a bot turn that never ended (its reply failed) would refuse every
// player action from then on; the end of a fight and a new fight drop them.
void clear_bot_queue(World& w) {
    std::vector<Entity> stale;
    for (Entity e : w.filter<Include<BotQueueMarker>>()) stale.push_back(e);
    for (Entity e : stale) w.del_entity(e);
    if (!stale.empty()) spdlog::info("Training: {} stale bot turn(s) cleared", stale.size());
}

// A card's name becomes a picture path under "Training/": letters and digits only.
bool plain_name(const std::string& s) {
    if (s.empty() || s.size() > 64) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c)) return false;
    return true;
}

engine::async::Task<void> send_and_forget(server::NakamaConnection* nakama, std::string id, std::string payload) {
    co_await nakama->Rpc(std::move(id), std::move(payload));
}

}  // namespace

TrainingCard parse_training_card(std::string_view reply) {
    auto v = engine::net::ReplyValue::parse(reply);
    TrainingCard c;
    c.Name = v["Name"].text();
    if (!plain_name(c.Name)) throw engine::net::ReplyError("rpcTakeCard: card name \"" + c.Name.substr(0, 64) + "\" is not a picture name");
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

int percent_points(double fraction) noexcept {
    // Healths are kept as floats between refreshes (0.9f is 0.8999999...): a hair of slack keeps
    // a 0.9 -> 0.6 loss at 30 points, far below the server's thousandths.
    const double p = std::trunc(fraction * 100.0 + (fraction >= 0 ? 1e-4 : -1e-4));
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
        active.add(e);
        engine::async::spawn(scope_, BotTurn(&s, e), "TrainingBotSystem: bot turn");
    }
}

engine::async::Task<void> TrainingBotSystem::BotTurn(Systems* s, Entity entry) {
    World& w = s->world();
    // A turn whose entry was cleared (the fight ended or a new one began) stops where it is.
    auto still_owed = [&] { return w.alive(entry) && w.pool<BotQueueMarker>().has(entry); };
    auto end_turn = [&] {
        std::vector<Entity> done;
        for (Entity e : w.filter<Include<BotQueueMarker, ActiveMarker>>()) done.push_back(e);
        for (Entity e : done) {
            w.pool<ActiveMarker>().del(e);
            if (w.alive(e)) w.pool<BotQueueMarker>().del(e);
        }
    };
    auto reveal = [&]() -> engine::async::Task<void> {
        auto& tweens = s->shared<engine::tween::TweenManager>();
        auto& cards = w.pool<TrainingCardComponent>();
        for (Entity e : bot_hand(w)) {
            engine::scene::Object* card = cards.get(e).Card;
            if (!card) continue;
            tweens.kill_target(card);
            auto half = tweens.to<engine::Vec3>(card, [card] { return card->rotation; }, [card](engine::Vec3 r) { card->rotation = r; },
                                        engine::Vec3{0, 90, 0}, 0.5);
            half->on_complete([card, &tweens] {
                set_sprite(card, "Training/" + card->name());
                tweens.to<engine::Vec3>(card, [card] { return card->rotation; }, [card](engine::Vec3 r) { card->rotation = r; },
                                engine::Vec3{0, 0, 0}, 0.5);
            });
        }
        co_await engine::async::delay(2.0);
    };

    co_await engine::async::delay(1.0);
    if (!still_owed()) co_return;
    auto& nakama = s->shared<server::NakamaConnection>();
    const double hp = engine::net::read_float(co_await nakama.Rpc("rpcGetBotHp"));
    if (!still_owed()) co_return;
    if (hp <= 0) {
        end_turn();
        co_return;
    }
    auto& free = w.filter<Include<TrainingCardComponent, BotMarker>, Exclude<ActiveMarker>>();
    if (free.empty()) {
        co_await reveal();
    } else {
        const bool tutorial = !w.filter<Include<pet::TutorialMarker>, Exclude<rooms::FoodComponent>>().empty();
        if (free.size() == 1 && tutorial) {
            co_await reveal();
        } else {
            w.pool<TakeCardComponent>().add(first_slot(free));
            end_turn();
            co_return;
        }
    }
    if (!still_owed()) co_return;
    end_turn();
    const Entity attack = w.new_entity();
    w.pool<AttackTrainingMarker>().add(attack);
    w.pool<BotMarker>().add(attack);
}

// ---------------------------------------------------------------- 32 InputTrainingSystem

void InputTrainingSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnStartTraining", &InputTrainingSystem::OnStartTraining);
    on(engine::ecs::EventKind::Click, "OnTakeCardTraining", &InputTrainingSystem::OnTakeCardTraining);
    on(engine::ecs::EventKind::Click, "OnSetBlockTraining", &InputTrainingSystem::OnSetBlockTraining);
    on(engine::ecs::EventKind::Click, "OnStartAttackTraining", &InputTrainingSystem::OnStartAttackTraining);
    on(engine::ecs::EventKind::Click, "OnEndTraining", &InputTrainingSystem::OnEndTraining);
}

bool InputTrainingSystem::BotTurnInPlay() { return !s_->world().filter<Include<BotQueueMarker, ActiveMarker>>().empty(); }

void InputTrainingSystem::OnStartTraining() {
    World& w = s_->world();
    w.pool<StartTrainingMarker>().add(w.new_entity());
}

void InputTrainingSystem::OnTakeCardTraining() {
    if (BotTurnInPlay()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    for (Entity e : guided) {
        const int step = tutorials.get(e).StepNumber;
        if (step == 2 || step == 4) return;
    }
    for (Entity e : guided) {
        auto& t = tutorials.get(e);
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
    w.pool<TakeCardComponent>().add(first_slot(free));
}

void InputTrainingSystem::OnSetBlockTraining() {
    if (BotTurnInPlay()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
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
        const int blocks = shown_int(d.NumberOfBlocksLose) + 1;
        set_text(d.NumberOfBlocksLose, std::to_string(blocks));
        set_text(d.NumberOfBlocksWin, std::to_string(blocks));
    }
    engine::async::spawn(scope_, send_and_forget(&s_->shared<server::NakamaConnection>(), "rpcSetBlock", "True"),
                 "InputTrainingSystem: block");
    w.pool<TrainingChangePlayerMarker>().add(w.new_entity());
}

void InputTrainingSystem::OnStartAttackTraining() {
    if (BotTurnInPlay()) return;
    World& w = s_->world();
    auto& guided = w.filter<Include<TrainingTutorialComponent, ActiveMarker>>();
    auto& tutorials = w.pool<TrainingTutorialComponent>();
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
    w.pool<AttackTrainingMarker>().add(w.new_entity());
}

void InputTrainingSystem::OnEndTraining() {
    World& w = s_->world();
    auto& ends = w.pool<EndTrainingMarker>();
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
        markers.del(e);
        engine::async::spawn(scope_, StartGame(&s), "StartTrainingSystem: start");
    }
}

engine::async::Task<void> StartTrainingSystem::StartGame(Systems* s) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const bool ok = engine::net::read_bool(co_await nakama.Rpc("rpcStartGame"));
    World& w = s->world();
    if (!ok) {
        auto& displays = w.pool<pet::DisplayStateKivoComponent>();
        for (Entity e : w.filter<Include<pet::DisplayStateKivoComponent>>()) {
            engine::scene::Object* sleep = displays.get(e).Sleep;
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
    clear_bot_queue(w);
    auto& free = free_player_slots(w);
    if (!free.empty()) w.pool<TakeCardComponent>().add(first_slot(free));
    auto& tutorials = w.pool<TrainingTutorialComponent>();
    for (Entity e : w.filter<Include<TrainingTutorialComponent>>()) tutorials.get(e).StepNumber = 1;
    auto& ends = w.pool<DisplayEndGameComponent>();
    for (Entity m : managers(w)) {
        auto& d = ends.get(m);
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
            const TrainingCardComponent slot = cards.get(e);
            active.add(e);
            takes.del(e);
            engine::async::spawn(scope_, Draw(&s, slot, player), "TakeCardSystem: draw");
        }
    };
    draw(w.filter<Include<TrainingCardComponent, TakeCardComponent>, Exclude<BotMarker, ActiveMarker>>(), true);
    draw(w.filter<Include<TrainingCardComponent, TakeCardComponent, BotMarker>, Exclude<ActiveMarker>>(), false);
}

engine::async::Task<void> TakeCardSystem::Draw(Systems* s, TrainingCardComponent slot, bool player) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const TrainingCard card = parse_training_card(co_await nakama.Rpc("rpcTakeCard", player ? "True" : "False"));
    if (slot.Card) {
        set_sprite(slot.Card, "Training/Shirt");
        slot.Card->rotation = {0, 0, 0};
        slot.Card->set_name(card.Name);
        show(slot.Card, true);
    }
    if (!player) co_return;
    set_sprite(slot.Card, "Training/" + card.Name);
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
    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string reply = engine::net::read_text(co_await nakama.Rpc("rpcAttack", player ? "True" : "False"));
    World& w = s->world();
    if (player) {
        discard(w, player_hand(w));
        w.pool<TrainingChangePlayerMarker>().add(w.new_entity());
    } else {
        if (reply == "BlockFall") discard(w, player_hand(w));
        discard(w, bot_hand(w));
    }
    auto& marks = w.pool<UpdateHpMarker>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) marks.add(e);
}

// ---------------------------------------------------------------- 36 UpdateHpSystem

void UpdateHpSystem::init(Systems& s) {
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
        engine::async::spawn(scope_, Refresh(&s, bars.get(e)), "UpdateHpSystem: refresh");
        marks.del(e);
    }
}

engine::async::Task<void> UpdateHpSystem::Refresh(Systems* s, HealthBarComponent bars) {
    auto& nakama = s->shared<server::NakamaConnection>();
    auto& tweens = s->shared<engine::tween::TweenManager>();
    const double oldP = bars.OldHpPlayer, oldB = bars.OldHpBot;
    auto slide = [&](engine::scene::Object* bar, double hp) {
        if (!bar) return;
        tweens.kill_target(bar);
        tweens.to<float>(bar, [bar] { return bar->position.x; }, [bar](float x) { bar->position.x = x; },
                         static_cast<float>((hp - 1) * _widthHealthBar), 2.0);
    };

    const double b = engine::net::read_float(co_await nakama.Rpc("rpcGetBotHp"));
    slide(bars.EnemyHealthbar, b);
    set_text(bars.EnemyPercentHp, "(" + std::to_string(percent_points(b)) + "%)");
    const double p = engine::net::read_float(co_await nakama.Rpc("rpcGetPlayerHp"));
    slide(bars.PlayerHealthbar, p);
    set_text(bars.PlayerPercentHp, "(" + std::to_string(percent_points(p)) + "%)");

    World& w = s->world();
    auto& all = w.pool<HealthBarComponent>();
    for (Entity e : w.filter<Include<HealthBarComponent>>()) {
        auto& hb = all.get(e);
        spdlog::info("{}     {}", hb.OldHpPlayer, p);
        hb.OldHpPlayer = static_cast<float>(p);
        hb.OldHpBot = static_cast<float>(b);
    }
    const auto reward = engine::net::read_int(co_await nakama.Rpc("rpcCheckEndTraining"));
    spdlog::info("{}    hp    {}", oldP, p);
    spdlog::info("{}    hp enemy    {}", oldB, b);
    const int playerLoss = percent_points(oldP - p);
    const int botLoss = percent_points(oldB - b);
    spdlog::info("training reward      {}", reward);

    auto& managers_pool = w.pool<TrainingManagerComponent>();
    auto& ends = w.pool<DisplayEndGameComponent>();
    std::vector<Entity> to_end;
    for (Entity m : managers(w)) {
        auto& tm = managers_pool.get(m);
        auto& d = ends.get(m);
        if (botLoss > shown_int(d.MaxDamageWin)) {
            set_text(d.MaxDamageWin, std::to_string(botLoss));
            set_text(d.MaxDamageLose, std::to_string(botLoss));
        }
        if (reward > 0) set_text(d.RewardWin, std::to_string(reward));
        if (reward < 0) {
            if (p < oldP) play(tm.TakeDamageAudio);
            else if (p > oldP) play(tm.HealthAudio);
            if (playerLoss >= 1) {
                show(tm.BotAttackSticker, true);
                set_text(tm.BotDamage, std::to_string(playerLoss) + "%");
            } else if (botLoss >= 1) {
                show(tm.PlayerAttackSticker, true);
                set_text(tm.PlayerDamage, std::to_string(botLoss) + "%");
            } else {
                show(tm.PlayerDefSticker, true);
            }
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

    if (playerLoss != 0) Float(*s, bars.EnemyDamage, _enemyDamageStartPos, playerLoss, bars.PlayerDamageMask, oldP - p);
    if (botLoss != 0) Float(*s, bars.PlayerDamage, _playerDamageStartPos, botLoss, bars.EnemyDamageMask, oldB - b);
}

// The floating number of one side's loss (red, falling) or gain (green, rising), and the
// damage mask over the part of the bar just lost.
void UpdateHpSystem::Float(Systems& s, engine::scene::Object* text, engine::Vec3 start, int loss, engine::scene::Object* mask, double lost) {
    auto& tweens = s.shared<engine::tween::TweenManager>();
    if (text) {
        tweens.kill_target(text);
        text->set_world_position(start);
        set_text(text, std::to_string(loss) + "%");
        if (text->text) text->text->color = loss > 0 ? engine::Color{1, 0, 0, 1} : engine::Color{0, 1, 0, 1};
        if (text->text)
            tweens.to<float>(text, [text] { return text->text->color.a; }, [text](float a) { text->text->color.a = a; },
                             0.f, 2.0);
        const engine::Vec3 end{start.x, start.y + (loss > 0 ? -120.f : 120.f), start.z};
        tweens.to<engine::Vec3>(text, [text] { return text->world_position(); }, [text](engine::Vec3 p) { text->set_world_position(p); },
                        end, 2.0);
    }
    if (loss > 0 && mask) {
        tweens.kill_target(mask);
        const engine::Vec2 size = mask->rect_size();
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
        clear_bot_queue(w);
        auto& tm = managers_pool.get(m);
        if (tm.TrainingMusic && tm.TrainingMusic->audio) tm.TrainingMusic->audio->volume = 0.05f;
    }
}

engine::async::Task<void> EndTrainingSystem::DisplayResult(Systems* s, Entity manager) {
    World& w = s->world();
    const auto* found = w.pool<DisplayEndGameComponent>().find(manager);
    if (!found) co_return;
    const DisplayEndGameComponent d = *found;
    spdlog::info("DisplayResult");
    auto& nakama = s->shared<server::NakamaConnection>();
    const double playerHp = engine::net::read_float(co_await nakama.Rpc("rpcGetPlayerHp"));
    const double enemyHp = engine::net::read_float(co_await nakama.Rpc("rpcGetBotHp"));
    show(d.EndGame, true);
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
    const bool owed = !w.filter<Include<BotQueueMarker>>().empty();
    const std::size_t hand = player_hand(w).size();
    for (Entity m : mgrs) {
        auto& tm = pool.get(m);
        if (owed) {
            interactable(tm.TakeCardButton, false);
            interactable(tm.AttackButton, false);
            interactable(tm.BlockButton, false);
            set_text(tm.TurnDisplayText, "Enemy's turn");
            continue;
        }
        interactable(tm.BlockButton, true);
        interactable(tm.AttackButton, hand > 0);
        interactable(tm.TakeCardButton, hand != kHandSize);
        set_text(tm.TurnDisplayText, "Player's turn");
    }
    if (owed) return;
    std::vector<Entity> changes;
    for (Entity e : w.filter<Include<TrainingChangePlayerMarker>>()) changes.push_back(e);
    for (Entity e : changes) {
        w.pool<BotQueueMarker>().add(w.new_entity());
        w.pool<TrainingChangePlayerMarker>().del(e);
    }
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
    if (s_->world().filter<Include<TrainingManualComponent>, Exclude<SwitchDirectionComponent>>().empty()) return;
    _isTouch = true;
    _mousePositionX = e.position.x;
}

void TrainingManualInputSystem::OnUpSwitchTrainingManual(const engine::ecs::UiEvent& e) {
    if (!_isTouch) return;
    _isTouch = false;
    spdlog::info("OnDropSwitchTrainingManual");
    World& w = s_->world();
    auto& idle = w.filter<Include<TrainingManualComponent>, Exclude<SwitchDirectionComponent>>();
    auto& manuals = w.pool<TrainingManualComponent>();
    auto& switches = w.pool<SwitchDirectionComponent>();
    for (Entity m : idle) {
        const float dx = e.position.x - _mousePositionX;
        const int direction = dx > 0 ? 1 : dx < 0 ? -1 : 0;
        if (direction == 0) continue;
        const auto* strip = manuals.get(m).ManualSwitcher;
        const int pages = strip ? static_cast<int>(strip->child_count()) : 0;
        _step -= direction;
        if (_step < 0) {
            _step = 0;
            continue;
        }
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
        for (std::size_t i = 1; i < strip->child_count(); ++i) strip->child(i)->position.x = static_cast<float>(i) * _moveDistantion;
    }
}

void TrainingManualSystem::run(Systems& s) {
    World& w = s.world();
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
        if (!strip) {
            finish();
            continue;
        }
        const float end = strip->position.x + _moveDistantion * static_cast<float>(direction);
        tweens.to<float>(strip, [strip] { return strip->position.x; }, [strip](float x) { strip->position.x = x; }, end,
                         _animationTime)
            ->on_complete(finish);
    }
}

}  // namespace kivo::training
