#pragma once
// Every game area's registration function, called in one list by register_all_areas().
#include "backend/game/registry.hpp"

namespace kivo::server {

// Each throws std::runtime_error on bad content, so a broken content file stops the start.
void register_account_area(Registry& r, const Content& content);   // getnonce, rpcTest
void register_nft_area(Registry& r, const Content& content);       // rpcGetNft
void register_closet_area(Registry& r, const Content& content);    // rpcChangeClothInCloset
void register_referral_area(Registry& r, const Content& content);  // rpcAddReferal, rpcCheckReferalLink, rpcGetReferalLink/sCount
void register_pet_area(Registry& r, const Content& content);       // rpcGetKivoState, rpcChange*, balances
void register_shop_area(Registry& r, const Content& content);      // food/cloth lots, rpcBuyFood/Cloth/Tiket
void register_cafe_area(Registry& r, const Content& content);      // rpcGetPurchasedFoodList, rpcEatFood
void register_tutorial_plate_area(Registry& r, const Content& content);  // the cafe's free tutorial plate (its table)
void register_memory_area(Registry& r, const Content& content);    // startmemoryrpc, getcardrpc, ...
void register_temple_area(Registry& r, const Content& content);    // rpcSetMeditatingState, rpcSetSleepingState
void register_tutorial_area(Registry& r, const Content& content);  // rpcGetTutorialStep, rpcSetTutorialStep
void register_training_area(Registry& r, const Content& content);  // rpcStartGame, rpcTakeCard, rpcAttack, ...

void register_progress_area(Registry& r, const Content& content);  // rpcGetProgress, add_xp

void register_all_areas(Registry& r, const Content& content);

}  // namespace kivo::server
