#pragma once
// The preferences store the framework writes (resources, sound switches): the process-wide
// platform::preferences() unless a program that keeps its own store hands it over, so that one
// file is never written by two stores.
namespace kivo::platform {
class Preferences;
}

namespace velmora {

kivo::platform::Preferences& Prefs();
// None: back to platform::preferences().
void UsePreferences(kivo::platform::Preferences* store);

}  // namespace velmora
