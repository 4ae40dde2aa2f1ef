#include "client/core/schedule.hpp"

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

// The one schedule of the game. Order is behaviour: a request a UI handler adds is seen in
// the same frame by a consumer further down, in the next frame by one above it. Rows whose
// systems have not landed yet stay commented, in their places; each area's engineer
// uncomments its rows (and includes its header) when the system exists.
//
//   #  system                          kind
namespace kivo::core {

void add_game_systems(engine::ecs::Systems& s) {
    (void)s;
    s.emplace<meta::AudioSettingsInputSystem>();          //  1 UI
    s.emplace<meta::AudioSettingsSystem>();               //  2 run
    s.emplace<meta::TutorialInitSystem>();                //  3 init
    s.emplace<pet::TouchHandlerSystem>();                 //  4 run    (touch record lives 4 -> 54)
    s.emplace<pet::KivoInitSystem>();                     //  5 init   (before 14)
    s.emplace<pet::KivoStateInputSystem>();               //  6 UI     (-> 7, 10-12 same frame)
    s.emplace<pet::UpdateCharacteristicsSystem>();        //  7 run
    s.emplace<pet::ValutaInputSystem>();                  //  8 UI
    s.emplace<pet::KivoCharacteristicsInputSystem>();     //  9 UI
    s.emplace<pet::ChangeStateSystem>();                  // 10 run
    s.emplace<pet::ChangeValutaSystem>();                 // 11 run
    s.emplace<pet::ChangeCharacteristicsSystem>();        // 12 run
    s.emplace<pet::EmotionUpdateSystem>();                // 13 run
    s.emplace<pet::UpdateStateSystem>();                  // 14 init
    s.emplace<meta::InputReferalSystem>();                // 15 UI
    s.emplace<meta::UpdateReferalRankSystem>();           // 16 run
    s.emplace<meta::InputTutorialSystem>();               // 17 UI
    s.emplace<meta::PawAnimationSystem>();                // 18 run
    s.emplace<meta::AudioInputSystem>();                  // 19 UI
    s.emplace<meta::AudioDampingSystem>();                // 20 run
    s.emplace<memory::InputHandlerSystem>();              // 21 UI     (-> 22-30 same frame)
    s.emplace<memory::StartMemorySystem>();               // 22 run
    s.emplace<memory::StartLvlSystem>();                  // 23 init+run
    s.emplace<memory::OpenCardSystem>();                  // 24 init+run
    s.emplace<memory::CheckPairSystem>();                 // 25 run
    s.emplace<memory::CloseCardSystem>();                 // 26 run
    s.emplace<memory::UpdateScoreSystem>();               // 27 run
    s.emplace<memory::TimerSystem>();                     // 28 run
    s.emplace<memory::EndStageSystem>();                  // 29 run
    s.emplace<memory::EndGameSystem>();                   // 30 run
    s.emplace<training::TrainingBotSystem>();             // 31 run    (before 32)
    s.emplace<training::InputTrainingSystem>();           // 32 UI     (-> 33-38 same frame)
    s.emplace<training::StartTrainingSystem>();           // 33 run
    s.emplace<training::TakeCardSystem>();                // 34 run
    s.emplace<training::TrainingAttackSystem>();          // 35 run
    s.emplace<training::UpdateHpSystem>();                // 36 init+run
    s.emplace<training::EndTrainingSystem>();             // 37 run
    s.emplace<training::TrainingChangePlayerSystem>();    // 38 run
    s.emplace<training::TrainingManualInputSystem>();     // 39 UI
    s.emplace<training::TrainingManualSystem>();          // 40 init+run
    s.emplace<rooms::ShopSwitcherSystem>();               // 41 UI
    s.emplace<rooms::UpdateFoodShopSystem>();             // 42 init+run (before 43: next frame)
    s.emplace<rooms::InputFoodShopSystem>();              // 43 UI
    s.emplace<rooms::InputClothShopSystem>();             // 44 UI     (-> 45 same frame)
    s.emplace<rooms::ClothShopSystem>();                  // 45 init+run
    s.emplace<rooms::InputTicketSystem>();                // 46 UI
    s.emplace<rooms::LivingRoomInputSystem>();            // 47 UI     (-> 49 same frame)
    s.emplace<rooms::ClothInputSystem>();                 // 48 UI     (-> 49 same frame)
    s.emplace<rooms::ClothSwitchSystem>();                // 49 init+run
    s.emplace<rooms::TempleInputSystem>();                // 50 UI
    // Off the table, after 50: the bedroom's two systems, so the bed and the closet answer touches.
    s.emplace<rooms::BedroomTouchHandlerRunSystem>();     //    run
    s.emplace<rooms::BedroomInputSystem>();               //    UI
    s.emplace<rooms::BedroomSleepStateSystem>();          //    UI     the bed as the server keeps it
    s.emplace<rooms::CafeInputSystem>();                  // 51 UI     (-> 53 same frame)
    s.emplace<rooms::EatFoodSystem>();                    // 52 UI
    s.emplace<rooms::UpdateCafeFoodSystem>();             // 53 init+run
    // Off the table, after 53: the level badge's XP reads.
    s.emplace<meta::ProgressReadSystem>();                //    UI
    s.emplace<pet::ClearSystem>();                        // 54 run
}

}  // namespace kivo::core
