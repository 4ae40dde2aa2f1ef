/*
 * Redirects process-wide state for the length of a test and puts it back in destructors: the
 * default logger, the preferences file, the data folder and the settings root. Log text goes
 * through a sink into a string stream, which the query methods split into lines again on each
 * call. Homes register in a shared list, so when one closes, the last one still open gets the
 * global paths back.
 */
#include "velmora/tests/support.hpp"

#include <fstream>
#include <random>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "engine/async/scheduler.hpp"
#include "engine/platform/paths.hpp"
#include "engine/platform/preferences.hpp"
#include "engine/settings/settings.hpp"
#include "velmora/assets/persistent_data_path.hpp"
#include "velmora/debug/debug_system.hpp"

namespace velmora::testing {

// The sink refers to this stream rather than copying it, so out_ must outlive the use of the
// capture logger. previous_ is read before the default logger is swapped.
LogCapture::LogCapture() : out_(std::make_shared<std::ostringstream>()), previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_);
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_->str());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool LogCapture::has(const std::string& needle) const { return count(needle) > 0; }

// Counts matching lines, not occurrences. A line starts with its level, so a needle such as
// "error|" selects by severity.
std::size_t LogCapture::count(const std::string& needle) const {
    std::size_t n = 0;
    for (auto& l : lines())
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() { out_->str(""); }

namespace {
// Homes made inside others (a test's home and a rig's): the inner one hands the outer one back.
std::vector<TempHome*>& open_homes() {
    static std::vector<TempHome*> homes;
    return homes;
}
}  // namespace

TempHome::TempHome() {
    open_homes().push_back(this);
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("velmora-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_ / "Settings");
    engine::platform::preferences().open(dir_ / "preferences.json");
    engine::platform::set_data_dir(dir_ / "data");
    PersistentDataPath::Reset();
    engine::settings::set_root(dir_ / "Settings");
    DebugSettings::Unload();
}

TempHome::~TempHome() {
    // Has to come before the switch below, or it would wipe the enclosing home's preferences.
    engine::platform::preferences().delete_all();
    // Erasing by pointer, not popping the end, keeps the list right even if homes close out of
    // order.
    std::erase(open_homes(), this);
    if (!open_homes().empty()) {
        // Back to the enclosing home, so nothing written later lands in this folder again.
        const auto& outer = open_homes().back()->dir();
        engine::platform::preferences().open(outer / "preferences.json");
        engine::platform::set_data_dir(outer / "data");
        engine::settings::set_root(outer / "Settings");
    } else {
        engine::platform::preferences().open(dir_ / "closed.json");
        engine::settings::set_root({});
        engine::platform::set_data_dir({});
    }
    PersistentDataPath::Reset();
    DebugSettings::Unload();
    std::error_code ec;
    // The error code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

void TempHome::write_settings(const std::string& class_name, const std::string& json) {
    std::ofstream(dir_ / "Settings" / (class_name + ".json")) << json;
}

void TempHome::restart_preferences() {
    // Saving first puts the current values on disk before the store is pointed elsewhere and back.
    engine::platform::preferences().save();
    engine::platform::preferences().open(dir_ / "other.json");
    engine::platform::preferences().open(dir_ / "preferences.json");
}

void frames(int n, double dt) {
    for (int i = 0; i < n; ++i) engine::async::Scheduler::main().pump(dt, dt);
}

void set_debug_settings(const std::string& json) {
    auto s = std::make_shared<DebugSettings>();
    // Malformed JSON throws here, before the current instance is replaced.
    from_json(nlohmann::json::parse(json), *s);
    DebugSettings::SetInstance(s);
}

}  // namespace velmora::testing
