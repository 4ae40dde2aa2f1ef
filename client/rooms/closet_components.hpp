#pragma once
// The closet and the pet's outfit: the closet entity, its requests, one component per outfit
// category (the layers of the pet it dresses) and the category selection markers.
#include <utility>
#include <vector>

namespace engine::scene {
class Object;
}

namespace kivo::rooms {

struct ClosetComponent {
    std::vector<engine::scene::Object*> Colliders;  // touch areas of the closet in the bedroom
    engine::scene::Object* ClosetUi = nullptr;      // the panel with the arrows and category buttons
};
struct ClosetOpenedComponent {};

struct SwitchClothComponent {
    int DirectionSwitch = 0;  // 1 next item, -1 previous, 0 the worn item again
};
struct UpdateAllClothComponent {};

// Layers are scene objects with an image (or a sprite renderer).
struct GlovesComponent { engine::scene::Object* Gloves = nullptr; };
struct ShoesComponent { engine::scene::Object* Shoes = nullptr; };
struct PantsComponent { engine::scene::Object* pants = nullptr; };
struct TailComponent { engine::scene::Object* Tail = nullptr; };
struct TShirtComponent {  // the NFT look
    engine::scene::Object* jacket = nullptr;
    engine::scene::Object* Body = nullptr;
    engine::scene::Object* Eyes = nullptr;
    engine::scene::Object* Accessory = nullptr;
    engine::scene::Object* Badge = nullptr;
    engine::scene::Object* Ears = nullptr;
    engine::scene::Object* Emotion = nullptr;
    engine::scene::Object* Hat = nullptr;
    engine::scene::Object* Hands = nullptr;
    engine::scene::Object* Tail = nullptr;
};

struct SwitchGlovesMarker {};
struct SwitchShoesMarker {};
struct SwitchTShirtMarker {};
struct SwitchPantsMarker {};
struct SwitchTailMarker {};

// Another figure of the pet (the living room's, the bedroom's) that wears what `Source` wears:
// each frame its layers take the sprite and shown state of the source's layers of the same name.
struct OutfitMirrorComponent {
    engine::scene::Object* Source = nullptr;
    engine::scene::Object* Target = nullptr;
    // The pairs of layers of the same name (source, target), found once at conversion.
    std::vector<std::pair<const engine::scene::Object*, engine::scene::Object*>> Layers;
};

}  // namespace kivo::rooms
