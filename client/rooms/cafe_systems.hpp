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

namespace kivo::scene {
class Sprite;
}

namespace kivo::rooms {

struct FoodComponent;

// The picture's size inside `box` for a sprite of w x h pixels, and the eating effect's scale.
struct FoodFit {
    Vec2 size;
    float scale = 1;
};
FoodFit fit_food(Vec2 sprite_size, Vec2 box);

class CafeInputSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnUpdateCafe();

private:
    ecs::Systems* s_ = nullptr;
};

class EatFoodSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnEatFood(const ecs::UiEvent& e);

private:
    async::Task<void> eat(ecs::Entity plate, FoodComponent food);
    void UpdateEmotion(double satiety);
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class UpdateCafeFoodSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;

    Vec2 _tmpStandartSize{};  // the box every food picture is fitted into

private:
    async::Task<void> UpdateFoodShop(ecs::Systems* s);
    async::Scope scope_;
};

}  // namespace kivo::rooms
