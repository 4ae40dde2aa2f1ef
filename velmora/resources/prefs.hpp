#pragma once
// The preferences store the framework writes (resources, sound switches): the process-wide
// engine::platform::preferences() unless a program that keeps its own store hands it over, so that one
// file is never written by two stores.
namespace engine::platform {
class Preferences;
}

namespace velmora {

engine::platform::Preferences& Prefs();
// None: back to engine::platform::preferences().
void UsePreferences(engine::platform::Preferences* store);

}  // namespace velmora
