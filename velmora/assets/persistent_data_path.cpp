/*
 * Works out the data folder once, creating it if needed, and hands out the cached path until
 * Reset.
 */
#include "velmora/assets/persistent_data_path.hpp"

#include <spdlog/spdlog.h>

#include "engine/platform/paths.hpp"

namespace velmora {

const std::string& PersistentDataPath::Value() {
    if (!_initialized) {
        const auto dir = engine::platform::data_dir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A failed creation is only logged; the path is still remembered, so later calls do not
        // retry.
        if (ec) spdlog::error("[PersistentDataPath] - {} cannot be made: {}", dir.string(), ec.message());
        _value = dir.string();
        _initialized = true;
    }
    return _value;
}

}  // namespace velmora
