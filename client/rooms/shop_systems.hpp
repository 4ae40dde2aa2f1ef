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

namespace kivo::scene {
class Sprite;
}

namespace kivo::rooms {

// A picture of w x h pixels fitted into `box` (the longer side fills it).
Vec2 fit_picture(Vec2 sprite_size, Vec2 box);

class ShopSwitcherSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnSwitchShopNex();
    void OnSwitchShopPrev();

private:
    void SwitchShop(int direction);
    ecs::Systems* s_ = nullptr;
};

class UpdateFoodShopSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;

    const scene::Sprite* SoftIcon = nullptr;
    const scene::Sprite* HardIcon = nullptr;
    Vec2 _tmpStandartSize{};
    Color _color{};  // the price's normal colour, as the scene sets it

private:
    async::Task<void> UpdateShop(ecs::Systems* s, int direction);
    async::Scope scope_;
};

class InputFoodShopSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnUpdateFoodShop();
    void OnSwitchFoodRight();
    void OnSwitchFoodLeft();
    void OnClickBuyShop();

private:
    void Request(int direction);
    async::Task<void> BuyFood();
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class InputClothShopSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnNextClothInShop();
    void OnPreviousClothInShop();
    void OnBuyClothInShop();

private:
    async::Task<void> SwitchCloth(int value);
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

class ClothShopSystem final : public ecs::System {
public:
    void init(ecs::Systems& s) override;
    void run(ecs::Systems& s) override;

    Color _color{};

private:
    async::Task<void> UpdateCloth(ecs::Systems* s, ecs::Entity e);
    async::Task<void> BuyCloth(ecs::Systems* s, ecs::Entity e);
    async::Scope scope_;
};

class InputTicketSystem final : public ecs::UiSystem {
public:
    void init(ecs::Systems& s) override;
    void OnBuyTicket();

private:
    async::Task<void> BuyTicket();
    ecs::Systems* s_ = nullptr;
    async::Scope scope_;
};

}  // namespace kivo::rooms
