#pragma once
// The bedroom's bed: its touch areas, the two pictures and the pet standing beside it.
#include <vector>

namespace kivo::scene {
class Object;
class Sprite;
}  // namespace kivo::scene

namespace kivo::rooms {

struct BedComponent {
    std::vector<scene::Object*> BedColliders;
    scene::Object* BedImage = nullptr;  // image or sprite renderer
    const scene::Sprite* SleepSprite = nullptr;
    const scene::Sprite* NonSleepSprite = nullptr;
    scene::Object* Kivo = nullptr;  // hidden while the pet sleeps
};

}  // namespace kivo::rooms
