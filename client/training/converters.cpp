/*
 * Fills Training's components from authored scene data: each converter name is registered with a
 * function that looks up the scene objects named in the JSON and stores non-owning pointers to
 * them. Values that change during a fight are not authored; they start from defaults and are set
 * by the systems.
 */
#include "client/training/converters.hpp"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/training/components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::training {

namespace {

using engine::ecs::authored::ref;

using nlohmann::json;

// An authored reference {"ref": "path"}; absent leaves null.
}  // namespace

// Registration has to come before the scene data that uses these converter names is converted. The
// strings are the keys of the authored data, so renaming a C++ field does not require renaming its
// key, but changing a key breaks existing scenes.
void register_training_converters(engine::ecs::ConverterRegistry& reg) {
    reg.add_component<TrainingManagerComponent>(
        "TrainingManagerConverter", [](TrainingManagerComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.GameInterface = ref(v, "GameInterface", r);
            c.StartTraining = ref(v, "StartTraining", r);
            c.UI = ref(v, "UI", r);
            c.HealthAudio = ref(v, "HealthAudio", r);
            c.TakeDamageAudio = ref(v, "TakeDamageAudio", r);
            c.TakeCardButton = ref(v, "TakeCardButton", r);
            c.AttackButton = ref(v, "AttackButton", r);
            c.BlockButton = ref(v, "BlockButton", r);
            c.TrainingMusic = ref(v, "TrainingMusic", r);
            c.TurnDisplay = ref(v, "TurnDisplay", r);
            c.TurnDisplayText = ref(v, "TurnDisplayText", r);
            c.PlayerAttackSticker = ref(v, "PlayerAttackSticker", r);
            c.BotAttackSticker = ref(v, "BotAttackSticker", r);
            c.PlayerDefSticker = ref(v, "PlayerDefSticker", r);
            c.PlayerDamage = ref(v, "PlayerDamage", r);
            c.BotDamage = ref(v, "BotDamage", r);
        });
    // The authored name has a small b, unlike the component's type.
    reg.add_component<HealthBarComponent>(
        "HealthbarConverter", [](HealthBarComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.PlayerHealthbar = ref(v, "PlayerHealthbar", r);
            c.EnemyHealthbar = ref(v, "EnemyHealthbar", r);
            c.PlayerDamageMask = ref(v, "PlayerDamageMask", r);
            c.EnemyDamageMask = ref(v, "EnemyDamageMask", r);
            c.PlayerDamage = ref(v, "PlayerDamage", r);
            c.EnemyDamage = ref(v, "EnemyDamage", r);
            c.PlayerPercentHp = ref(v, "PlayerPercentHp", r);
            c.EnemyPercentHp = ref(v, "EnemyPercentHp", r);
            // Both sides start at full health, so the first refresh measures its loss from 1: a
            // health of 0.8 then counts as 20 points.
            c.OldHpPlayer = 1;
            c.OldHpBot = 1;
        });
    reg.add_component<TrainingCardComponent>(
        "TrainingCardConverter", [](TrainingCardComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.Card = ref(v, "Card", r);
            // The bot's slots can do without the three description references, because the systems
            // fill them for the player's cards and skip null objects.
            c.DescriptionImage = ref(v, "DescriptionImage", r);
            c.CardName = ref(v, "CardName", r);
            c.EffectDescription = ref(v, "EffectDescription", r);
        });
    // A marker has no data to read, so there is no fill function. On a card slot it puts the slot
    // on the bot's side in the systems' filters.
    reg.add_marker<BotMarker>("BotConverter");
    reg.add_component<TrainingManualComponent>(
        "TrainingManualConverter", [](TrainingManualComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.ManualSwitcher = ref(v, "ManualSwitcher", r);
        });
    // StepNumber is not authored: it stays 0 until the start of a fight sets it to 1.
    reg.add_component<TrainingTutorialComponent>(
        "TrainingTutorialConverter", [](TrainingTutorialComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.DeckBacklight = ref(v, "DeckBacklight", r);
            c.AttackBacklight = ref(v, "AttackBacklight", r);
            c.BlockBacklight = ref(v, "BlockBacklight", r);
            c.MedetationTutorial = ref(v, "MedetationTutorial", r);
        });
}

}  // namespace kivo::training
