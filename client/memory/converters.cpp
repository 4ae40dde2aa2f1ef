/*
 * Fills the Memory components from authored JSON: a converter pairs a name used in the scene data
 * with a function that writes the JSON values into one component. Scene objects arrive as
 * references that the RefResolver turns into pointers, numbers as plain values. Registration has
 * to precede the conversion of the scene, which looks the converters up by these names.
 */
#include "client/memory/converters.hpp"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "client/memory/components.hpp"
#include "engine/ecs/authored.hpp"
#include "engine/ecs/converter.hpp"

namespace kivo::memory {

namespace {

using engine::ecs::authored::ref;
using engine::ecs::authored::integer;

using nlohmann::json;

}  // namespace

void register_memory_converters(engine::ecs::ConverterRegistry& reg) {
    // The JSON keys equal the field names, odd spellings such as DisplayNextRoundNember included,
    // so renaming a key here without the authored data breaks the link.
    reg.add_component<MemoryManagerComponent>(
        "MemoryManagerConverter", [](MemoryManagerComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.MemoryUi = ref(v, "MemoryUi", r);
            c.NextButton = ref(v, "NextButton", r);
            // The three numbers are starting values: dealing a stage or rebuilding one from the
            // server overwrites them.
            c.PairsValue = integer(v, "PairsValue");
            c.OpenPairsValue = integer(v, "OpenPairsValue");
            c.RoundNumber = integer(v, "RoundNumber");
            c.ScoreDisplay = ref(v, "ScoreDisplay", r);
            c.OpenPairsDisplay = ref(v, "OpenPairsDisplay", r);
            c.DisplayRoundNumber = ref(v, "DisplayRoundNumber", r);
            c.DisplayNextRoundNember = ref(v, "DisplayNextRoundNember", r);
            c.RewardObject = ref(v, "RewardObject", r);
            c.TargetRewardPosition = ref(v, "TargetRewardPosition", r);
            c.CardSelectedAudio = ref(v, "CardSelectedAudio", r);
            c.IsPairAudio = ref(v, "IsPairAudio", r);
            c.IsNotPairAudio = ref(v, "IsNotPairAudio", r);
            c.StandartMusic = ref(v, "StandartMusic", r);
            c.MemoryMusic = ref(v, "MemoryMusic", r);
            c.PauseHint = ref(v, "PauseHint", r);
            c.ReconnectingCue = ref(v, "ReconnectingCue", r);
        });
    reg.add_component<DisplayEndGameComponent>(
        "DisplayEndGameConverter", [](DisplayEndGameComponent& c, const json& v, const engine::ecs::RefResolver& r) {
            c.EndGame = ref(v, "EndGame", r);
            c.WinWindow = ref(v, "WinWindow", r);
            c.LoseWindow = ref(v, "LoseWindow", r);
            c.WinMusic = ref(v, "WinMusic", r);
            c.LoseMusic = ref(v, "LoseMusic", r);
            c.WinVfx = ref(v, "WinVfx", r);
            c.NumberBeatsWin = ref(v, "NumberBeatsWin", r);
            c.MaxDamageWin = ref(v, "MaxDamageWin", r);
            c.NumberOfBlocksWin = ref(v, "NumberOfBlocksWin", r);
            c.RewardWin = ref(v, "RewardWin", r);
            c.NumberBeatsLose = ref(v, "NumberBeatsLose", r);
            c.MaxDamageLose = ref(v, "MaxDamageLose", r);
            c.NumberOfBlocksLose = ref(v, "NumberOfBlocksLose", r);
        });
    reg.add_component<CardComponent>("CardConverter", [](CardComponent& c, const json& v, const engine::ecs::RefResolver& r) {
        c.CardImage = ref(v, "CardImage", r);
        c.CardVfx = ref(v, "CardVfx", r);
        c.Index = integer(v, "Index");
    });
    // The time is a float, so it is read here and not through integer(), and no resolver is taken
    // because the component holds no references.
    reg.add_component<TimerComponent>("TimerConverter", [](TimerComponent& c, const json& v) {
        // A missing key leaves TimeLeft at its default of 0, while a present key of another type
        // throws: 90.5 is taken, the string "90" is refused.
        if (v.is_object() && v.contains("TimeLeft")) {
            if (!v["TimeLeft"].is_number()) throw std::runtime_error("\"TimeLeft\" must be a number");
            c.TimeLeft = v["TimeLeft"].get<float>();
        }
    });
    reg.add_component<DisplayTextComponent>(
        "DisplayTextConverter",
        [](DisplayTextComponent& c, const json& v, const engine::ecs::RefResolver& r) { c.Timer = ref(v, "Timer", r); });
}

}  // namespace kivo::memory
