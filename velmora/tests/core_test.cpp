// Name hash, name validation, settings assets, the debug log and the enumeration generator.
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "velmora/debug/debug_system.hpp"
#include "velmora/generated/enums.hpp"
#include "velmora/resources/name_hash.hpp"
#include "velmora/resources/resources.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using velmora::testing::LogCapture;
using velmora::testing::TempHome;

// The hash keeps two accumulators, both seeded with 5381, and joins them as h1 + h2 * 1566083941
// in wrapping 32-bit arithmetic. An empty name is therefore the formula applied to the bare seeds.
// The expected numbers are fixed because generated enumeration members take their values from this
// hash, so changing the function would change those values too.
TEST(NameHash, MatchesTheReferenceValuesOverUtf16Units) {
    struct Case {
        // Owns its text so that a row can hold an embedded zero. That row passes its length, 7,
        // because building the string from the bare literal would stop at the zero and only repeat
        // the first case.
        std::u16string units;
        std::int32_t want;
    } cases[] = {
        {u"Xp", 1543969286},
        {u"ProgressLevel", 122894187},
        {u"ProgressLevelChanged", 950434225},
        {u"XPChanged", -1191989462},
        {u"", static_cast<std::int32_t>(5381u + 5381u * 1566083941u)},
        // A zero unit ends the name: what follows it does not count.
        {std::u16string(u"Xp\0junk", 7), 1543969286},
    };
    // The explicit view selects the UTF-16 form of name_hash, which hashes the units as they are.
    // The narrow literals further down take the UTF-8 form, which converts first.
    for (auto& c : cases) EXPECT_EQ(name_hash(std::u16string_view(c.units)), c.want);
    // UTF-8 names go through UTF-16: "é" is one unit (0xE9), "😀" two (a surrogate pair).
    EXPECT_EQ(name_hash("é"), name_hash(std::u16string_view(u"\u00E9")));
    EXPECT_EQ(utf16("a😀"), std::u16string(u"a\xD83D\xDE00"));
    EXPECT_EQ(name_hash("a😀"), name_hash(std::u16string_view(u"a\xD83D\xDE00")));
    // Works the one-unit name by hand: 5381 * 33 = 177573, and xor with 0xE9 leaves 177484 in h1.
    // h2 keeps its seed, as there is no second unit. The variables are unsigned so that the
    // product below wraps; signed overflow would be undefined.
    std::uint32_t h1 = 5381, h2 = 5381;
    h1 = (h1 * 33) ^ 0xE9;
    EXPECT_EQ(name_hash("é"), std::int32_t(h1 + h2 * 1566083941u));
    // The generated members carry the hash.
    EXPECT_EQ(static_cast<std::int32_t>(ResourceType::Xp), 1543969286);
    // A hash with its top bit set reads as a negative number, so this case checks that the sign
    // survives in the enumeration's 32-bit value.
    EXPECT_EQ(static_cast<std::int32_t>(GlobalEventType::XPChanged), -1191989462);
    EXPECT_EQ(static_cast<std::int32_t>(GlobalEventType::ProgressLevelChanged), 950434225);
    EXPECT_EQ(member_name(ResourceType::ProgressLevel), "ProgressLevel");
    // A value without a member is rendered as its decimal number instead of failing.
    EXPECT_EQ(member_name(static_cast<ResourceType>(42)), "42");
}

TEST(Validation, NamesAndDuplicates) {
    struct E {
        std::string name;
    };
    // The validators take an accessor, so they work on any element type that can produce a name.
    // The spelled-out return type makes the lambda return a reference; without it each call would
    // copy the string.
    auto name = [](const E& e) -> const std::string& { return e.name; };
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {{"Xp", true},          {"ProgressLevel", true}, {"A1b2", true},   {"1Xp", false},
                 {"Progress Level", false}, {"Prögress", false},  {"", false},      {"   ", false},
                 {"_x", false},         {"x-y", false}};
    // Each name is checked in a list of one, so a failure can only come from that name. The rule
    // is an ASCII letter followed by ASCII letters and digits: "A1b2" passes, while "1Xp" fails on
    // its first character and "x-y" on its second.
    for (auto& c : cases) EXPECT_EQ(ValidateStringsBase(std::vector<E>{{c.name}}, name), c.valid) << c.name;
    EXPECT_TRUE(ValidateStringsBase(std::vector<E>{}, name));
    // True means "no duplicates", so the repeated "Xp" gives false even though the two are not
    // neighbours. The comparison is case-sensitive, which is why "Xp" and "XP" may share a list.
    EXPECT_FALSE(ValidateDuplicateBase(std::vector<E>{{"Xp"}, {"Gold"}, {"Xp"}}, name));
    EXPECT_TRUE(ValidateDuplicateBase(std::vector<E>{{"Xp"}, {"XP"}}, name));

    // ValidateAll: nothing is valid until something changed; then every list counts.
    ResourcesSystemSettings s;
    EXPECT_FALSE(s.ValidateAll());
    s.ValueChanged();
    EXPECT_TRUE(s.ValidateAll());
    // No second ValueChanged follows the push, so ValidateAll has to judge the list as it stands
    // at the call, not a result stored earlier. "Xp" passes the spelling rule above, so the
    // refusal is not about its characters.
    s.elements.push_back({"Xp"});
    EXPECT_FALSE(s.ValidateAll());
    GlobalEventsSettings g;
    g.ValueChanged();
    // The blank breaks the spelling rule, and one bad entry is enough to fail the whole asset.
    g.events.push_back({"Bad name"});
    EXPECT_FALSE(g.ValidateAll());
}

TEST(SettingsAsset, FoundByClassNameMissingIsLookedUpAgainAndWrongContentCountsAsMissing) {
    TempHome home;
    LogCapture log;
    // The instance is shared by the whole process, so anything left by an earlier test is dropped
    // before the lookup is expected to fail.
    ResourcesSystemSettings::Unload();
    EXPECT_EQ(ResourcesSystemSettings::Instance(), nullptr);
    home.write_settings("ResourcesSystemSettings", R"({"elements": [{"name": "Gold"}]})");
    ASSERT_NE(ResourcesSystemSettings::Instance(), nullptr);  // looked up again
    EXPECT_EQ(ResourcesSystemSettings::Instance()->elements.at(0).name, "Gold");
    EXPECT_EQ(ResourcesSystemSettings::ResourcePath(), "Settings/ResourcesSystemSettings");
    // Drops the instance loaded above so that the rewritten file is read by the next call.
    ResourcesSystemSettings::Unload();
    // Valid JSON of the wrong shape: "elements" is a number where a list is needed. The caller
    // gets null, as for an absent file, and only the log tells the two apart.
    home.write_settings("ResourcesSystemSettings", R"({"elements": 7})");
    EXPECT_EQ(ResourcesSystemSettings::Instance(), nullptr);
    EXPECT_TRUE(log.has("not ResourcesSystemSettings settings"));
    ResourcesSystemSettings::Unload();
}

// Two text filters work together. The keyword filter lets a message through only if it contains an
// enabled, non-empty keyword; the except filter then drops one containing a listed word. Matching
// is by case-sensitive substring, and an empty word matches nothing in either list. In the last
// row "hello" passes on "he" but is dropped on "lo".
TEST(DebugSystem, FiltersPrefixAndFallback) {
    TempHome home;
    struct Case {
        const char* settings;
        const char* message;
        bool written;
    } cases[] = {
        {R"({})", "hello", true},
        {R"({"enableConsole": false})", "hello", false},
        {R"({"enableFilter": true})", "hello", false},  // no enabled keyword: every text dropped
        {R"({"enableFilter": true, "keywords": [{"enabled": false, "key": "hel"}]})", "hello", false},
        {R"({"enableFilter": true, "keywords": [{"enabled": true, "key": ""}]})", "hello", false},
        {R"({"enableFilter": true, "keywords": [{"enabled": true, "key": "hel"}]})", "hello", true},
        {R"({"enableFilter": true, "keywords": [{"enabled": true, "key": "HEL"}]})", "hello", false},
        {R"({"enableExceptFilter": true, "consoleExceptWords": ["ell"]})", "hello", false},
        {R"({"enableExceptFilter": true, "consoleExceptWords": [""]})", "hello", true},
        {R"({"enableFilter": true, "keywords": [{"enabled": true, "key": "he"}], "enableExceptFilter": true, "consoleExceptWords": ["lo"]})",
         "hello", false},
    };
    for (auto& c : cases) {
        velmora::testing::set_debug_settings(c.settings);
        LogCapture log;
        DebugSystem::Log(c.message, false);
        // Comparing with the flag checks both directions: a message that should be dropped must be
        // absent, not merely unasserted.
        EXPECT_EQ(log.has("info|DEBUG : hello"), c.written) << c.settings;
    }
    {
        velmora::testing::set_debug_settings(R"({"enableFilter": true})");
        LogCapture log;
        DebugSystem::Log(42, false);  // not text: skips the filters
        DebugSystem::LogWarning("dropped");
        // The whole list is compared, which proves both that the number got past the filter and
        // that the warning's text did not.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"info|DEBUG : 42"});
    }
    {
        velmora::testing::set_debug_settings(R"({"enableConsole": false})");
        LogCapture log;
        // Errors are written even with the console switched off, and they carry no "DEBUG : "
        // prefix.
        DebugSystem::LogError("broken");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error|broken"});
    }
    {
        velmora::testing::set_debug_settings(R"({})");
        LogCapture log;
        DebugSystem::LogWarning("careful");
        EXPECT_EQ(log.lines(), std::vector<std::string>{"warning|DEBUG : careful"});
    }
    {
        // With no instance set and an empty home to look in, the settings lookup fails. Logging
        // still works: it warns first, then writes the message without the prefix.
        DebugSettings::SetInstance(nullptr);  // no asset anywhere
        LogCapture log;
        DebugSystem::Log("plain", false);
        auto lines = log.lines();
        // Fatal on a mismatch, because the checks below index both entries.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("warning|")) << lines[0];
        EXPECT_EQ(lines[1], "info|plain");
        EXPECT_FALSE(DebugSystem::EnableVelmoraMessages());
    }
}

namespace {
// Runs the generator on a folder; returns its exit code and what it wrote to stderr.
std::pair<int, std::string> run_enumgen(const std::filesystem::path& dir) {
    const auto err = dir / "stderr.txt";
    // Single quotes keep each path one shell argument even if it contains blanks. The error stream
    // goes to a file because std::system returns only a status.
    const std::string cmd = std::string("'") + VELMORA_ENUMGEN + "' '" + dir.string() + "' '" + (dir / "out.hpp").string() +
                            "' 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    std::ifstream in(err);
    // The extra parentheses around the first iterator stop the compiler from reading this line as
    // a function declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // std::system returns a wait status, not the exit code itself, so the code has to be extracted
    // from it.
    return {WEXITSTATUS(rc), text};
}
}  // namespace

TEST(EnumGenerator, RefusesBadSettingsNamingFileAndEntry) {
    struct Case {
        const char* file;
        const char* json;
        const char* message;  // refused with this text; empty: accepted
        // Defaulted so that refused rows can leave it out. An entry spanning several lines also
        // pins the order and adjacency of the members: "Gold" alone must be followed directly by
        // ProgressLevel and then Xp.
        std::vector<std::string> members = {};  // accepted: these lines are in the header
    } cases[] = {
        {"ResourcesSystemSettings", R"({"elements": [{"name": "Xp"}, {"name": "Gold"}]})", "",
         {"Gold = " + std::to_string(name_hash("Gold")), "ProgressLevel = 122894187", "Xp = 1543969286"}},
        // The framework's own names come back when a list lacks them, after the listed ones.
        {"ResourcesSystemSettings", R"({"elements": [{"name": "Gold"}]})", "",
         {"Gold = " + std::to_string(name_hash("Gold")) + ",\n    ProgressLevel = 122894187,\n    Xp = 1543969286,"}},
        {"GlobalEventsSettings", R"({"events": [{"name": "XPChanged"}, {"name": "Bell"}]})", "",
         {"XPChanged = -1191989462,\n    Bell = " + std::to_string(name_hash("Bell")) + ",\n    ProgressLevelChanged = 950434225,"}},
        {"SoundSettings", R"({"sounds": []})", "", {"enum class GlobalEventType : std::int32_t {\n    None = 0,\n    ProgressLevelChanged = 950434225,\n    XPChanged = -1191989462,\n};"}},
        {"ResourcesSystemSettings", R"({"elements": [{"name": "Xp"}, {"name": "9Lives"}]})",
         "ResourcesSystemSettings.json: elements[1] name \"9Lives\""},
        {"GlobalEventsSettings", R"({"events": [{"name": "Bell"}, {"name": "Bell"}]})",
         "GlobalEventsSettings.json: events[1] name \"Bell\" is already used by events[0]"},
        {"SoundSettings", R"({"sounds": [], "music": [{"name": "Thème"}]})", "SoundSettings.json: music[0]"},
        {"ProgressSettings", R"({"featureSettings": [{"Description": "x"}]})", "featureSettings[0] has no text \"Name\""},
        {"RewardsSystemSettings", R"({"rewards": [)", "RewardsSystemSettings.json: not valid JSON"},
        // Names that pass the letters rule but would not compile, or that a macro would rewrite.
        {"ResourcesSystemSettings", R"({"elements": [{"name": "Gold"}, {"name": "None"}]})",
         "ResourcesSystemSettings.json: elements[1] name \"None\" is the enumeration's own None = 0"},
        {"GlobalEventsSettings", R"({"events": [{"name": "and"}]})", "events[0] name \"and\" is a C++ keyword"},
        {"SoundSettings", R"({"sounds": [{"name": "class"}]})", "SoundSettings.json: sounds[0] name \"class\" is a C++ keyword"},
        {"SoundSettings", R"({"music": [{"name": "NULL"}]})", "music[0] name \"NULL\" is a macro of the standard headers"},
        {"RewardsSystemSettings", R"({"rewards": [{"name": "EOF"}]})", "rewards[0] name \"EOF\" is a macro of the standard headers"},
        {"ProgressSettings", R"({"featureSettings": [{"Name": "errno"}]})", "featureSettings[0] name \"errno\" is a macro"},
        {"ProgressSettings", R"({"featureSettings": [{"Name": "PRId64"}]})", "featureSettings[0] name \"PRId64\" is a macro"},
        {"ResourcesSystemSettings", R"({"elements": [{"name": "linux"}]})", "elements[0] name \"linux\" is a macro"},
        {"ResourcesSystemSettings", R"({"elements": [{"name": "_Gold"}]})",
         "elements[0] name \"_Gold\" is not a letter followed by letters and digits (ASCII, no blanks; names with underscores are reserved)"},
    };
    for (auto& c : cases) {
        // A fresh folder for each case keeps one row's settings and out.hpp from affecting the
        // next.
        TempHome home;
        home.write_settings(c.file, c.json);
        auto [rc, err] = run_enumgen(home.dir() / "Settings");
        if (!*c.message) {
            EXPECT_EQ(rc, 0) << err;
            std::ifstream in(home.dir() / "Settings" / "out.hpp");
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (auto& m : c.members) EXPECT_NE(text.find(m), std::string::npos) << c.json << "\n" << m << "\n" << text;
        } else {
            // Any non-zero code counts as a refusal; the text on stderr is what identifies the
            // reason.
            EXPECT_NE(rc, 0) << c.json;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        }
    }
}

// The framework is built without any game's names: it reads them from the generated header's
// registration (here the tests' own settings), by value and by name.
TEST(EnumNames, TheGamesNamesReachTheFramework) {
    EXPECT_EQ(member_name(ResourceType::Coins), "Coins");
    EXPECT_EQ(member_name(defaults::Xp), "Xp");
    EXPECT_EQ(member_name(static_cast<Sound>(7)), "7");  // no member: the value
    // The lookup returns an optional, so an unknown name is an empty result rather than None,
    // which is a real member.
    EXPECT_EQ(member_by_name<GlobalEventType>("Bell"), GlobalEventType::Bell);
    EXPECT_EQ(member_by_name<GlobalEventType>("bell"), std::nullopt);  // exact names
    // Members come back in listed order with None first. The parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(members<Music>(), (std::vector<Music>{Music::None, Music::Theme, Music::Calm}));
    // The framework's constants and the generated members are the same type and value, so
    // framework code can use these names without seeing the generated header.
    EXPECT_EQ(ResourceType::Xp, defaults::Xp);
    EXPECT_EQ(GlobalEventType::XPChanged, defaults::XPChanged);
    EXPECT_EQ(ResourceType::ProgressLevel, defaults::ProgressLevel);
    EXPECT_EQ(GlobalEventType::ProgressLevelChanged, defaults::ProgressLevelChanged);
    // A second list for a kind already registered is refused; the first stays.
    static constexpr EnumMember other[] = {{0, "None"}, {5, "Other"}};
    EXPECT_FALSE(register_members(EnumKind::Music, other));
    // Calm is not in the refused list, so finding it shows the first registration was left whole.
    EXPECT_EQ(member_name(Music::Calm), "Calm");
}
