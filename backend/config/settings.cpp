/*
 * Merges defaults, a TOML file, environment variables and command-line flags into one checked
 * Settings value. A table links each setting's name to its kind and its Settings member, and all
 * three outside sources store values through it. parse_command_line fixes the order: it collects
 * the flags first, applies the file, the environment and then those flags, and validates only the
 * final result. Bad input from any of them is reported by throwing SettingsError.
 */
#include "backend/config/settings.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include <toml++/toml.h>

#include "backend/http/server.hpp"

namespace kivo::server {
namespace {

// Decides how a value is read and which member pointers of a Field may be used. Int covers three
// storage types, which set_int tells apart.
enum class Kind { Text, Int, List, Bool };

// One row of the settings table. Exactly one member pointer is set and it must suit the kind:
// Text, List and Bool rows are used without a null check, and an Int row with no integer pointer
// would be ignored silently.
struct Field {
    const char* name;
    Kind kind;
    std::string Settings::*text = nullptr;
    // The next three are the possible targets of an Int row; the one that is set also decides the
    // range check in set_int.
    std::int64_t Settings::*i64 = nullptr;
    int Settings::*i32 = nullptr;
    std::size_t Settings::*size = nullptr;
    std::vector<std::string> Settings::*list = nullptr;
    bool Settings::*flag = nullptr;
};

// One table of every setting: the TOML key, the KIVO_<KEY> variable and the flag all come from it.
const std::vector<Field>& fields() {
    // Initialisers are positional, so the number of nullptrs selects the member: port has two
    // after its kind, skipping text and i64 to land on i32. The table is built on the first call
    // and not changed afterwards, so pointers to its rows stay valid.
    static const std::vector<Field> f = {
        {"host", Kind::Text, &Settings::host},
        {"port", Kind::Int, nullptr, nullptr, &Settings::port},
        {"server_key", Kind::Text, &Settings::server_key},
        {"http_key", Kind::Text, &Settings::http_key},
        {"session_key", Kind::Text, &Settings::session_key},
        {"refresh_key", Kind::Text, &Settings::refresh_key},
        {"session_expiry_sec", Kind::Int, nullptr, &Settings::session_expiry_sec},
        {"refresh_expiry_sec", Kind::Int, nullptr, &Settings::refresh_expiry_sec},
        {"nonce_ttl_sec", Kind::Int, nullptr, &Settings::nonce_ttl_sec},
        {"signin_domains", Kind::List, nullptr, nullptr, nullptr, nullptr, &Settings::signin_domains},
        {"signin_chain_id", Kind::Int, nullptr, &Settings::signin_chain_id},
        {"cors_origins", Kind::List, nullptr, nullptr, nullptr, nullptr, &Settings::cors_origins},
        {"db", Kind::Text, &Settings::db},
        {"content", Kind::Text, &Settings::content},
        {"log_level", Kind::Text, &Settings::log_level},
        {"log_file", Kind::Text, &Settings::log_file},
        {"referral_base_url", Kind::Text, &Settings::referral_base_url},
        {"threads", Kind::Int, nullptr, nullptr, &Settings::threads},
        {"body_limit", Kind::Int, nullptr, nullptr, nullptr, &Settings::body_limit},
        {"idle_timeout_sec", Kind::Int, nullptr, nullptr, &Settings::idle_timeout_sec},
        {"request_timeout_sec", Kind::Int, nullptr, nullptr, &Settings::request_timeout_sec},
        {"shutdown_grace_sec", Kind::Int, nullptr, nullptr, &Settings::shutdown_grace_sec},
        {"store_queue", Kind::Int, nullptr, nullptr, &Settings::store_queue},
        {"db_connections", Kind::Int, nullptr, nullptr, &Settings::db_connections},
        {"metrics_host", Kind::Text, &Settings::metrics_host},
        {"metrics_port", Kind::Int, nullptr, nullptr, &Settings::metrics_port},
        {"max_connections", Kind::Int, nullptr, nullptr, nullptr, &Settings::max_connections},
        {"nonce_rate_per_min", Kind::Int, nullptr, nullptr, &Settings::nonce_rate_per_min},
        {"max_nonces", Kind::Int, nullptr, nullptr, &Settings::max_nonces},
        {"max_nonces_per_address", Kind::Int, nullptr, nullptr, &Settings::max_nonces_per_address},
        {"trusted_proxies", Kind::List, nullptr, nullptr, nullptr, nullptr, &Settings::trusted_proxies},
        {"account_check_sec", Kind::Int, nullptr, nullptr, &Settings::account_check_sec},
        {"allow_tuning", Kind::Bool, nullptr, nullptr, nullptr, nullptr, nullptr, &Settings::allow_tuning},
        {"nft_starter_look", Kind::Bool, nullptr, nullptr, nullptr, nullptr, nullptr, &Settings::nft_starter_look},
        {"console_host", Kind::Text, &Settings::console_host},
        {"console_port", Kind::Int, nullptr, nullptr, &Settings::console_port},
        {"console_names", Kind::List, nullptr, nullptr, nullptr, nullptr, &Settings::console_names},
        {"console_failures_per_min", Kind::Int, nullptr, nullptr, &Settings::console_failures_per_min},
        {"console_operators", Kind::List, nullptr, nullptr, nullptr, nullptr, &Settings::console_operators},
        {"console_session_sec", Kind::Int, nullptr, &Settings::console_session_sec},
        {"console_assets", Kind::Text, &Settings::console_assets},
    };
    return f;
}

// Matches the exact, case-sensitive name. Null means there is no such setting, and apply_toml
// turns that into an error.
const Field* find_field(std::string_view name) {
    for (const auto& f : fields())
        if (name == f.name) return &f;
    return nullptr;
}

// Shared by the file and text sources so that both apply the same limits. The where text goes at
// the front of an error to show which source held the value.
void set_int(Settings& s, const Field& f, std::int64_t v, std::string_view where) {
    if (f.i64) {
        s.*f.i64 = v;
    } else if (f.i32) {
        // Checked before narrowing: 3000000000 fits the 64-bit input but not an int, and would
        // otherwise be stored as a different number.
        if (v < INT32_MIN || v > INT32_MAX) throw SettingsError(std::string(where) + ": value out of range");
        s.*f.i32 = static_cast<int>(v);
    } else if (f.size) {
        // A negative number converted to size_t would turn into a huge limit.
        if (v < 0) throw SettingsError(std::string(where) + ": must not be negative");
        s.*f.size = static_cast<std::size_t>(v);
    }
}

// Splits at commas, trims spaces and drops blank items: " a, ,b " gives a and b. Empty text gives
// an empty list.
std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The comparison includes the size so that text ending in a comma still takes a final, empty
    // step. The last item moves start to size + 1, which ends the loop.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        auto item = text.substr(start, comma - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        start = comma + 1;
    }
    return out;
}

// Text form used by environment variables and flags.
void set_from_text(Settings& s, const Field& f, std::string_view value, std::string_view where) {
    // Each case replaces the old value. A list from a variable or flag therefore takes the place
    // of the file's list and is not added to it.
    switch (f.kind) {
    case Kind::Text: s.*f.text = std::string(value); break;
    case Kind::List: s.*f.list = split_list(value); break;
    case Kind::Bool:
        // Just these four spellings are accepted; "True" or "yes" is an error, not false.
        if (value == "true" || value == "1")
            s.*f.flag = true;
        else if (value == "false" || value == "0")
            s.*f.flag = false;
        else
            throw SettingsError(std::string(where) + ": expected true or false, got \"" + std::string(value) + "\"");
        break;
    case Kind::Int: {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
        // from_chars stops at the first character it cannot use, so the end position is compared
        // too: "80x" reads 80 but is refused. A leading space or plus sign fails as well, and a
        // number beyond 64 bits sets the error code.
        if (ec != std::errc() || p != value.data() + value.size() || value.empty())
            throw SettingsError(std::string(where) + ": expected an integer, got \"" + std::string(value) + "\"");
        set_int(s, f, v, where);
        break;
    }
    }
}

}  // namespace

// Compares the current keys with those of a freshly built Settings, so a changed default is
// followed without an edit here. The result holds setting names, not the values themselves.
std::vector<std::string> Settings::default_secrets() const {
    const Settings d;
    std::vector<std::string> out;
    if (server_key == d.server_key) out.push_back("server_key");
    if (http_key == d.http_key) out.push_back("http_key");
    if (session_key == d.session_key) out.push_back("session_key");
    if (refresh_key == d.refresh_key) out.push_back("refresh_key");
    // The development settings' operator account: its password is in the shipped file.
    for (const auto& op : console_operators)
        if (op == "dev:scrypt$15$8$1$WEMranaOE4p6hxNjRopduA==$t21fPhzZCO1ahXUNtWqN7MXbQRja8Y9w4XyKfit/L/U=") out.push_back("console_operators");
    return out;
}

// Only keys present in the text are changed; the others keep what s already held. Keys are stored
// one by one, so an error part-way leaves the earlier ones applied.
void apply_toml(Settings& s, std::string_view toml_text, std::string_view source_name) {
    toml::table table;
    try {
        table = toml::parse(toml_text, source_name);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        // Gives the source and line before the parser's own description, for example
        // "server.toml:3: ...".
        msg << source_name << ":" << e.source().begin.line << ": " << e.description();
        throw SettingsError(msg.str());
    }
    for (auto&& [key, node] : table) {
        const std::string where = std::string(source_name) + ": " + std::string(key.str());
        const Field* f = find_field(key.str());
        // Refusing unknown keys keeps a misspelt name from silently leaving the default in force.
        if (!f) throw SettingsError(where + ": unknown setting");
        switch (f->kind) {
        case Kind::Text:
            // Types are strict here, unlike in variables and flags, which are text: port = "80" is
            // refused while port = 80 is taken. Having passed this test, the value can be
            // dereferenced without a further check.
            if (!node.is_string()) throw SettingsError(where + ": expected a string");
            s.*f->text = *node.value<std::string>();
            break;
        case Kind::Int:
            if (!node.is_integer()) throw SettingsError(where + ": expected an integer");
            set_int(s, *f, *node.value<std::int64_t>(), where);
            break;
        case Kind::Bool:
            if (!node.is_boolean()) throw SettingsError(where + ": expected true or false");
            s.*f->flag = *node.value<bool>();
            break;
        case Kind::List: {
            const auto* arr = node.as_array();
            if (!arr) throw SettingsError(where + ": expected an array of strings");
            // Items are gathered aside and moved in at the end, so a wrong item leaves the
            // previous list as it was.
            std::vector<std::string> items;
            for (auto&& item : *arr) {
                if (!item.is_string()) throw SettingsError(where + ": expected an array of strings");
                items.push_back(*item.value<std::string>());
            }
            s.*f->list = std::move(items);
            break;
        }
        }
    }
}

// Walks the table rather than the environment, so a variable that matches no setting goes
// unnoticed. The lookup function is passed in, which lets a caller supply values without changing
// the process environment.
void apply_env(Settings& s, const std::function<const char*(const char*)>& getenv_fn) {
    for (const auto& f : fields()) {
        std::string var = "KIVO_";
        // Letters are raised and underscores stay: log_level is looked up as KIVO_LOG_LEVEL.
        for (const char* c = f.name; *c; ++c) var += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        // Null means unset and keeps the earlier value. A variable set to empty text does count:
        // it empties a text or list setting and is an error for a number or a bool.
        if (const char* v = getenv_fn(var.c_str())) set_from_text(s, f, v, var);
    }
}

// Throws at the first rule that fails, so one problem is reported at a time. It needs the fully
// merged settings, because several rules compare two of them.
void validate(const Settings& s) {
    auto fail = [](const std::string& m) { throw SettingsError(m); };
    if (s.port < 0 || s.port > 65535) fail("port: must be 0-65535");
    if (s.host.empty()) fail("host: must not be empty");
    for (const auto* k : {&s.server_key, &s.http_key, &s.session_key, &s.refresh_key})
        if (k->empty()) fail("keys must not be empty");
    // The claims do not say which kind of token they belong to, so with one shared key a refresh
    // token would also verify as a session token.
    if (s.session_key == s.refresh_key) fail("session_key and refresh_key must differ");
    if (s.session_expiry_sec <= 0 || s.refresh_expiry_sec <= 0) fail("token expiries must be positive");
    // A nonce counts as expired once now reaches its expiry, so a lifetime of zero would make each
    // one expired at issue.
    if (s.nonce_ttl_sec <= 0) fail("nonce_ttl_sec: must be positive");
    // check_signin_proof accepts only listed domains, so an empty list would refuse every sign-in.
    if (s.signin_domains.empty()) fail("signin_domains: at least one domain is needed");
    if (s.signin_chain_id < 1) fail("signin_chain_id: must be a positive EIP-155 chain id");
    for (const auto& o : s.cors_origins) {
        const bool star = o == "*";
        const bool origin = (o.starts_with("http://") || o.starts_with("https://")) && o.find('/', 8) == std::string::npos &&
                            o.find_first_of(" \t,") == std::string::npos;
        if (!star && !origin)
            fail("cors_origins: \"" + o + "\" is not an origin (scheme://host[:port], port may be *, or \"*\")");
    }
    if (s.db.empty()) fail("db: must not be empty");
    if (s.threads < 0 || s.threads > 1024) fail("threads: must be 0-1024");
    if (s.body_limit < 1024) fail("body_limit: must be at least 1024 bytes");
    // A grace period of 0 is allowed, while the other two timeouts must be above 0.
    if (s.idle_timeout_sec <= 0 || s.request_timeout_sec <= 0 || s.shutdown_grace_sec < 0)
        fail("timeouts must be positive");
    if (s.store_queue < 1 || s.store_queue > 1'000'000) fail("store_queue: must be 1-1000000");
    if (s.db_connections < 1 || s.db_connections > 256) fail("db_connections: must be 1-256");
    if (s.metrics_port < -1 || s.metrics_port > 65535) fail("metrics_port: must be -1 (off) or 0-65535");
    // Equal ports clash only when they are real numbers: 0 for both is let through, and -1 means
    // there is no metrics listener to clash.
    if (s.metrics_port >= 0 && s.metrics_port == s.port && s.port != 0)
        fail("metrics_port: must differ from port (metrics stay off the public listener)");
    if (s.console_port < -1 || s.console_port > 65535) fail("console_port: must be -1 (off) or 0-65535");
    // Skipped for -1 and 0, which name no fixed port.
    if (s.console_port > 0 && (s.console_port == s.port || s.console_port == s.metrics_port))
        fail("console_port: must differ from port and metrics_port (the console has its own listener)");
    // The upper limit is seven days, 7 * 24 * 3600 = 604800 seconds.
    if (s.console_session_sec < 1 || s.console_session_sec > 7 * 24 * 3600)
        fail("console_session_sec: must be 1-604800");
    if (s.nonce_rate_per_min < 0) fail("nonce_rate_per_min: must not be negative (0 = no limit)");
    if (s.max_nonces < 100) fail("max_nonces: must be at least 100");
    // One address's share may equal the whole store but not exceed it, since a larger share could
    // never be reached.
    if (s.max_nonces_per_address < 1 || s.max_nonces_per_address > s.max_nonces)
        fail("max_nonces_per_address: must be 1 to max_nonces");
    // An entry passes only if parse_ip gives it back unchanged, so a different spelling of the
    // same address is refused.
    for (const auto& p : s.trusted_proxies)
        if (http::parse_ip(p) != p)
            fail("trusted_proxies: \"" + p + "\" is not an IP address in its usual form (e.g. 127.0.0.2, ::1)");
    // The empty test comes first because front() needs a character. A colon is allowed only after
    // an opening bracket, so "[::1]" passes and "ops.example.com:80" does not.
    for (const auto& n : s.console_names)
        if (n.empty() || n.find_first_of(" /@?#") != std::string::npos || (n.front() != '[' && n.find(':') != std::string::npos))
            fail("console_names: \"" + n + "\" is not a host name without a port (e.g. ops.example.com, [2001:db8::5])");
    if (s.console_failures_per_min < 1) fail("console_failures_per_min: must be at least 1");
    if (s.account_check_sec < 0) fail("account_check_sec: must not be negative");
    // Names must match exactly in lower case. The list is repeated in the message below, so the
    // two have to change together.
    static const char* levels[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};
    bool ok = false;
    for (auto* l : levels) ok = ok || s.log_level == l;
    if (!ok) fail("log_level: one of trace, debug, info, warn, error, critical, off");
}

// The flags named here have to agree with flag_names in parse_command_line, and the order of
// sources with the order it applies them in.
std::string usage() {
    return "usage: kivo-server [--config FILE] [--host H] [--port N] [--db PATH-or-URL] [--content DIR] [--metrics-port N] "
           "[--log-level L] [--log-file FILE]\n"
           "       kivo-server migrate [--check] [settings flags]   apply the schema's new steps and exit (--check: only report)\n"
           "       kivo-server backup FILE [settings flags]         a consistent copy of the live SQLite database\n"
           "       kivo-server restore FILE [settings flags]        replace the (stopped) SQLite database with a backup\n"
           "       kivo-server hash-password                        an operator account's hash, password on stdin\n"
           "Settings come from the defaults, then the TOML file, then KIVO_* environment variables "
           "(e.g. KIVO_PORT, KIVO_SERVER_KEY), then the flags.\n"
           "Signals: SIGTERM/SIGINT stop; SIGHUP reopens the log file and reads log_level again; SIGUSR1/SIGUSR2 "
           "log one level more/less.\n";
}

// Starts at argv[1] and accepts options only: a bare word such as migrate is refused here as an
// unknown option. Apart from the help case, the returned settings have passed validate.
CommandLine parse_command_line(int argc, const char* const* argv,
                               const std::function<const char*(const char*)>& getenv_fn) {
    CommandLine cl;
    // Keeps the flag as typed for error messages, the setting name for the table lookup and the
    // value still as text.
    struct Flag {
        std::string flag, setting, value;
    };
    // Flags are read first but must win over the file and the environment, so they wait here. They
    // are applied in the order given, and a repeated flag ends with its last value.
    std::vector<Flag> flags;
    std::optional<std::string> config;
    static const std::pair<const char*, const char*> flag_names[] = {
        {"--host", "host"}, {"--port", "port"}, {"--db", "db"}, {"--content", "content"}, {"--log-level", "log_level"},
        {"--metrics-port", "metrics_port"}, {"--log-file", "log_file"}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Returns at once: later arguments are not read and the settings are still the
            // unvalidated defaults.
            cl.help = true;
            return cl;
        }
        std::string value;
        bool has_value = false;
        // Splits at the first '=' only, so "--db=a=b" gives the value "a=b". Arguments that do not
        // start with "--" are left whole.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const char* setting = nullptr;
        for (auto& [flag, name] : flag_names)
            if (arg == flag) setting = name;
        // --config is let through without a setting because it names the file to read and is not
        // itself in the table.
        if (!setting && arg != "--config") throw SettingsError("unknown option \"" + arg + "\"");
        if (!has_value) {
            // Taking the next argument moves i past it, so it is not read again as an option. It
            // is used as it stands, even when it begins with "--".
            if (i + 1 >= argc) throw SettingsError(arg + " needs a value");
            value = argv[++i];
        }
        if (arg == "--config")
            config = value;
        else
            flags.push_back({arg, setting, value});
    }
    if (config) {
        std::ifstream in(*config, std::ios::binary);
        // A file that was asked for but cannot be opened is an error, not a reason to go on with
        // the defaults.
        if (!in) throw SettingsError("cannot read config file \"" + *config + "\"");
        std::stringstream text;
        text << in.rdbuf();
        apply_toml(cl.settings, text.str(), *config);
    }
    // Must come after the file and before the flags, since each source overwrites what the earlier
    // ones set.
    apply_env(cl.settings, getenv_fn);
    // The lookup is dereferenced without a null check, so each setting named in flag_names must
    // also have a row in fields().
    for (auto& f : flags) set_from_text(cl.settings, *find_field(f.setting), f.value, f.flag);
    // Checked once, at the end, so a bad value in the file can still be corrected by a variable or
    // a flag, provided its type and range let it be stored.
    validate(cl.settings);
    return cl;
}

}  // namespace kivo::server
