#pragma once
// Where a program keeps its files: a folder named after the program under the XDG folders.
// Overrides (tests, a --home flag) win over the environment.
#include <filesystem>
#include <string>

namespace engine::platform {

// The program's folder name ("kivo" for the game); each program sets it once at start. Until then
// it is the running executable's name. Throws std::invalid_argument for an empty name or one that
// is not a single folder name.
void set_app_name(std::string name);
std::string app_name();

// $XDG_CONFIG_HOME/<app>, else ~/.config/<app> (preferences, secrets).
std::filesystem::path config_dir();
// $XDG_DATA_HOME/<app>, else ~/.local/share/<app>: the persistent data folder (save files).
std::filesystem::path data_dir();

// An empty path removes the override.
void set_config_dir(std::filesystem::path dir);
void set_data_dir(std::filesystem::path dir);

}  // namespace engine::platform
