#pragma once
// The scene's container, as plain wiring done at scene load: each installer binds one
// scene instance by its object path, before any start-up.
//   NakamaInstaller        -> the single NakamaConnection (sign-in screen references)
//   NotificationInstaller  -> the single NotificationService
//   (CardsInstaller, CardsTableInstaller, ShirtInstaller arrive with the Memory game and
//    fill Installed::cardSprites / cardTable / shirt.)
#include <memory>

#include "client/server/nakama_connection.hpp"
#include "client/server/notification_service.hpp"

namespace engine::scene {
class Scene;
}
namespace engine::platform {
class Notifications;
}

namespace kivo::core {

struct Installed;

// Object paths in assets/scenes/game.json that the wiring relies on.
namespace paths {
inline constexpr const char* kEcsStartup = "Game";
inline constexpr const char* kNoEnergyNotification = "Game/NoEnergyNotification";
inline constexpr const char* kSignIn = "SignIn";
inline constexpr const char* kAutorizationField = "SignIn/AutorizationField";
inline constexpr const char* kLoadingRing = "SignIn/AutorizationField/Panel/LoadingRing";
inline constexpr const char* kSignInHint = "SignIn/AutorizationField/Panel/Hint";
inline constexpr const char* kOfflineBanner = "Overlay/OfflineBanner";
inline constexpr const char* kReferalLink = "SignIn/Referal/ReferalLink";
inline constexpr const char* kAllMusic = "Overlay/Settings/Panel/AllMusic";
inline constexpr const char* kAllSounds = "Overlay/Settings/Panel/AllSounds";
inline constexpr const char* kMemoryMusic = "Overlay/Settings/Panel/MemoryMusic";
inline constexpr const char* kMemorySounds = "Overlay/Settings/Panel/MemorySounds";
inline constexpr const char* kTrainingMusic = "Overlay/Settings/Panel/TrainingMusic";
inline constexpr const char* kTrainingSounds = "Overlay/Settings/Panel/TrainingSounds";
inline constexpr const char* kTestWalletText = "Overlay/TestWallet/Panel/Progress";
}  // namespace paths

// Reads the sign-in references from the scene (missing ones are logged and left null).
server::SignInRefs sign_in_refs(engine::scene::Scene& scene);

std::unique_ptr<server::NakamaConnection> NakamaInstaller(engine::scene::Scene& scene, server::ConnectionDeps deps);
std::unique_ptr<server::NotificationService> NotificationInstaller(engine::platform::Notifications& notifications);

}  // namespace kivo::core
