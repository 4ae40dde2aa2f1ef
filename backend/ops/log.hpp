#pragma once
// Where kivo-server's log lines go: standard output by default; under systemd (JOURNAL_STREAM
// names our stdout) each line carries its syslog priority as "<N>" and no time stamp, which
// journald reads as the entry's level; with log_file, appended to that file, reopened on
// reopen_log() (SIGHUP) once logrotate has moved it.
#include <string>

namespace kivo::server {

// Installs the server's logger. Throws std::runtime_error when the file cannot be opened.
void setup_logging(const std::string& level, const std::string& file);
// Opens the log file again under its name (a no-op without one); a failure is logged and the
// old file kept.
void reopen_log();
// "trace" ... "off"; throws std::runtime_error on another name.
void set_log_level(const std::string& level);
// One step more (delta < 0) or less (delta > 0) verbose; answers the new level's name.
std::string step_log_level(int delta);
// True when standard output is the systemd journal's stream.
bool logging_to_journal();

}  // namespace kivo::server
