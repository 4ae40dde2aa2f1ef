#pragma once
// The framework's log front. Ordinary messages and warnings pass the keyword filters of
// DebugSettings and get the "DEBUG : " prefix; errors always pass, unprefixed.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velmora/settings/settings_asset.hpp"

namespace velmora {

struct ConsoleModeElement {
    bool enabled = false;
    std::string key;  // case-sensitive
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(ConsoleModeElement, enabled, key)
};

struct DebugSettings : StaticSettingsAsset<DebugSettings> {
    static constexpr const char* kClassName = "DebugSettings";
    bool enableConsole = true;
    bool enableVelmoraMessages = false;
    bool enableFilter = false;
    std::vector<ConsoleModeElement> keywords;
    bool enableExceptFilter = false;
    std::vector<std::string> consoleExceptWords;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(DebugSettings, enableConsole, enableVelmoraMessages, enableFilter,
                                                keywords, enableExceptFilter, consoleExceptWords)
};

// A message: text (filtered) or any other formattable value (skips the filters).
class LogMessage {
public:
    LogMessage(const char* s) : text_(s ? s : ""), is_text_(true) {}
    LogMessage(std::string_view s) : text_(s), is_text_(true) {}
    LogMessage(const std::string& s) : text_(s), is_text_(true) {}
    template <class T, std::enable_if_t<!std::is_convertible_v<const T&, std::string_view>, int> = 0>
    LogMessage(const T& v) : owned_(fmt::format("{}", v)), text_(owned_), is_text_(false) {}
    LogMessage(const LogMessage&) = delete;
    LogMessage& operator=(const LogMessage&) = delete;

    std::string_view text() const { return text_; }
    bool is_text() const { return is_text_; }

private:
    std::string owned_;
    std::string_view text_;
    bool is_text_;
};

class DebugSystem {
public:
    static DebugSettings* Settings() { return DebugSettings::Instance(); }
    // Off when the debug settings are missing: the framework stays quiet rather than guess.
    static bool EnableVelmoraMessages() {
        const DebugSettings* s = Settings();
        return s && s->enableVelmoraMessages;
    }
    static void Log(const LogMessage& message, bool isWarning = false);
    static void LogWarning(const LogMessage& message) { Log(message, true); }
    static void LogError(const LogMessage& message);

    // True when the filters let the text through (enableConsole is not looked at).
    static bool Passes(const DebugSettings& s, std::string_view text);
};

// A framework service's informational message ("[Tag] - text"), only with Velmora messages on.
inline void VelmoraMessage(std::string_view prefix, std::string_view text) {
    if (!DebugSystem::EnableVelmoraMessages()) return;
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix).append(text);
    DebugSystem::Log(line, false);
}

}  // namespace velmora
