#pragma once
// The Memory game's components and markers. Scene objects are non-owning references: texts
// (engine::scene::Text), images (engine::scene::Image), audio sources (engine::scene::AudioSource), particle effects.
// The result window, DisplayEndGameComponent, is every mini-game's: client/shared/end_game.hpp.
#include "client/shared/end_game.hpp"

namespace engine::scene {
class Object;
}

namespace kivo::memory {

using shared::DisplayEndGameComponent;

struct MemoryManagerComponent {
    engine::scene::Object* MemoryUi = nullptr;     // the Memory screen, shown by the start reply
    engine::scene::Object* NextButton = nullptr;   // "MemoryNextStage"
    int PairsValue = 0;                    // pairs in the stage: rows * columns / 2
    int OpenPairsValue = 0;                // pairs found in the stage
    int RoundNumber = 0;                   // stage number, 1-based once a stage started
    engine::scene::Object* ScoreDisplay = nullptr;
    engine::scene::Object* OpenPairsDisplay = nullptr;        // "found/pairs"
    engine::scene::Object* DisplayRoundNumber = nullptr;
    engine::scene::Object* DisplayNextRoundNember = nullptr;  // "start N round"
    engine::scene::Object* RewardObject = nullptr;            // the reward token flown on a win
    engine::scene::Object* TargetRewardPosition = nullptr;
    engine::scene::Object* CardSelectedAudio = nullptr;
    engine::scene::Object* IsPairAudio = nullptr;
    engine::scene::Object* IsNotPairAudio = nullptr;
    engine::scene::Object* StandartMusic = nullptr;
    engine::scene::Object* MemoryMusic = nullptr;
    engine::scene::Object* PauseHint = nullptr;        // the pause window's text: the pause left
    engine::scene::Object* ReconnectingCue = nullptr;  // shown while the board is read again
};

// On the manager: the client's step with the server. Every rebuild from the server's state
// bumps Epoch, and a reply to a call begun before it is dropped.
struct MemorySyncComponent {
    int Epoch = 0;
    bool Resyncing = false;
    bool Starting = false;  // startmemoryrpc is under way
    float PauseLeft = 60;   // seconds of pause the server still grants this stage
    float MaxPause = 60;    // the bound per stage, shown in the pause window
    float PausedFor = 0;    // game time the pause window has been open
};

struct CardComponent {
    engine::scene::Object* CardImage = nullptr;  // back or face; also the "CardSelected" widget
    engine::scene::Object* CardVfx = nullptr;    // played once the face shows
    int Index = 0;                       // place in the active-card list, written when taken
};
struct OpenCardComponent {  // one frame: show face SpriteIndex
    int SpriteIndex = 0;
};
struct TimerComponent {
    float TimeLeft = 0;  // seconds
};
struct DisplayTextComponent {
    engine::scene::Object* Timer = nullptr;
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
