#pragma once
// The cafe's systems, at their rows of the schedule:
//   51 CafeInputSystem       UI        "UpdateCafe" -> a new UpdateCafeMarker entity
//   52 EatFoodSystem         UI        "EatFood": one portion from the tapped plate, the eating face
//   53 UpdateCafeFoodSystem  init+run  refreshes the plates from rpcGetPurchasedFoodList
#include <string>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/core/types.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace engine::scene {
class Sprite;
}

namespace kivo::rooms {

struct FoodComponent;

// The picture's size inside `box` for a sprite of w x h pixels, and the eating effect's scale.
struct FoodFit {
    engine::Vec2 size;
    float scale = 1;
};
FoodFit fit_food(engine::Vec2 sprite_size, engine::Vec2 box);

class CafeInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnUpdateCafe();

private:
    engine::ecs::Systems* s_ = nullptr;
};

class EatFoodSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnEatFood(const engine::ecs::UiEvent& e);

private:
    engine::async::Task<void> eat(engine::ecs::Entity plate, FoodComponent food);
    void UpdateEmotion(double satiety);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class UpdateCafeFoodSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

    engine::Vec2 _tmpStandartSize{};  // the box every food picture is fitted into

private:
    engine::async::Task<void> UpdateFoodShop(engine::ecs::Systems* s);
    engine::async::Scope scope_;
};

}  // namespace kivo::rooms
