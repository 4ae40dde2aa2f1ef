/*
 * Loads the card faces and the card back and fills the card table, leaving the results in
 * Installed; an empty face folder or an absent table is logged and not thrown.
 */
#include "client/memory/installers.hpp"

#include <string>

#include <spdlog/spdlog.h>

#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::memory {

void CardsInstaller(core::Installed& installed, const char* folder) {
    installed.cardSprites.sprites = engine::scene::load_sprites(folder);
    if (installed.cardSprites.sprites.empty()) spdlog::error("CardsInstaller: no card faces under \"{}\"", folder);
}

void CardsTableInstaller(engine::scene::Scene& scene, core::Installed& installed, const char* table, int maxCards) {
    engine::scene::Object* t = scene.find(table);
    // Stored before the null test, so a scene without the table leaves a null that users of
    // cardTable can test for.
    installed.cardTable.object = t;
    if (!t) {
        spdlog::info("CardsTableInstaller: scene {} has no card table \"{}\"", scene.name(), table);
        return;
    }
    if (!t->grid) spdlog::error("CardsTableInstaller: \"{}\" has no grid layout", table);
    try {
        // Counting starts at the cards already there: with 4 children and 36 wanted, Card4 to
        // Card35 are added.
        for (int i = static_cast<int>(t->child_count()); i < maxCards; ++i)
            scene.instantiate(paths::kCardTemplate, *t, "Card" + std::to_string(i));
    } catch (const std::exception& e) {
        spdlog::error("CardsTableInstaller: {}", e.what());
    }
}

void ShirtInstaller(core::Installed& installed, const char* shirt) {
    installed.shirt.sprite = engine::scene::load_sprite(shirt);
}

void install_memory(engine::scene::Scene& scene, core::Installed& installed) {
    CardsInstaller(installed);
    CardsTableInstaller(scene, installed);
    ShirtInstaller(installed);
}

}  // namespace kivo::memory
