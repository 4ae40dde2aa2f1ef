/*
 * Decides which messages reach spdlog. Log fetches the settings on each call, drops text when the
 * console is off or Passes rejects it, and prefixes the rest; LogError goes around all of that.
 */
#include "velmora/debug/debug_system.hpp"

#include <spdlog/spdlog.h>

namespace velmora {

bool DebugSystem::Passes(const DebugSettings& s, std::string_view text) {
    bool pass = true;
    if (s.enableFilter) {
        pass = false;
        // One enabled keyword found in the text is enough. With no usable keyword the filter
        // blocks all text. Empty keys are skipped because find would match them everywhere.
        for (const auto& k : s.keywords)
            if (k.enabled && !k.key.empty() && text.find(k.key) != std::string_view::npos) {
                pass = true;
                break;
            }
    }
    // An excluded word wins over a matching keyword.
    if (s.enableExceptFilter)
        for (const auto& w : s.consoleExceptWords)
            if (!w.empty() && text.find(w) != std::string_view::npos) return false;
    return pass;
}

void DebugSystem::Log(const LogMessage& message, bool isWarning) {
    const DebugSettings* s = Settings();
    if (!s) {
        spdlog::warn("[DebugSystem] - The settings {} are missing; the plain log is used.",
                     DebugSettings::ResourcePath());
        if (isWarning) spdlog::warn("{}", message.text());
        else spdlog::info("{}", message.text());
        return;
    }
    if (!s->enableConsole) return;
    if (message.is_text() && !Passes(*s, message.text())) return;
    if (isWarning) spdlog::warn("DEBUG : {}", message.text());
    else spdlog::info("DEBUG : {}", message.text());
}

void DebugSystem::LogError(const LogMessage& message) { spdlog::error("{}", message.text()); }

}  // namespace velmora
