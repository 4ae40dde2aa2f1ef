#pragma once
// The closet and the pet's outfit: the closet entity, its requests, one component per outfit
// category (the layers of the pet it dresses) and the category selection markers.
#include <utility>
#include <vector>

namespace kivo::scene {
class Object;
}

namespace kivo::rooms {

struct ClosetComponent {
    std::vector<scene::Object*> Colliders;  // touch areas of the closet in the bedroom
    scene::Object* ClosetUi = nullptr;      // the panel with the arrows and category buttons
};
struct ClosetOpenedComponent {};

struct SwitchClothComponent {
    int DirectionSwitch = 0;  // 1 next item, -1 previous, 0 the worn item again
};
struct UpdateAllClothComponent {};

// Layers are scene objects with an image (or a sprite renderer).
struct GlovesComponent { scene::Object* Gloves = nullptr; };
struct ShoesComponent { scene::Object* Shoes = nullptr; };
struct PantsComponent { scene::Object* pants = nullptr; };
struct TailComponent { scene::Object* Tail = nullptr; };
struct TShirtComponent {  // the NFT look
    scene::Object* jacket = nullptr;
    scene::Object* Body = nullptr;
    scene::Object* Eyes = nullptr;
    scene::Object* Accessory = nullptr;
    scene::Object* Badge = nullptr;
    scene::Object* Ears = nullptr;
    scene::Object* Emotion = nullptr;
    scene::Object* Hat = nullptr;
    scene::Object* Hands = nullptr;
    scene::Object* Tail = nullptr;
};

struct SwitchGlovesMarker {};
struct SwitchShoesMarker {};
struct SwitchTShirtMarker {};
struct SwitchPantsMarker {};
struct SwitchTailMarker {};

// Another figure of the pet (the living room's, the bedroom's) that wears what `Source` wears:
// each frame its layers take the sprite and shown state of the source's layers of the same name.
struct OutfitMirrorComponent {
    scene::Object* Source = nullptr;
    scene::Object* Target = nullptr;
    // The pairs of layers of the same name (source, target), found once at conversion.
    std::vector<std::pair<const scene::Object*, scene::Object*>> Layers;
};

// The temple's countdown text.
struct MedetationComponent { scene::Object* TimerDisplay = nullptr; };

}  // namespace kivo::rooms
