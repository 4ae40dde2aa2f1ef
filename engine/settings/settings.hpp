#pragma once
// Settings assets: one JSON file per settings class, found by the class name at
// assets/Settings/<ClassName>.json (under scene::assets_root(), or a root set for tests).
// Nothing is cached here; callers keep what they read.
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine::settings {

// assets_root()/"Settings" unless set_root() gave another folder (empty: back to the default).
std::filesystem::path root();
void set_root(std::filesystem::path dir);
std::filesystem::path path_of(std::string_view class_name);

// The file's JSON object; nullopt when the file does not exist, or (logged with the file's path)
// when it cannot be read or is not a JSON object.
std::optional<nlohmann::json> load(std::string_view class_name);

}  // namespace engine::settings
