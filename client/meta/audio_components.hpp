#pragma once
// The audio settings panel and the music fades between places. Scene objects are non-owning
// references: a toggle object (scene::Toggle) and audio source objects (scene::AudioSource).
namespace kivo::scene {
class Object;
}

namespace kivo::meta {

// The six switches of the settings panel, saved under their keys on confirm.
struct AudioSettingsComponent {
    scene::Object* AllMusic = nullptr;       // "SaveAllMusic"
    scene::Object* AllSounds = nullptr;      // "SaveAllSounds"
    scene::Object* MemoryMusic = nullptr;    // "SaveMemoryMusic"
    scene::Object* MemoryAudio = nullptr;    // "SaveMemorySounds"
    scene::Object* TrainingAudio = nullptr;  // "SaveTrainingSounds"
    scene::Object* TrainingMusic = nullptr;  // "SaveTrainingMusic"
};
struct AudioUpdateMarker {};  // save the toggles (on the settings entity)

// One per place: the room music (From) against the place's own music (To).
struct AudioDampingComponent {
    scene::Object* From = nullptr;
    scene::Object* To = nullptr;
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
