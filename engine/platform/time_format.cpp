/*
 * Turns durations and clock times into short texts. Both clock functions fill a std::tm, one from
 * the local time zone and one by plain arithmetic, and hand it to format_short. That asks the
 * locale for its time pattern, has short_format cut the seconds out of it, and lets strftime_l
 * fill in the rest.
 */
#include "engine/platform/time_format.hpp"

#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <ctime>
#include <string_view>

namespace engine::platform {

std::string format_countdown(std::chrono::seconds left) {
    long long s = left.count() < 0 ? 0 : left.count();
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", s / 60, s % 60);
    return buf;
}

namespace {

// The locale's time format with the seconds taken out.
std::string short_format(std::string_view f) {
    std::string out;
    // Goes through the pattern one conversion at a time: "%H:%M:%S" loses a colon with its %S and
    // becomes "%H:%M", while %T and %r, which hold seconds inside, are replaced whole.
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%' || i + 1 >= f.size()) {
            out += f[i];
            continue;
        }
        char c = f[i + 1];
        // Skip E/O modifiers so "%OS" is seen as seconds too.
        size_t spec = i + 1;
        if ((c == 'E' || c == 'O') && i + 2 < f.size()) c = f[++spec];
        if (c == 'T') out += "%H:%M";
        else if (c == 'r') out += "%I:%M %p";
        else if (c == 'S') {
            // drop the separator written just before the seconds
            if (!out.empty() && (out.back() == ':' || out.back() == '.')) out.pop_back();
        } else out.append(f.substr(i, spec - i + 1));
        i = spec;
    }
    return out.empty() ? "%H:%M" : out;
}

}  // namespace

namespace {
std::string format_short(const std::tm& tm, const char* locale) {
    locale_t loc = newlocale(LC_TIME_MASK, locale ? locale : "", locale_t(0));
    // newlocale returns null for an unknown name; the C locale then stands in, so a bad name still
    // gives a time.
    if (!loc) loc = newlocale(LC_TIME_MASK, "C", locale_t(0));
    std::string fmt = short_format(nl_langinfo_l(T_FMT, loc));
    char buf[64];
    size_t n = strftime_l(buf, sizeof buf, fmt.c_str(), &tm, loc);
    freelocale(loc);
    // Where a locale has no AM/PM text, a pattern ending in %p leaves a space behind, which is
    // trimmed below.
    std::string r(buf, n);
    while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}
}  // namespace

std::string format_short_time(std::chrono::system_clock::time_point t, const char* locale) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return format_short(tm, locale);
}

std::string format_short_time_of_day(std::chrono::seconds since_midnight, const char* locale) {
    // The remainder keeps its sign in C++, so -60 stays -60 and is moved up to 86340, shown as
    // 23:59.
    auto s = since_midnight.count() % 86400;
    if (s < 0) s += 86400;
    std::tm tm{};
    tm.tm_hour = static_cast<int>(s / 3600);
    tm.tm_min = static_cast<int>(s / 60 % 60);
    tm.tm_sec = static_cast<int>(s % 60);
    return format_short(tm, locale);
}

}  // namespace engine::platform
