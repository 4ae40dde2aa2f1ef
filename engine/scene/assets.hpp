#pragma once
// Where the game's assets live: $KIVO_ASSETS if set, else ./assets when present, else the
// source tree's assets folder. Tests may point it elsewhere.
#include <filesystem>

namespace engine::scene {

std::filesystem::path assets_root();
void set_assets_root(std::filesystem::path root);

}  // namespace engine::scene
