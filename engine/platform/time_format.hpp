#pragma once
// Short time texts for countdowns and clocks.
#include <chrono>
#include <string>

namespace engine::platform {

// "mm:ss" ("05:07"); from an hour up "h:mm:ss". Negative durations show "00:00".
std::string format_countdown(std::chrono::seconds left);

// The wall-clock time in the user's locale (LC_TIME from the environment), without seconds:
// "14:05" or "2:05 PM". `locale` overrides the environment ("C", "en_US.UTF-8"...).
std::string format_short_time(std::chrono::system_clock::time_point t, const char* locale = "");
// The same for a time of day given as seconds after midnight (wrapped into one day).
std::string format_short_time_of_day(std::chrono::seconds since_midnight, const char* locale = "");

}  // namespace engine::platform
