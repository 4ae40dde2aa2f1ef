/*
 * Reads settings objects from disk: a class name becomes a .json path under the current root, and
 * load parses that file again on each call. The root is one process-wide value, so set_root
 * affects every later lookup.
 */
#include "engine/settings/settings.hpp"

#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "engine/scene/assets.hpp"

namespace engine::settings {

namespace {
// Built on first use, so a set_root call during static initialisation also works.
std::filesystem::path& override_root() {
    static std::filesystem::path p;
    return p;
}
}  // namespace

std::filesystem::path root() {
    if (!override_root().empty()) return override_root();
    return scene::assets_root() / "Settings";
}

void set_root(std::filesystem::path dir) { override_root() = std::move(dir); }

std::filesystem::path path_of(std::string_view class_name) {
    return root() / (std::string(class_name) + ".json");
}

std::optional<nlohmann::json> load(std::string_view class_name) {
    const auto path = path_of(class_name);
    std::error_code ec;
    // With ec, a failed query counts as absent instead of throwing.
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        spdlog::error("settings {}: cannot be read", path.string());
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The false turns off exceptions; bad text gives a discarded value instead.
    auto j = nlohmann::json::parse(text.str(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        spdlog::error("settings {}: not a JSON object", path.string());
        return std::nullopt;
    }
    return j;
}

}  // namespace engine::settings
