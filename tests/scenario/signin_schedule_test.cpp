// The schedule is behaviour: a request seen in the same frame or the next depends on the order.
// This pins the rows that are live, in the table's order, once the game has started.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/ecs/systems.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

// The whole table, rows 1 to 54.
const char* const kTable[] = {
    "AudioSettingsInputSystem", "AudioSettingsSystem", "TutorialInitSystem", "TouchHandlerSystem",
    "KivoInitSystem", "KivoStateInputSystem", "UpdateCharacteristicsSystem", "ValutaInputSystem",
    "KivoCharacteristicsInputSystem", "ChangeStateSystem", "ChangeValutaSystem", "ChangeCharacteristicsSystem",
    "EmotionUpdateSystem", "UpdateStateSystem", "InputReferalSystem", "UpdateReferalRankSystem",
    "InputTutorialSystem", "PawAnimationSystem", "AudioInputSystem", "AudioDampingSystem",
    "InputHandlerSystem", "StartMemorySystem", "StartLvlSystem", "OpenCardSystem",
    "CheckPairSystem", "CloseCardSystem", "UpdateScoreSystem", "TimerSystem",
    "EndStageSystem", "EndGameSystem", "TrainingBotSystem", "InputTrainingSystem",
    "StartTrainingSystem", "TakeCardSystem", "TrainingAttackSystem", "UpdateHpSystem",
    "EndTrainingSystem", "TrainingChangePlayerSystem", "TrainingManualInputSystem", "TrainingManualSystem",
    "ShopSwitcherSystem", "UpdateFoodShopSystem", "InputFoodShopSystem", "InputClothShopSystem",
    "ClothShopSystem", "InputTicketSystem", "LivingRoomInputSystem", "ClothInputSystem",
    "ClothSwitchSystem", "TempleInputSystem", "CafeInputSystem", "EatFoodSystem",
    "UpdateCafeFoodSystem", "ClearSystem",
};
static_assert(std::size(kTable) == 54);

// Rows that have landed and must stay scheduled. Landing a row: add its number here.
const int kLive[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                     37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54};

class Schedule : public GameFixture {};

TEST_F(Schedule, LiveRowsRunInTableOrder) {
    start_game();
    step();
    engine::ecs::Systems* systems = game().ecsStartup().systems();
    ASSERT_NE(systems, nullptr);
    // The row number of each scheduled game system, in the order it runs.
    std::vector<int> rows;
    for (std::size_t i = 0; i < systems->size(); ++i) {
        const auto* row = std::find(std::begin(kTable), std::end(kTable), systems->name(i));
        if (row != std::end(kTable)) rows.push_back(static_cast<int>(row - std::begin(kTable)) + 1);
    }
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(rows, sorted) << "a row runs out of its table order";
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a row is scheduled twice";
    for (int live : kLive)
        EXPECT_TRUE(std::binary_search(sorted.begin(), sorted.end(), live))
            << "row " << live << " (" << kTable[live - 1] << ") is no longer scheduled";
}

}  // namespace
}  // namespace kivo::testing
