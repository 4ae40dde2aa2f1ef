#pragma once
// The temple: its meditation countdown text.
namespace engine::scene {
class Object;
}

namespace kivo::rooms {

struct MedetationComponent { engine::scene::Object* TimerDisplay = nullptr; };

}  // namespace kivo::rooms
