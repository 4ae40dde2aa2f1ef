/*
 * Keeps one process-wide assets path, worked out on first request and reused until replaced.
 */
#include "engine/scene/assets.hpp"

#include <cstdlib>

namespace engine::scene {

namespace {
std::filesystem::path& root_slot() {
    static std::filesystem::path root;
    return root;
}
}  // namespace

std::filesystem::path assets_root() {
    auto& root = root_slot();
    if (!root.empty()) return root;
    // A variable set to an empty string counts as unset.
    if (const char* env = std::getenv("KIVO_ASSETS"); env && *env)
        root = env;
    else if (std::error_code ec; std::filesystem::is_directory("assets/scenes", ec))
        root = std::filesystem::absolute("assets");
    else
        root = std::filesystem::path(KIVO_SOURCE_DIR) / "assets";
    return root;
}

// An empty path makes the next assets_root() call search again.
void set_assets_root(std::filesystem::path root) { root_slot() = std::move(root); }

}  // namespace engine::scene
