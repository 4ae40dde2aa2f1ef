#pragma once
// The framework's enumerations. Their members are a game's own names, generated from its
// settings folder at build time (velmora_generate_enums in CMake, into
// "velmora/generated/enums.hpp"); the framework itself only declares them, so one built
// framework serves every game. Values are name hashes (velmora::name_hash); None is 0.
//
// The generated header defines the members (`velmora::Sound::Click`) and registers their names,
// which the framework reads at run time: member_name() for logs and preferences keys, members()
// and member_by_name() for scene files and settings. Until a game's names are registered the
// framework knows its own (below).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class ResourceType : std::int32_t;
enum class GlobalEventType : std::int32_t;
enum class GameFeatureType : std::int32_t;
enum class RewardType : std::int32_t;
enum class Sound : std::int32_t;
enum class Music : std::int32_t;

// The names the framework's own code uses; every generated enumeration has them.
namespace defaults {
inline constexpr ResourceType ProgressLevel{122894187};
inline constexpr ResourceType Xp{1543969286};
inline constexpr GlobalEventType ProgressLevelChanged{950434225};
inline constexpr GlobalEventType XPChanged{-1191989462};
}  // namespace defaults

enum class EnumKind { ResourceType, GlobalEventType, GameFeatureType, RewardType, Sound, Music };

struct EnumMember {
    std::int32_t value;
    const char* name;
};

// Called by the generated header (once per program): the game's members, None first. Later
// calls for a kind already registered by another list keep the first and return false.
bool register_members(EnumKind kind, std::span<const EnumMember> members);
std::span<const EnumMember> registered_members(EnumKind kind);

template <class E> constexpr EnumKind kind_of();
template <> constexpr EnumKind kind_of<ResourceType>() { return EnumKind::ResourceType; }
template <> constexpr EnumKind kind_of<GlobalEventType>() { return EnumKind::GlobalEventType; }
template <> constexpr EnumKind kind_of<GameFeatureType>() { return EnumKind::GameFeatureType; }
template <> constexpr EnumKind kind_of<RewardType>() { return EnumKind::RewardType; }
template <> constexpr EnumKind kind_of<Sound>() { return EnumKind::Sound; }
template <> constexpr EnumKind kind_of<Music>() { return EnumKind::Music; }

// Every member, None first, in the settings' order.
template <class E>
std::vector<E> members() {
    std::vector<E> out;
    for (const EnumMember& m : registered_members(kind_of<E>())) out.push_back(static_cast<E>(m.value));
    return out;
}
template <class E>
std::optional<E> member_by_name(std::string_view name) {
    for (const EnumMember& m : registered_members(kind_of<E>()))
        if (name == m.name) return static_cast<E>(m.value);
    return std::nullopt;
}

// The member's name; the decimal value for a value that names no member.
std::string member_name(EnumKind kind, std::int32_t value);
template <class E>
std::string member_name(E v) requires requires { kind_of<E>(); } {
    return member_name(kind_of<E>(), static_cast<std::int32_t>(v));
}

}  // namespace velmora
