#pragma once
// The Memory game's components and markers. Scene objects are non-owning references: texts
// (scene::Text), images (scene::Image), audio sources (scene::AudioSource), particle effects.
//
// DisplayEndGameComponent is the result window of any mini-game (Training uses it too): an
// `EndGame` panel shown with `WinWindow` or `LoseWindow`, a jingle for each, a win effect, and
// the statistics texts. Memory writes NumberBeatsWin/Lose (moves) and RewardWin; the damage and
// block texts are Training's. Author it with "DisplayEndGameConverter".
namespace kivo::scene {
class Object;
}

namespace kivo::memory {

struct MemoryManagerComponent {
    scene::Object* MemoryUi = nullptr;     // the Memory screen, shown by the start reply
    scene::Object* NextButton = nullptr;   // "MemoryNextStage"
    int PairsValue = 0;                    // pairs in the stage: rows * columns / 2
    int OpenPairsValue = 0;                // pairs found in the stage
    int RoundNumber = 0;                   // stage number, 1-based once a stage started
    scene::Object* ScoreDisplay = nullptr;
    scene::Object* OpenPairsDisplay = nullptr;        // "found/pairs"
    scene::Object* DisplayRoundNumber = nullptr;
    scene::Object* DisplayNextRoundNember = nullptr;  // "start N round"
    scene::Object* RewardObject = nullptr;            // the reward token flown on a win
    scene::Object* TargetRewardPosition = nullptr;
    scene::Object* CardSelectedAudio = nullptr;
    scene::Object* IsPairAudio = nullptr;
    scene::Object* IsNotPairAudio = nullptr;
    scene::Object* StandartMusic = nullptr;
    scene::Object* MemoryMusic = nullptr;
    scene::Object* PauseHint = nullptr;        // the pause window's text: the pause left
    scene::Object* ReconnectingCue = nullptr;  // shown while the board is read again
};

// On the manager: the client's step with the server. Every rebuild from the server's state
// bumps Epoch, and a reply to a call begun before it is dropped.
struct MemorySyncComponent {
    int Epoch = 0;
    bool Resyncing = false;
    float PauseLeft = 60;   // seconds of pause the server still grants this stage
    float MaxPause = 60;    // the bound per stage, shown in the pause window
    float PausedFor = 0;    // game time the pause window has been open
};

struct DisplayEndGameComponent {
    scene::Object* EndGame = nullptr;
    scene::Object* WinWindow = nullptr;
    scene::Object* LoseWindow = nullptr;
    scene::Object* WinMusic = nullptr;
    scene::Object* LoseMusic = nullptr;
    scene::Object* WinVfx = nullptr;
    scene::Object* NumberBeatsWin = nullptr;  // Memory: moves of the game; Training: hits
    scene::Object* MaxDamageWin = nullptr;
    scene::Object* NumberOfBlocksWin = nullptr;
    scene::Object* RewardWin = nullptr;
    scene::Object* NumberBeatsLose = nullptr;
    scene::Object* MaxDamageLose = nullptr;
    scene::Object* NumberOfBlocksLose = nullptr;
};

struct CardComponent {
    scene::Object* CardImage = nullptr;  // back or face; also the "CardSelected" widget
    scene::Object* CardVfx = nullptr;    // played once the face shows
    int Index = 0;                       // place in the active-card list, written when taken
};
struct OpenCardComponent {  // one frame: show face SpriteIndex
    int SpriteIndex = 0;
};
struct TimerComponent {
    float TimeLeft = 0;  // seconds
};
struct DisplayTextComponent {
    scene::Object* Timer = nullptr;
};

struct StartMemoryMarker {};
struct StartLvlMarker {};
struct OpenSettingsMarker {};       // the countdown stands still
struct CountdownState {};           // on the timer: the countdown runs
struct CardSelectedState {};        // the card shows its face and waits for the check
struct WaitCheckStateComponent {};  // the card is in a pair check
struct CloseCardMarker {};
struct OnClosedCardMarker {};
struct UpdateScoreMarker {};
struct EndStageMarker {};
struct EndGameMarker {};
struct MemoryResyncMarker {};  // on the manager: read the server's state and rebuild

}  // namespace kivo::memory
