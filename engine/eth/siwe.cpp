/*
 * Writes and reads the EIP-4361 sign-in text and converts its timestamps to and from Unix seconds.
 * A SiweMessage carries the fields: siwe_from_auth_vars and the eip1193_siwe overloads fill one,
 * build_siwe_message turns it into text, and parse_siwe_message splits text back into fields.
 * Builder and parser share one fixed line order and set of labels, so a change to either must be
 * made in both. The parser checks layout, not meaning: address, version and times stay plain
 * strings for the caller to judge, with rfc3339_seconds for the times.
 */
#include "engine/eth/siwe.hpp"

#include <cstdio>
#include <ctime>

namespace engine::eth {

namespace {
// The leading space belongs to the constant, so what stands before it on the first line is exactly
// the domain.
constexpr std::string_view kPreamble = " wants you to sign in with your Ethereum account:";

// Refuses an empty string, so a passing string can go to num.
bool digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}
// Expects input that digits has accepted and does not check for overflow; the callers here pass at
// most four digits. The chain id is kept as text and never comes through here.
int num(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
// Days from 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so 399 is subtracted first to round negative years down to
    // their 400-year era.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
}  // namespace

std::string build_siwe_message(const SiweMessage& m) {
    std::string s;
    s.reserve(256);
    s.append(m.domain).append(kPreamble).append("\n");
    s.append(m.address).append("\n\n");
    // Without a statement two blank lines stand between the address and the URI; with one, the
    // statement sits between them. The parser relies on this.
    if (!m.statement.empty()) s.append(m.statement).append("\n");
    s.append("\n");
    s.append("URI: ").append(m.uri).append("\n");
    s.append("Version: ").append(m.version).append("\n");
    s.append("Chain ID: ").append(m.chain_id).append("\n");
    s.append("Nonce: ").append(m.nonce).append("\n");
    // No line feed follows here: each optional part below brings its own in front, so none is
    // added at the end of the text.
    s.append("Issued At: ").append(m.issued_at);
    if (!m.expiration_time.empty()) s.append("\nExpiration Time: ").append(m.expiration_time);
    if (!m.not_before.empty()) s.append("\nNot Before: ").append(m.not_before);
    if (!m.request_id.empty()) s.append("\nRequest ID: ").append(m.request_id);
    if (!m.resources.empty()) {
        s.append("\nResources:");
        for (const auto& r : m.resources) s.append("\n- ").append(r);
    }
    return s;
}

// On failure the reason goes to error if it is not null; on success error is left untouched.
std::optional<SiweMessage> parse_siwe_message(std::string_view text, std::string* error) {
    auto fail = [&](std::string why) -> std::optional<SiweMessage> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    std::vector<std::string_view> lines;
    // A text with n line feeds gives n + 1 lines, so a final line feed leaves an empty last line,
    // which the leftover check at the end refuses. The lines are views into text.
    for (std::size_t start = 0;;) {
        const auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (auto l : lines)
        if (l.find('\r') != std::string_view::npos) return fail("lines must end in a line feed alone");
    SiweMessage m;
    std::size_t i = 0;
    // Eight lines make the fixed indices 0 to 3 below valid; later reads test i against the size
    // first.
    if (lines.size() < 8) return fail("too few lines for an EIP-4361 message");
    if (!lines[0].ends_with(kPreamble)) return fail("the first line must end in \"" + std::string(kPreamble) + "\"");
    m.domain = lines[0].substr(0, lines[0].size() - kPreamble.size());
    if (m.domain.empty() || m.domain.find(' ') != std::string::npos) return fail("the domain is empty or has a space");
    m.address = lines[1];
    if (lines[2] != "") return fail("a blank line must follow the address");
    i = 3;
    if (lines[i] != "") {  // a statement, then its blank line
        m.statement = lines[i++];
        if (i >= lines.size() || lines[i] != "") return fail("a blank line must follow the statement");
    }
    // Skips the blank line after the statement or, when there is none, the second of the two blank
    // lines.
    ++i;
    // Moves past a line only when its label matches. A present but empty field fails even if
    // optional, while an absent optional one succeeds and leaves i in place. The calls below
    // therefore fix the order of the lines.
    auto field = [&](std::string_view name, std::string& out, bool required) -> bool {
        const std::string prefix = std::string(name) + ": ";
        if (i < lines.size() && lines[i].starts_with(prefix)) {
            out = lines[i++].substr(prefix.size());
            return !out.empty();
        }
        return !required;
    };
    if (!field("URI", m.uri, true)) return fail("the \"URI\" line is missing or empty");
    if (!field("Version", m.version, true)) return fail("the \"Version\" line is missing");
    if (!field("Chain ID", m.chain_id, true) || !digits(m.chain_id)) return fail("the \"Chain ID\" line is missing or not a number");
    if (!field("Nonce", m.nonce, true)) return fail("the \"Nonce\" line is missing");
    if (!field("Issued At", m.issued_at, true)) return fail("the \"Issued At\" line is missing");
    if (!field("Expiration Time", m.expiration_time, false)) return fail("the \"Expiration Time\" line is empty");
    if (!field("Not Before", m.not_before, false)) return fail("the \"Not Before\" line is empty");
    // Unlike the other fields this one may be empty, so it does not go through field. The label is
    // 11 characters long, and one space after it is dropped.
    if (i < lines.size() && lines[i].starts_with("Request ID:")) {
        const auto v = lines[i++].substr(11);
        m.request_id = v.starts_with(" ") ? v.substr(1) : v;
    }
    if (i < lines.size() && lines[i] == "Resources:") {
        for (++i; i < lines.size() && lines[i].starts_with("- "); ++i) m.resources.emplace_back(lines[i].substr(2));
        if (m.resources.empty()) return fail("\"Resources:\" lists no resource");
    }
    // Catches unknown, repeated and out-of-order lines alike. The quoted text is cut to 40
    // characters to keep the message short.
    if (i != lines.size()) return fail("unexpected line \"" + std::string(lines[i].substr(0, 40)) + "\"");
    return m;
}

std::optional<std::int64_t> rfc3339_seconds(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    const auto y = t.substr(0, 4), mo = t.substr(5, 2), d = t.substr(8, 2), h = t.substr(11, 2), mi = t.substr(14, 2),
               s = t.substr(17, 2);
    for (auto part : {y, mo, d, h, mi, s})
        if (!digits(part)) return std::nullopt;
    const int year = num(y), month = num(mo), day = num(d), hour = num(h), minute = num(mi), second = num(s);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return std::nullopt;
    // The table holds 28 for February; a leap year adds the 29th.
    const int month_days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    // Second 60 is allowed for a leap second, and the sum at the end counts it as 59.
    if (day < 1 || day > month_days || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    std::size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        const auto start = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        // A point needs at least one digit after it. The fraction is checked but not counted, so
        // 12.9 seconds give 12.
        if (i == start) return std::nullopt;
    }
    std::int64_t offset = 0;
    const auto zone = t.substr(i);
    if (zone == "Z" || zone == "z") {
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':' && digits(zone.substr(1, 2)) &&
               digits(zone.substr(4, 2))) {
        const int oh = num(zone.substr(1, 2)), om = num(zone.substr(4, 2));
        if (oh > 23 || om > 59) return std::nullopt;
        // A zone with + is ahead of UTC, so its offset is subtracted below:
        // 1970-01-01T01:00:00+01:00 is 3600 - 3600 = 0.
        offset = (zone[0] == '+' ? 1 : -1) * (oh * 3600 + om * 60);
    } else {
        return std::nullopt;
    }
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + std::min(second, 59) - offset;
}

// Writes UTC in whole seconds, so 0 gives 1970-01-01T00:00:00Z, a form that rfc3339_seconds reads
// back.
std::string rfc3339(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// version and chain_id are not set here and keep what SiweMessage starts them with. account_id
// goes into the address line unchanged, so it must already be in the form wanted there.
SiweMessage siwe_from_auth_vars(std::string_view account_id, std::string_view aud, std::string_view domain,
                                std::string_view statement, std::string_view iat, std::string_view nonce) {
    SiweMessage m;
    m.domain = domain;
    m.address = account_id;
    m.statement = statement;
    m.uri = aud;
    m.nonce = nonce;
    m.issued_at = iat;
    return m;
}

// URI, statement and issue time come from constants, so the text varies only with domain, address
// and nonce, and both sides can rebuild it from those.
SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce) {
    return siwe_from_auth_vars(address, kEip1193Uri, domain, kEip1193Statement, kEip1193IssuedAt, nonce);
}

// Here the caller chooses the URI and the issue time; the time is given in Unix seconds and
// written as UTC text.
SiweMessage eip1193_siwe(std::string_view domain, std::string_view address, std::string_view nonce,
                         std::string_view uri, std::int64_t issued_at) {
    return siwe_from_auth_vars(address, uri, domain, kEip1193Statement, rfc3339(issued_at), nonce);
}

// Takes what follows the last colon: "eip155:1" gives "1", and a string without a colon comes back
// whole.
std::string chain_reference(std::string_view caip2_chain_id) {
    auto colon = caip2_chain_id.rfind(':');
    return std::string(colon == std::string_view::npos ? caip2_chain_id : caip2_chain_id.substr(colon + 1));
}

}  // namespace engine::eth
