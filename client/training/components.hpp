#pragma once
// Training: the card fight against the bot. Scene references are non-owning: buttons
// (engine::scene::Button), texts (engine::scene::Text), images (engine::scene::Image), audio sources, plain objects.
// The result windows are shared::DisplayEndGameComponent on the manager entity.
#include <string>

namespace engine::scene {
class Object;
}

namespace kivo::training {

struct TrainingManagerComponent {
    engine::scene::Object* GameInterface = nullptr;  // shown when a fight starts
    engine::scene::Object* StartTraining = nullptr;  // the start panel; hidden then
    engine::scene::Object* UI = nullptr;             // the room interface; hidden then
    engine::scene::Object* HealthAudio = nullptr;    // the player's health rose
    engine::scene::Object* TakeDamageAudio = nullptr;
    engine::scene::Object* TakeCardButton = nullptr;  // "OnTakeCardTraining"
    engine::scene::Object* AttackButton = nullptr;    // "OnStartAttackTraining"
    engine::scene::Object* BlockButton = nullptr;     // "OnSetBlockTraining"
    engine::scene::Object* TrainingMusic = nullptr;
    engine::scene::Object* TurnDisplay = nullptr;
    engine::scene::Object* TurnDisplayText = nullptr;  // "Player's turn" / "Enemy's turn"
    engine::scene::Object* PlayerAttackSticker = nullptr;
    engine::scene::Object* BotAttackSticker = nullptr;
    engine::scene::Object* PlayerDefSticker = nullptr;
    engine::scene::Object* PlayerDamage = nullptr;  // the bot's loss, on PlayerAttackSticker
    engine::scene::Object* BotDamage = nullptr;     // the player's loss, on BotAttackSticker
};

struct HealthBarComponent {
    engine::scene::Object* PlayerHealthbar = nullptr;  // slides left by the lost fraction
    engine::scene::Object* EnemyHealthbar = nullptr;
    engine::scene::Object* PlayerDamageMask = nullptr;  // the part just lost, shrinking to nothing
    engine::scene::Object* EnemyDamageMask = nullptr;
    engine::scene::Object* PlayerDamage = nullptr;  // floating: the bot's loss
    engine::scene::Object* EnemyDamage = nullptr;   // floating: the player's loss
    engine::scene::Object* PlayerPercentHp = nullptr;  // "(75%)"
    engine::scene::Object* EnemyPercentHp = nullptr;
    float OldHpPlayer = 1;  // health fractions at the last refresh
    float OldHpBot = 1;
};

struct TrainingCardComponent {
    engine::scene::Object* Card = nullptr;  // shown while the slot holds a card; named after the card
    engine::scene::Object* DescriptionImage = nullptr;  // player's slots
    engine::scene::Object* CardName = nullptr;
    engine::scene::Object* EffectDescription = nullptr;
};

struct TakeCardComponent {  // draw a card into this slot
    std::string CardName;
};
struct EndTrainingMarker {  // on the manager: end the fight and show the result
    int Reward = 0;
};

// On the manager: the client's step with the server's fight. Every rebuild and every end bumps
// Epoch, and a reply to a call begun before it is dropped. InFlight counts the moves waiting for
// the server: no action is taken meanwhile, so one tap is one move.
struct TrainingSyncComponent {
    int Epoch = 0;
    int InFlight = 0;
    bool Fighting = false;   // a fight is on the board
    bool Starting = false;   // rpcStartGame is under way
    bool Resyncing = false;
};
struct TrainingResyncMarker {};  // on the manager: read the fight from the server and rebuild

struct StartTrainingMarker {};
struct BotMarker {};
struct BotQueueMarker {};  // an owed bot turn; with pet::ActiveMarker it is being played
struct TrainingChangePlayerMarker {};
struct AttackTrainingMarker {};  // with BotMarker: the bot's
struct UpdateHpMarker {};

// The guided fight of the tutorial; pet::ActiveMarker on it while it runs.
struct TrainingTutorialComponent {
    int StepNumber = 0;
    engine::scene::Object* DeckBacklight = nullptr;
    engine::scene::Object* AttackBacklight = nullptr;
    engine::scene::Object* BlockBacklight = nullptr;
    engine::scene::Object* MedetationTutorial = nullptr;  // the pointer to the temple
};

struct TrainingManualComponent {
    engine::scene::Object* ManualSwitcher = nullptr;  // the strip of pages, one child each
};
struct SwitchDirectionComponent {  // turn one page: +1 previous, -1 next
    int Direction = 0;
};

}  // namespace kivo::training
