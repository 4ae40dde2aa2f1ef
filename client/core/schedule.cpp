#include "client/core/schedule.hpp"

#include <string>
#include <typeinfo>

#include "client/memory/systems.hpp"
#include "client/meta/audio_systems.hpp"
#include "client/meta/progress_systems.hpp"
#include "client/meta/referral_systems.hpp"
#include "client/meta/tutorial_systems.hpp"
#include "client/pet/systems.hpp"
#include "client/rooms/bedroom_systems.hpp"
#include "client/rooms/cafe_systems.hpp"
#include "client/rooms/closet_systems.hpp"
#include "client/rooms/shop_systems.hpp"
#include "client/rooms/temple_systems.hpp"
#include "client/training/systems.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/ecs/world.hpp"

// The one schedule of the game. Order is behaviour: a request a UI handler adds is seen in
// the same frame by a consumer further down, in the next frame by one above it. The program,
// the schedule test (tests/scenario/signin_schedule_test.cpp) and the frame benches all run
// this one table. A row number is the row's identity in docs and tests: a new system takes
// kBetween, placed where it must run.
namespace kivo::core {

namespace {

template <class S>
void add(engine::ecs::Systems& s) {
    s.emplace<S>();
}
template <class S>
std::string name() {
    return engine::ecs::detail::type_name(typeid(S).name());
}
template <class S>
constexpr ScheduleRow row(int number, const char* kind) {
    return {number, kind, &add<S>, &name<S>};
}

const ScheduleRow kSchedule[] = {
    row<meta::AudioSettingsInputSystem>(1, "UI"),
    row<meta::AudioSettingsSystem>(2, "run"),
    row<meta::TutorialInitSystem>(3, "init"),
    row<pet::TouchHandlerSystem>(4, "run"),                   // (touch record lives 4 -> 54)
    row<pet::KivoInitSystem>(5, "init"),                      // (before 14)
    row<pet::KivoStateInputSystem>(6, "UI"),                  // (-> 7, 10-12 same frame)
    row<pet::UpdateCharacteristicsSystem>(7, "run"),
    row<pet::ValutaInputSystem>(8, "UI"),
    row<pet::KivoCharacteristicsInputSystem>(9, "UI"),
    row<pet::ChangeStateSystem>(10, "run"),
    row<pet::ChangeValutaSystem>(11, "run"),
    row<pet::ChangeCharacteristicsSystem>(12, "run"),
    row<pet::EmotionUpdateSystem>(13, "run"),
    row<pet::UpdateStateSystem>(14, "init"),
    row<meta::InputReferalSystem>(15, "UI"),
    row<meta::UpdateReferalRankSystem>(16, "run"),
    row<meta::InputTutorialSystem>(17, "UI"),
    row<meta::PawAnimationSystem>(18, "run"),
    row<meta::AudioInputSystem>(19, "UI"),
    row<meta::AudioDampingSystem>(20, "run"),
    row<memory::InputHandlerSystem>(21, "UI"),                // (-> 22-30 same frame)
    row<memory::StartMemorySystem>(22, "run"),
    row<memory::StartLvlSystem>(23, "init+run"),
    row<memory::OpenCardSystem>(24, "init+run"),
    row<memory::CheckPairSystem>(25, "run"),
    row<memory::CloseCardSystem>(26, "run"),
    row<memory::UpdateScoreSystem>(27, "run"),
    row<memory::TimerSystem>(28, "run"),
    row<memory::EndStageSystem>(29, "run"),
    row<memory::EndGameSystem>(30, "run"),
    row<training::TrainingBotSystem>(31, "run"),              // (before 32)
    row<training::InputTrainingSystem>(32, "UI"),             // (-> 33-38 same frame)
    row<training::StartTrainingSystem>(33, "run"),
    row<training::TakeCardSystem>(34, "run"),
    row<training::TrainingAttackSystem>(35, "run"),
    row<training::UpdateHpSystem>(36, "init+run"),
    row<training::EndTrainingSystem>(37, "run"),
    row<training::TrainingChangePlayerSystem>(38, "run"),
    row<training::TrainingManualInputSystem>(39, "UI"),
    row<training::TrainingManualSystem>(40, "init+run"),
    row<rooms::ShopSwitcherSystem>(41, "UI"),
    row<rooms::UpdateFoodShopSystem>(42, "init+run"),         // (before 43: next frame)
    row<rooms::InputFoodShopSystem>(43, "UI"),
    row<rooms::InputClothShopSystem>(44, "UI"),               // (-> 45 same frame)
    row<rooms::ClothShopSystem>(45, "init+run"),
    row<rooms::InputTicketSystem>(46, "UI"),
    row<rooms::LivingRoomInputSystem>(47, "UI"),              // (-> 49 same frame)
    row<rooms::ClothInputSystem>(48, "UI"),                   // (-> 49 same frame)
    row<rooms::ClothSwitchSystem>(49, "init+run"),
    row<rooms::TempleInputSystem>(50, "UI"),
    // Off the table, after 50: the bedroom's two systems, so the bed and the closet answer touches.
    row<rooms::BedroomTouchHandlerRunSystem>(kBetween, "run"),
    row<rooms::BedroomInputSystem>(kBetween, "UI"),
    row<rooms::BedroomSleepStateSystem>(kBetween, "UI"),       // the bed as the server keeps it
    row<rooms::CafeInputSystem>(51, "UI"),                    // (-> 53 same frame)
    row<rooms::EatFoodSystem>(52, "UI"),
    row<rooms::UpdateCafeFoodSystem>(53, "init+run"),
    // Off the table, after 53: the level badge's XP reads.
    row<meta::ProgressReadSystem>(kBetween, "UI"),
    row<pet::ClearSystem>(54, "run"),
};

}  // namespace

std::span<const ScheduleRow> game_schedule() { return kSchedule; }

void add_game_systems(engine::ecs::Systems& s) {
    for (const ScheduleRow& r : kSchedule) r.add(s);
}

}  // namespace kivo::core
