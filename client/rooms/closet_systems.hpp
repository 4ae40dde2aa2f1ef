#pragma once
// The closet's systems, at their rows of the schedule:
//   47 LivingRoomInputSystem  UI        "OnOpenCloset" / "OnCloseCloset": the closet panel
//   48 ClothInputSystem       UI        arrows, category buttons, "CloseCloset" (seen by 49 in the same frame)
//   49 ClothSwitchSystem      init+run  one switch at a time, its calls strictly in sequence
//      (each frame it also dresses the pet's other figures like the closet's one)
#include <string>

#include "client/rooms/closet_components.hpp"
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace engine::scene {
class Object;
class Sprite;
}  // namespace engine::scene

namespace kivo::rooms {

class LivingRoomInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnOpenCloset();
    void OnCloseCloset();

private:
    engine::ecs::Systems* s_ = nullptr;
};

class ClothInputSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void OnOpenCloset();
    void OnClickSelectCloseCloset();
    void OnClickRightSwitch();
    void OnClickLeftSwitch();
    void OnClickSelectGloves();
    void OnClickSelectShoes();
    void OnClickSelectTShirt();
    void OnClickSelectPants();
    void OnClickSelectTail();

private:
    void Switch(int direction);
    void ClearSelect();
    template <class Category, class Marker>
    void Select();
    engine::async::Task<void> TestFunc();
    engine::ecs::Systems* s_ = nullptr;
    engine::async::Scope scope_;
};

class ClothSwitchSystem final : public engine::ecs::System {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

private:
    engine::async::Task<void> ChangeCloth(engine::ecs::Systems* s, int direction);
    engine::async::Task<void> SwitchSoft(engine::ecs::Systems* s, const char* type, int direction);
    engine::async::Task<void> SwitchTShirt(engine::ecs::Systems* s, int direction);
    engine::async::Scope scope_;
};

// A soft item's sprite ("Cloth/SoftCloth/" + name), or null: a name without one takes the item off.
const engine::scene::Sprite* soft_cloth_sprite(const std::string& name);
// Puts a sprite on a layer (its image or sprite renderer); null empties and hides it.
void set_layer(engine::scene::Object* layer, const engine::scene::Sprite* sprite);
// The NFT look of a metadata reply onto the layers of one figure; false for "null".
bool apply_nft_look(const std::string& reply, const TShirtComponent& look);

}  // namespace kivo::rooms
