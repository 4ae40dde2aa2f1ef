#pragma once
// The tutorial: its interface and hints, and the pointing paws. The guided fight's highlights are
// training::TrainingTutorialComponent; the tutorial state entity carries pet::TutorialMarker.
namespace kivo::scene {
class Object;
}

namespace kivo::meta {

struct TutorialManagerComponent {
    scene::Object* TutorialUi = nullptr;  // the whole tutorial interface
    scene::Object* Satiety = nullptr;     // the hint of each step
    scene::Object* Mood = nullptr;
    scene::Object* Gym = nullptr;
    scene::Object* Medetation = nullptr;
};

struct PawAnimationComponent {  // a paw to animate once it is visible
    scene::Object* Paw = nullptr;
};

}  // namespace kivo::meta
