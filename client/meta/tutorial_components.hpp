#pragma once
// The tutorial: its interface and hints, and the pointing paws. The guided fight's highlights are
// training::TrainingTutorialComponent; the tutorial state entity carries pet::TutorialMarker.
namespace engine::scene {
class Object;
}

namespace kivo::meta {

struct TutorialManagerComponent {
    engine::scene::Object* TutorialUi = nullptr;  // the whole tutorial interface
    engine::scene::Object* Satiety = nullptr;     // the hint of each step
    engine::scene::Object* Mood = nullptr;
    engine::scene::Object* Gym = nullptr;
    engine::scene::Object* Medetation = nullptr;
};

struct PawAnimationComponent {  // a paw to animate once it is visible
    engine::scene::Object* Paw = nullptr;
};

}  // namespace kivo::meta
