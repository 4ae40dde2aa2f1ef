// Writes the framework's generated enumerations from the settings files:
//   velmora_enumgen <settings-folder> <out-header>
// Each member is named exactly as configured and valued by the name hash; `None` = 0 comes
// first, and the framework's own names (ProgressLevel and Xp, ProgressLevelChanged and XPChanged)
// follow the listed ones when a list lacks them. A name that breaks the rules, a C++ keyword, a
// standard macro, `None`, a name given twice, two names with one hash, or a file
// that is not the settings it should be stops the build with an error naming the file and the
// entry. A missing file gives an enumeration with `None` only.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velmora/resources/name_hash.hpp"
#include "velmora/settings/validation.hpp"
#include "velmora/tools/cpp_names.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Source {
    const char* file;   // settings class
    const char* list;   // list field
    const char* field;  // name field of an element
    const char* enumeration;
    std::vector<std::string> defaults;  // the framework's own names, added when the list lacks them
};

// One line per generated enumeration.
const Source kSources[] = {
    {"ResourcesSystemSettings", "elements", "name", "ResourceType", {"ProgressLevel", "Xp"}},
    {"GlobalEventsSettings", "events", "name", "GlobalEventType", {"ProgressLevelChanged", "XPChanged"}},
    {"ProgressSettings", "featureSettings", "Name", "GameFeatureType", {}},
    {"RewardsSystemSettings", "rewards", "name", "RewardType", {}},
    {"SoundSettings", "sounds", "name", "Sound", {}},
    {"SoundSettings", "music", "name", "Music", {}},
};

struct Failure {
    std::string text;
};

std::vector<std::string> read_listed(const fs::path& dir, const Source& src) {
    const fs::path path = dir / (std::string(src.file) + ".json");
    const std::string where = path.string();
    if (!fs::exists(path)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{where + ": cannot be read"};
    std::stringstream ss;
    ss << in.rdbuf();
    json j = json::parse(ss.str(), nullptr, false);
    if (j.is_discarded()) throw Failure{where + ": not valid JSON"};
    if (!j.is_object()) throw Failure{where + ": must be a JSON object"};
    auto it = j.find(src.list);
    if (it == j.end()) return {};
    if (!it->is_array()) throw Failure{where + ": \"" + src.list + "\" must be an array"};
    std::vector<std::string> names;
    std::map<std::string, std::size_t> seen;
    std::map<std::int32_t, std::string> hashes;
    for (std::size_t i = 0; i < it->size(); ++i) {
        const json& e = (*it)[i];
        const std::string entry = std::string(src.list) + "[" + std::to_string(i) + "]";
        if (!e.is_object()) throw Failure{where + ": " + entry + " must be an object"};
        auto n = e.find(src.field);
        if (n == e.end() || !n->is_string())
            throw Failure{where + ": " + entry + " has no text \"" + src.field + "\""};
        const std::string name = n->get<std::string>();
        if (!velmora::valid_name(name))
            throw Failure{where + ": " + entry + " name \"" + name + "\" is not a letter followed by letters and digits (ASCII, no blanks" +
                          (name.starts_with('_') || name.find("__") != std::string::npos ? "; names with underscores are reserved" : "") +
                          ")"};
        if (auto why = velmora::enumgen::refusal(name); !why.empty())
            throw Failure{where + ": " + entry + " name \"" + name + "\" " + std::string(why) + "; choose another name"};
        if (auto d = seen.find(name); d != seen.end())
            throw Failure{where + ": " + entry + " name \"" + name + "\" is already used by " + src.list + "[" +
                          std::to_string(d->second) + "]"};
        const std::int32_t h = velmora::name_hash(name);
        if (h == 0) throw Failure{where + ": " + entry + " name \"" + name + "\" hashes to 0, the value of None"};
        if (auto c = hashes.find(h); c != hashes.end())
            throw Failure{where + ": " + entry + " name \"" + name + "\" has the same hash as \"" + c->second + "\""};
        seen[name] = i;
        hashes[h] = name;
        names.push_back(name);
    }
    return names;
}

// The listed names, then the framework's own ones the list lacks (the framework's code names them).
std::vector<std::string> read_names(const fs::path& dir, const Source& src) {
    std::vector<std::string> names = read_listed(dir, src);
    for (const std::string& d : src.defaults) {
        if (std::find(names.begin(), names.end(), d) != names.end()) continue;
        for (const std::string& n : names)
            if (velmora::name_hash(n) == velmora::name_hash(d))
                throw Failure{(dir / (std::string(src.file) + ".json")).string() + ": name \"" + n +
                              "\" has the same hash as the framework's \"" + d + "\""};
        names.push_back(d);
    }
    return names;
}

}  // namespace

// Writes `text` to `out` unless it already holds it, so an unchanged settings save rebuilds nothing.
bool write_if_changed(const fs::path& out, const std::string& text) {
    std::ifstream old(out, std::ios::binary);
    std::stringstream prev;
    if (old) prev << old.rdbuf();
    if (old && prev.str() == text) return true;
    old.close();
    fs::create_directories(out.parent_path());
    std::ofstream f(out, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
        std::cerr << "velmora_enumgen: error: cannot write " << out.string() << "\n";
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: velmora_enumgen <settings-folder> <out-header> [<out-source>]\n";
        return 64;
    }
    const fs::path dir = argv[1], out = argv[2];
    std::ostringstream h, reg;
    h << "#pragma once\n// Generated by velmora_enumgen from " << dir.string()
      << ": do not edit; add names to the settings files and rebuild.\n"
         "#include <array>\n#include <cstdint>\n\n#include \"velmora/enums/enums.hpp\"\n\nnamespace velmora {\n";
    reg << "\n// The names for the framework (logs, preferences keys, scene files), registered before main().\n"
           "namespace generated {\n";
    std::string registrations;
    try {
        for (const Source& src : kSources) {
            const auto names = read_names(dir, src);
            const std::string e = src.enumeration;
            h << "\n// From " << src.file << "." << src.list << ".\nenum class " << e << " : std::int32_t {\n    None = 0,\n";
            for (auto& n : names) h << "    " << n << " = " << velmora::name_hash(n) << ",\n";
            h << "};\n";
            h << "inline constexpr std::array<" << e << ", " << names.size() + 1 << "> k" << e << "Members{" << e
              << "::None";
            for (auto& n : names) h << ", " << e << "::" << n;
            h << "};\n";
            reg << "inline constexpr EnumMember k" << e << "Names[] = {{0, \"None\"}";
            for (auto& n : names) reg << ", {" << velmora::name_hash(n) << ", \"" << n << "\"}";
            reg << "};\n";
            registrations += "                                  register_members(EnumKind::" + e + ", k" + e + "Names),\n";
        }
    } catch (const Failure& f) {
        std::cerr << "velmora_enumgen: error: " << f.text << "\n";
        return 1;
    }
    reg << "inline const bool kRegistered = (\n" << registrations << "                                  true);\n"
        << "}  // namespace generated\n";
    h << reg.str() << "\n}  // namespace velmora\n";
    if (!write_if_changed(out, h.str())) return 1;
    if (argc == 4) {
        const std::string source =
            "// Generated by velmora_enumgen: registers this program's Velmora names (see the header).\n"
            "#include \"velmora/generated/enums.hpp\"\n";
        if (!write_if_changed(argv[3], source)) return 1;
    }
    return 0;
}
