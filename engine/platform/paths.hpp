#pragma once
// Where the game keeps its files. Overrides (tests, a --profile flag) win over the environment.
#include <filesystem>

namespace engine::platform {

// $XDG_CONFIG_HOME/kivo, else ~/.config/kivo (preferences, secrets).
std::filesystem::path config_dir();
// $XDG_DATA_HOME/kivo, else ~/.local/share/kivo: the persistent data folder (save files).
std::filesystem::path data_dir();

// An empty path removes the override.
void set_config_dir(std::filesystem::path dir);
void set_data_dir(std::filesystem::path dir);

}  // namespace engine::platform
