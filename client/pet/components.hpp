#pragma once
// The pet care components shared with the rest of the game: the player entity and its values,
// the change requests, the display entities (scene references) and the general markers.
#include "engine/core/types.hpp"

namespace engine::scene {
class Object;
class Sprite;
}  // namespace engine::scene

namespace kivo::pet {

// --- the player entity
struct PlayerComponent {
    engine::scene::Object* Kivo = nullptr;  // the pet's figure in the scene
};
struct KivoStateComponent {  // 0..100 as the server counts them
    int Mood = 0;
    int Satiety = 0;
    int PhysicalActivity = 0;
    int Sleep = 0;
};
struct KivoCharacteristicsComponent {
    int Strength = 0;
    int Agility = 0;
    int Stamina = 0;
    int Intellect = 0;
};
struct ValutaComponent {  // its presence also marks the player entity for the tutorial
    int Hard = 0;
    int Soft = 0;
};

// --- change requests: a signed delta each; at most one of a kind per entity
struct ChangeMoodComponent { int Value = 0; };
struct ChangeSatietyComponent { int Value = 0; };
struct ChangeSleepComponent { int Value = 0; };
struct ChangePhysicalActivityComponent { int Value = 0; };
struct ChangeStrengthComponent { int Value = 0; };
struct ChangeAgilityComponent { int Value = 0; };
struct ChangeStaminaComponent { int Value = 0; };
struct ChangeIntellectComponent { int Value = 0; };
struct ChangeSoftValutaComponent { int Value = 0; };
struct ChangeHardValutaComponent { int Value = 0; };

// --- display entities (non-owning references to scene objects)
struct DisplayStateKivoComponent {  // bar images; fill amount 0 (empty) .. 1 (full)
    engine::scene::Object* PhysicalActiviry = nullptr;
    engine::scene::Object* Mood = nullptr;
    engine::scene::Object* Sleep = nullptr;
    engine::scene::Object* Satiety = nullptr;
};
struct DisplayCharacteristicsComponent {  // texts
    engine::scene::Object* Agility = nullptr;
    engine::scene::Object* Stamina = nullptr;
    engine::scene::Object* Strength = nullptr;
    engine::scene::Object* Intellect = nullptr;
};
struct DisplaySoftComponent {
    engine::scene::Object* Output = nullptr;  // coins text
};
struct DisplayHardValutaComponent {
    engine::scene::Object* Output = nullptr;  // gems text
};
struct TicketsDIsplayComponent {
    engine::scene::Object* DisplayCountTickets = nullptr;
};
struct EmotionComponent {
    engine::scene::Object* Display = nullptr;  // the pet's face (a sprite renderer or an image)
};

// --- markers and other shared records
struct ActiveMarker {};
struct UpdateMarker {};  // re-read the characteristics
struct UpsetMarker {};   // mood below 20
struct HungryMarker {};  // satiety below 20
struct PhysicalActivityLowMarker {};
struct FatigueMarker {};  // sleep below 20
struct TutorialMarker {};

struct PlayerInputTouchComponent {
    engine::Vec3 TouchPointer;  // world units: where the finger left the screen this frame
};
struct EatingEmotionComponent {
    const engine::scene::Sprite* Emotion = nullptr;
    float Time = 0;  // seconds left
};

}  // namespace kivo::pet
