#pragma once
// The Memory game's installers, as plain wiring at scene load (before the world is built):
//   CardsInstaller       -> Installed::cardSprites: every sprite under "Cards", in name order
//                           (Card1 is face 0), indexed by the server's face numbers
//   CardsTableInstaller  -> Installed::cardTable, and 36 cards made from the "MemoryCard"
//                           template as children of the table (each converts to a card entity)
//   ShirtInstaller       -> Installed::shirt: the card back
#include "client/shared/shared_objects.hpp"

namespace engine::scene {
class Scene;
}

namespace kivo::memory {

namespace paths {
inline constexpr const char* kCardTable = "Game/Memory/Content/MemoryUi/Table/CardTable";
inline constexpr const char* kCardTemplate = "MemoryCard";
inline constexpr const char* kFolderSpritesName = "Cards";
inline constexpr const char* kShirt = "UI/CardBack";
inline constexpr int kMaxCards = 36;
}  // namespace paths

void CardsInstaller(core::Installed& installed, const char* folder = paths::kFolderSpritesName);
// A scene without the table (a test scene) installs nothing and logs it.
void CardsTableInstaller(engine::scene::Scene& scene, core::Installed& installed, const char* table = paths::kCardTable,
                         int maxCards = paths::kMaxCards);
void ShirtInstaller(core::Installed& installed, const char* shirt = paths::kShirt);

// All three, as the game scene wires them.
void install_memory(engine::scene::Scene& scene, core::Installed& installed);

}  // namespace kivo::memory
