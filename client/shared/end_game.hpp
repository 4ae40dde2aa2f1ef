#pragma once
// The result window of every mini-game (Memory and Training): an `EndGame` panel shown with
// `WinWindow` or `LoseWindow`, a jingle for each, a win effect, and the statistics texts. Memory
// writes NumberBeatsWin/Lose (moves) and RewardWin; the damage and block texts are Training's.
// Author it with "DisplayEndGameConverter" (registered by Memory).
namespace engine::scene {
class Object;
}

namespace kivo::shared {

struct DisplayEndGameComponent {
    engine::scene::Object* EndGame = nullptr;
    engine::scene::Object* WinWindow = nullptr;
    engine::scene::Object* LoseWindow = nullptr;
    engine::scene::Object* WinMusic = nullptr;
    engine::scene::Object* LoseMusic = nullptr;
    engine::scene::Object* WinVfx = nullptr;
    engine::scene::Object* NumberBeatsWin = nullptr;  // Memory: moves of the game; Training: hits
    engine::scene::Object* MaxDamageWin = nullptr;
    engine::scene::Object* NumberOfBlocksWin = nullptr;
    engine::scene::Object* RewardWin = nullptr;
    engine::scene::Object* NumberBeatsLose = nullptr;
    engine::scene::Object* MaxDamageLose = nullptr;
    engine::scene::Object* NumberOfBlocksLose = nullptr;
};

}  // namespace kivo::shared
