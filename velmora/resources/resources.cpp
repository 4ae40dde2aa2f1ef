/*
 * Routes the typed reads and writes of resources to one preferences store. The file-wide pointer
 * is consulted on each access, so a change of store applies from the next read or write, while
 * values already loaded into resources stay as they are.
 */
#include "velmora/resources/resources.hpp"

#include "engine/platform/preferences.hpp"
#include "velmora/resources/prefs.hpp"

namespace velmora {

namespace {
// Not owned: a store handed over must outlive its use here, or be replaced before it is destroyed.
engine::platform::Preferences* g_store = nullptr;
}  // namespace

engine::platform::Preferences& Prefs() { return g_store ? *g_store : engine::platform::preferences(); }
void UsePreferences(engine::platform::Preferences* store) { g_store = store; }

}  // namespace velmora

namespace velmora::detail {

static engine::platform::Preferences& preferences() { return Prefs(); }

std::int32_t PrefsIo<std::int32_t>::read(const std::string& key, std::int32_t fallback) {
    return preferences().get_int(key, fallback);
}
void PrefsIo<std::int32_t>::write(const std::string& key, std::int32_t v) { preferences().set_int(key, v); }

float PrefsIo<float>::read(const std::string& key, float fallback) { return preferences().get_float(key, fallback); }
void PrefsIo<float>::write(const std::string& key, float v) { preferences().set_float(key, v); }

bool PrefsIo<bool>::read(const std::string& key, bool fallback) {
    // Flags go through the integer accessors, so the fallback is passed as 1 or 0.
    return preferences().get_int(key, fallback ? 1 : 0) != 0;
}
void PrefsIo<bool>::write(const std::string& key, bool v) { preferences().set_int(key, v ? 1 : 0); }

std::string PrefsIo<std::string>::read(const std::string& key, const std::string& fallback) {
    return preferences().get_string(key, fallback);
}
void PrefsIo<std::string>::write(const std::string& key, const std::string& v) { preferences().set_string(key, v); }

}  // namespace velmora::detail
