#pragma once
// The audio settings panel and the music fades between places. Scene objects are non-owning
// references: a toggle object (engine::scene::Toggle) and audio source objects (engine::scene::AudioSource).
namespace engine::scene {
class Object;
}

namespace kivo::meta {

// The six switches of the settings panel, saved under their keys on confirm.
struct AudioSettingsComponent {
    engine::scene::Object* AllMusic = nullptr;       // "SaveAllMusic"
    engine::scene::Object* AllSounds = nullptr;      // "SaveAllSounds"
    engine::scene::Object* MemoryMusic = nullptr;    // "SaveMemoryMusic"
    engine::scene::Object* MemoryAudio = nullptr;    // "SaveMemorySounds"
    engine::scene::Object* TrainingAudio = nullptr;  // "SaveTrainingSounds"
    engine::scene::Object* TrainingMusic = nullptr;  // "SaveTrainingMusic"
};
struct AudioUpdateMarker {};  // save the toggles (on the settings entity)

// One per place: the room music (From) against the place's own music (To).
struct AudioDampingComponent {
    engine::scene::Object* From = nullptr;
    engine::scene::Object* To = nullptr;
    float FromVolume = 1;  // full volume of From
    float ToVolume = 1;    // full volume of To
    float Time = 0;        // seconds of fade left
    int Direction = 0;     // 1: into the place; -1: back to the room
};
struct IsDampingMarker {};  // a fade runs on this entity

// The place a damping entity belongs to.
struct MedetationDampingMarker {};
struct MemoryDampingMarker {};
struct TrainingDampingMarker {};

}  // namespace kivo::meta
