#pragma once
// The application's persistent data folder (engine::platform::data_dir()), created on first use and
// remembered for the run.
#include <filesystem>
#include <string>

namespace velmora {

class PersistentDataPath {
public:
    static const std::string& Value();
    // Forgets the remembered folder (tests that move the data folder).
    static void Reset() { _initialized = false; }

private:
    static inline std::string _value;
    static inline bool _initialized = false;
};

}  // namespace velmora
