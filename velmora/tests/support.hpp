#pragma once
// Test helpers: the log captured as "level|text" lines, a temporary home for preferences and
// save files, settings from a temporary folder, and frames.
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "velmora/generated/enums.hpp"  // the tests' names (velmora/tests/Settings)

namespace velmora::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool has(const std::string& needle) const;  // some line contains it
    std::size_t count(const std::string& needle) const;
    void clear();

private:
    std::shared_ptr<std::ostringstream> out_;
    std::shared_ptr<spdlog::logger> previous_;
};

// A temporary folder used as the preferences file's home, the data folder and the settings root
// (its "Settings" subfolder, filled with the given files); everything is restored afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    const std::filesystem::path& dir() const { return dir_; }
    // Writes Settings/<ClassName>.json and forgets cached settings of that class.
    void write_settings(const std::string& class_name, const std::string& json);
    // Saves the preferences and opens them again (as a restart would).
    void restart_preferences();

private:
    std::filesystem::path dir_;
};

// n frames of dt seconds through the main scheduler.
void frames(int n, double dt = 1.0 / 60);

// Debug settings with the given JSON (messages on by default in tests that want them).
void set_debug_settings(const std::string& json);

}  // namespace velmora::testing
