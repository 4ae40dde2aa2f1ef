#pragma once
// Whole-object save files in the persistent data folder, named by the saved class's full name
// (T::kTypeName, e.g. "Game.PlayerSave"):
//   BfSerialized<T>   "<folder>/<name>.gd"   — binary: CBOR (RFC 8949) through nlohmann::json,
//                                              {"type": <name>, "data": <the object as JSON>}
//   JsonSerialized<T> "<folder>/<name>.json" — the object's fields as pretty-printed JSON
// T derives from the base and has to_json / from_json (nlohmann) for its fields. Files are
// written atomically (a temp file renamed over the old one), so a crash never leaves half a file.
//
//   struct PlayerSave : velmora::JsonSerialized<PlayerSave> {
//       static constexpr const char* kTypeName = "Game.PlayerSave";
//       int coins = 0;
//       NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(PlayerSave, coins)
//   };
//   auto save = PlayerSave::LoadOrCreate(); save.coins += 5; save.SaveToFile();
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/platform/files.hpp"
#include "velmora/assets/persistent_data_path.hpp"
#include "velmora/debug/debug_system.hpp"

namespace velmora {

template <class T>
class BfSerialized {
public:
    static std::filesystem::path FilePath() {
        return std::filesystem::path(PersistentDataPath::Value()) / (std::string(T::kTypeName) + ".gd");
    }
    // Throws std::runtime_error naming the file when it cannot be written.
    void SaveToFile() const {
        const nlohmann::json doc = {{"type", T::kTypeName}, {"data", static_cast<const T&>(*this)}};
        const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(doc);
        engine::platform::write_file_atomic(FilePath(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    // The saved object; defaults when there is no file, or (after an error) when it cannot be read.
    static T LoadOrCreate() {
        const auto path = FilePath();
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return T{};
        try {
            const std::string bytes = engine::platform::read_file(path);
            const nlohmann::json doc = nlohmann::json::from_cbor(bytes);
            if (!doc.is_object() || doc.value("type", std::string()) != T::kTypeName || !doc.contains("data"))
                throw std::runtime_error("not a saved " + std::string(T::kTypeName));
            return doc.at("data").template get<T>();
        } catch (const std::exception&) {
            DebugSystem::LogError(fmt::format(
                "An error occurred while reading the {} file. The file may have been modified. The default values are used.",
                T::kTypeName));
            return T{};
        }
    }
    static void Delete() {
        std::error_code ec;
        std::filesystem::remove(FilePath(), ec);
    }
};

template <class T>
class JsonSerialized {
public:
    static std::filesystem::path FilePath() {
        return std::filesystem::path(PersistentDataPath::Value()) / (std::string(T::kTypeName) + ".json");
    }
    void SaveToFile() const {
        const nlohmann::json doc = static_cast<const T&>(*this);
        engine::platform::write_file_atomic(FilePath(), doc.dump(4));
    }
    // Defaults without a file; a file that is not valid JSON for T throws std::runtime_error
    // naming the file (there is no fallback: a hand-edited file is not silently replaced).
    static T LoadOrCreate() {
        const auto path = FilePath();
        auto text = engine::platform::read_file_if_exists(path);
        if (!text) return T{};
        try {
            return nlohmann::json::parse(*text).template get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw std::runtime_error(path.string() + ": " + e.what());
        }
    }
    static void Delete() {
        std::error_code ec;
        std::filesystem::remove(FilePath(), ec);
    }
};

}  // namespace velmora
