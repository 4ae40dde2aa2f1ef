#pragma once
// The shop's systems, at their rows of the schedule:
//   41 ShopSwitcherSystem     UI        "OnSwitchShopNex" / "OnSwitchShopPrev": the panel shown
//   42 UpdateFoodShopSystem   init+run  UpdateFoodShopMarker -> the food lot from the server
//   43 InputFoodShopSystem    UI        browse, refresh and buy food (a request is seen next frame)
//   44 InputClothShopSystem   UI        browse and buy clothes (seen by 45 in the same frame)
//   45 ClothShopSystem        init+run  shows and buys the cloth lot
//   46 InputTicketSystem      UI        "OnBuyTicket": buys a ticket, shows the count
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

// A picture of w x h pixels fitted into `box` (the longer side fills it).
engine::Vec2 fit_picture(engine::Vec2 sprite_size, engine::Vec2 box);

class ShopSwitcherSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnSwitchShopNex();
    void OnSwitchShopPrev();

private:
    void SwitchShop(int direction);
    engine::ecs::Systems* s_ = nullptr;
};

class UpdateFoodShopSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

    const engine::scene::Sprite* SoftIcon = nullptr;
    const engine::scene::Sprite* HardIcon = nullptr;
    engine::Vec2 _tmpStandartSize{};
    engine::Color _color{};  // the price's normal colour, as the scene sets it

private:
    engine::async::Task<void> UpdateShop(engine::ecs::Systems* s, int direction);
    engine::async::Scope scope_;
};

class InputFoodShopSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnUpdateFoodShop();
    void OnSwitchFoodRight();
    void OnSwitchFoodLeft();
    void OnClickBuyShop();

private:
    void Request(int direction);
    engine::async::Task<void> BuyFood();
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class InputClothShopSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnNextClothInShop();
    void OnPreviousClothInShop();
    void OnBuyClothInShop();

private:
    engine::async::Task<void> SwitchCloth(int value);
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class ClothShopSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

    engine::Color _color{};

private:
    engine::async::Task<void> UpdateCloth(engine::ecs::Systems* s, engine::ecs::Entity e);
    engine::async::Task<void> BuyCloth(engine::ecs::Systems* s, engine::ecs::Entity e);
    engine::async::Scope scope_;
};

class InputTicketSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnBuyTicket();

private:
    engine::async::Task<void> BuyTicket();
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

}  // namespace kivo::rooms
