#pragma once
// The bedroom's bed: its touch areas, the two pictures and the pet standing beside it.
#include <vector>

namespace engine::scene {
class Object;
class Sprite;
}  // namespace engine::scene

namespace kivo::rooms {

struct BedComponent {
    std::vector<engine::scene::Object*> BedColliders;
    engine::scene::Object* BedImage = nullptr;  // image or sprite renderer
    const engine::scene::Sprite* SleepSprite = nullptr;
    const engine::scene::Sprite* NonSleepSprite = nullptr;
    engine::scene::Object* Kivo = nullptr;  // hidden while the pet sleeps
};

}  // namespace kivo::rooms
