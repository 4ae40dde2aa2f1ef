/*
 * Keeps the cafe's plates in step with the food the player owns and lets the player eat from them.
 * An UpdateCafe click leaves a marker entity, and the next run of UpdateCafeFoodSystem turns it
 * into a request whose reply fills or empties the plates. An EatFood click finds its plate by
 * position, asks the server to eat a portion, plays the effect and then puts the eating face on
 * the pet. The two paths meet in FoodComponent: the refresh writes the food name, picture, count
 * label and button state that eating reads.
 */
#include "client/rooms/cafe_systems.hpp"

#include <string>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

constexpr double kEatEffectSeconds = 1.7;
constexpr float kEatingFaceSeconds = 3;
constexpr std::size_t kMaxPlates = 3;

void set_text(engine::scene::Object* o, const std::string& t) {
    if (o && o->text) o->text->content = t;
}
void set_interactable(engine::scene::Object* o, bool on) {
    if (o && o->button) o->button->interactable = on;
}
// An effect plays its particles and, when it has one, its sound.
void play(engine::scene::Object* o) {
    if (o && o->particles) o->particles->play();
    if (o && o->audio) o->audio->play();
}

}  // namespace

// Fits the longer side to the box and scales the other by the same factor, which holds the
// proportions as long as the box is square. A 700 x 350 sprite in a 350 x 350 box becomes 350 x
// 175 with scale 0.5. Equal sides take the box as it is with scale 1, and so does a 0 x 0 size,
// which therefore never reaches a division.
FoodFit fit_food(engine::Vec2 s, engine::Vec2 box) {
    if (s.x > s.y) return {{box.x, s.y * box.y / s.x}, box.x / s.x};
    if (s.x < s.y) return {{s.x * box.x / s.y, box.y}, box.y / s.y};
    return {box, 1};
}

// ---------------------------------------------------------------- 51 CafeInputSystem

void CafeInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "UpdateCafe", &CafeInputSystem::OnUpdateCafe);
}

void CafeInputSystem::OnUpdateCafe() {
    World& w = s_->world();
    w.pool<UpdateCafeMarker>().add(w.new_entity());
}

// ---------------------------------------------------------------- 52 EatFoodSystem

void EatFoodSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "EatFood", &EatFoodSystem::OnEatFood);
}

void EatFoodSystem::OnEatFood(const engine::ecs::UiEvent& e) {
    if (!e.sender) return;
    const engine::Vec3 at = e.sender->world_position();
    World& w = s_->world();
    auto& foods = w.pool<FoodComponent>();
    for (Entity plate : w.filter<Include<FoodComponent>>()) {
        const FoodComponent& f = foods.get(plate);
        if (!f.Food) continue;
        const engine::Vec3 p = f.Food->world_position();
        // The match is exact, with no tolerance, so the sender and the picture must share one
        // world position; an offset between them would leave the tap without a plate.
        if (p.x == at.x && p.y == at.y && p.z == at.z) engine::async::spawn(scope_, eat(plate, f), "EatFoodSystem: eat");
    }
}

// The food parameter is a copy, so the name and objects used after each co_await are those of the
// moment of the tap, even if a refresh rewrites the component meanwhile.
engine::async::Task<void> EatFoodSystem::eat(Entity plate, FoodComponent food) {
    if (!food.Food || !food.Food->active_self()) co_return;
    if (!food.Plate || !food.Plate->button || !food.Plate->button->interactable) co_return;
    // Switched off before the first co_await, so a second tap during the request or the effect
    // stops at the check above.
    set_interactable(food.Plate, false);

    auto& nakama = s_->shared<server::NakamaConnection>();
    const std::string reply = co_await nakama.Rpc("rpcEatFood", food.FoodName);
    const double satiety = engine::net::read_float(reply);
    spdlog::info("EatFoodSystem: ate {} -> satiety {}", food.FoodName, satiety);

    if (food.MaskEatEffect) food.MaskEatEffect->set_active(true);
    play(food.EatEffect);
    play(food.MaskEatEffect);
    co_await engine::async::delay(kEatEffectSeconds);

    // The plate's count is local until the next refresh; the server's list is the truth.
    const std::string shown = food.FoodCount && food.FoodCount->text ? food.FoodCount->text->content : "";
    const auto n = engine::net::read_int(shown);
    // Eating the last portion hides the picture and leaves the button off until a refresh fills
    // the plate again; otherwise a label of 3 becomes 2 and the button works again.
    if (n == 1) {
        food.Food->set_active(false);
    } else {
        set_text(food.FoodCount, std::to_string(n - 1));
        set_interactable(food.Plate, true);
    }
    if (food.MaskEatEffect) food.MaskEatEffect->set_active(false);
    (void)plate;
    UpdateEmotion(satiety);
}

void EatFoodSystem::UpdateEmotion(double satiety) {
    const engine::scene::Sprite* face = engine::scene::load_sprite(satiety < 10 ? "Emotion/BadFood" : "Emotion/EmoLove");
    World& w = s_->world();
    auto& eating = w.pool<pet::EatingEmotionComponent>();
    for (Entity e : w.filter<Include<pet::EmotionComponent>>()) {
        auto& meal = eating.add(e);
        meal.Emotion = face;
        meal.Time = kEatingFaceSeconds;
    }
}

// ---------------------------------------------------------------- 53 UpdateCafeFoodSystem

void UpdateCafeFoodSystem::init(Systems&) { _tmpStandartSize = {350, 350}; }

void UpdateCafeFoodSystem::run(Systems& s) {
    World& w = s.world();
    auto& marked = w.filter<Include<UpdateCafeMarker>>();
    if (marked.empty()) return;
    auto& markers = w.pool<UpdateCafeMarker>();
    for (Entity e : marked) {
        engine::async::spawn(scope_, UpdateFoodShop(&s), "UpdateCafeFoodSystem: cafe refresh");
        // Removed as soon as its request is started; a marker left in place would start another
        // refresh on the next run.
        markers.del(e);
    }
}

engine::async::Task<void> UpdateCafeFoodSystem::UpdateFoodShop(Systems* s) {
    World& w = s->world();
    engine::scene::Object* button = nullptr;
    {
        auto& cafes = w.pool<CafeComponent>();
        for (Entity e : w.filter<Include<CafeComponent>>()) button = cafes.get(e).BuyFoodButton;
    }
    // The button shows first and is hidden only when the reply lists food, so an empty or null
    // reply leaves it visible.
    if (button) button->set_active(true);

    auto& nakama = s->shared<server::NakamaConnection>();
    const std::string reply = co_await nakama.Rpc("rpcGetPurchasedFoodList");
    const auto list = engine::net::ReplyValue::parse(reply);
    // A null reply leaves the plates as they were, while an empty list goes on and clears them.
    if (list.is_null()) co_return;
    const auto foods = list.items();
    if (button && !foods.empty()) button->set_active(false);

    auto& plates = w.pool<FoodComponent>();
    std::size_t index = 0;
    for (Entity e : w.filter<Include<FoodComponent>, Exclude<pet::TutorialMarker>>()) {
        FoodComponent& plate = plates.get(e);
        if (index < foods.size()) {
            const auto& f = foods[index];
            plate.FoodName = f["Name"].text();
            const engine::scene::Sprite* sprite = engine::scene::load_sprite("Food/" + plate.FoodName);
            const auto fit = fit_food(sprite ? sprite->size() : _tmpStandartSize, _tmpStandartSize);
            if (plate.Food) {
                if (plate.Food->image) plate.Food->image->sprite = sprite;
                plate.Food->set_active(true);
                plate.Food->position = {0, 0, 0};
                plate.Food->set_rect_size(fit.size);
            }
            if (plate.MaskEatEffect) plate.MaskEatEffect->scale = {fit.scale, fit.scale, fit.scale};
            if (plate.Mask && plate.Mask->mask) plate.Mask->mask->sprite = sprite;
            set_interactable(plate.Plate, true);
            set_text(plate.FoodCount, std::to_string(f["Count"].as_int()));
            // Plates and foods pair up by index in filter order; foods past the third get no
            // plate.
            if (++index == kMaxPlates) break;
        } else {
            if (plate.Food) plate.Food->set_active(false);
            ++index;
        }
    }
    spdlog::info("UpdateCafeFoodSystem: {} purchased foods", foods.size());
}

}  // namespace kivo::rooms
