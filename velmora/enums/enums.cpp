/*
 * Keeps one list of value and name pairs per EnumKind and searches it to turn values into names. A
 * slot holds a built-in list until the first register_members call for its kind replaces it whole.
 * Only spans are stored, so a registered array must outlive the lookups.
 */
#include "velmora/enums/enums.hpp"

#include <array>

namespace velmora {

namespace {
constexpr EnumMember kResources[] = {{0, "None"}, {122894187, "ProgressLevel"}, {1543969286, "Xp"}};
constexpr EnumMember kEvents[] = {{0, "None"}, {950434225, "ProgressLevelChanged"}, {-1191989462, "XPChanged"}};
constexpr EnumMember kNone[] = {{0, "None"}};

struct Registry {
    std::array<std::span<const EnumMember>, 6> lists{std::span<const EnumMember>(kResources),
                                                    std::span<const EnumMember>(kEvents), kNone, kNone, kNone, kNone};
    std::array<bool, 6> registered{};
};
// Made on first use: the generated header registers during static initialisation.
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

bool register_members(EnumKind kind, std::span<const EnumMember> members) {
    Registry& r = registry();
    const auto i = static_cast<std::size_t>(kind);
    // The array's address decides, not its contents: passing the same array again returns true, an
    // equal copy stored elsewhere returns false.
    if (r.registered[i]) return r.lists[i].data() == members.data();
    r.lists[i] = members;
    r.registered[i] = true;
    return true;
}

std::span<const EnumMember> registered_members(EnumKind kind) { return registry().lists[static_cast<std::size_t>(kind)]; }

std::string member_name(EnumKind kind, std::int32_t value) {
    for (const EnumMember& m : registered_members(kind))
        if (m.value == value) return m.name;
    return std::to_string(value);
}

}  // namespace velmora
