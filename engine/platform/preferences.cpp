/*
 * Keeps two JSON objects in memory, one for ordinary values and one for secrets, and sends each
 * key to one of them by looking it up in a set of secret names. Opening loads both files and moves
 * marked keys to the secret side; setters change memory and raise a dirty flag, which a successful
 * save() lowers. Unsaved changes are also written by the destructor and before another file is
 * opened. Nothing here locks, so threads sharing a store must take turns.
 */
#include "engine/platform/preferences.hpp"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/platform/files.hpp"
#include "engine/platform/paths.hpp"

namespace engine::platform {
namespace fs = std::filesystem;
using nlohmann::json;

struct Preferences::Impl {
    fs::path file, secret_file;
    json values = json::object();
    json secrets = json::object();
    // Marks are only ever added: they survive open(), delete_key() and delete_all(). std::less<>
    // lets a string_view be looked up without building a string.
    std::set<std::string, std::less<>> secret_keys;
    bool dirty = false;

    json& store_for(std::string_view key) { return secret_keys.count(key) ? secrets : values; }
    const json* find(std::string_view key) const {
        const json& s = secret_keys.count(key) ? secrets : values;
        auto it = s.find(key);
        return it == s.end() ? nullptr : &*it;
    }

    // Ends in a JSON object on each path, so the lookups and setters can rely on that type. `what`
    // is only the log prefix.
    static json load(const fs::path& path, const char* what) {
        std::optional<std::string> text;
        try {
            text = read_file_if_exists(path);
        } catch (const std::exception& e) {
            spdlog::error("{}: {}; starting empty", what, e.what());
            return json::object();
        }
        if (!text) return json::object();
        // The false argument turns parse exceptions off; a syntax error comes back as a discarded
        // value. Valid JSON that is not an object, such as [1], is treated like damage.
        json j = json::parse(*text, nullptr, false);
        if (!j.is_discarded() && j.is_object()) return j;
        // Keep the damaged file for a human rather than overwriting it on the next save.
        fs::path aside = path;
        aside += ".corrupt";
        std::error_code ec;
        fs::rename(path, aside, ec);
        spdlog::error("{}: {} is not a JSON object; moved it to {}{} and started empty", what, path.string(),
                      aside.string(), ec ? " (move failed: " + ec.message() + ")" : "");
        return json::object();
    }
};

Preferences::Preferences(fs::path file, fs::path secret_file) : impl_(std::make_unique<Impl>()) {
    open(std::move(file), std::move(secret_file));
}

void Preferences::open(fs::path file, fs::path secret_file) {
    // Has to come before the paths change, because save() writes to the current ones. During
    // construction the flag is false, so nothing is written to the still empty path.
    if (impl_->dirty) save();
    impl_->dirty = false;
    impl_->file = std::move(file);
    // The default is built from impl_->file because the parameter `file` has already been moved
    // from.
    impl_->secret_file = secret_file.empty() ? impl_->file.parent_path() / "secrets.json" : std::move(secret_file);
    impl_->values = Impl::load(impl_->file, "preferences");
    impl_->secrets = Impl::load(impl_->secret_file, "secrets");
    struct stat st{};
    // 077 selects the group and other bits: 0644 & 077 is 044, so the file is narrowed, while 0600
    // gives 0 and is left alone.
    if (::stat(impl_->secret_file.c_str(), &st) == 0 && (st.st_mode & 077)) {
        ::chmod(impl_->secret_file.c_str(), 0600);
        spdlog::warn("secrets: {} was readable by others; made it owner-only", impl_->secret_file.string());
    }
    // Whatever is in the secret file is secret.
    for (auto& [k, v] : impl_->secrets.items()) impl_->secret_keys.insert(k);
    // Runs over a copy, as mark_secret() inserts into the set itself. Marks kept from an earlier
    // open() are applied too, so a secret key found in the new ordinary file moves over and leaves
    // the store dirty.
    for (const auto& k : std::set<std::string, std::less<>>(impl_->secret_keys)) mark_secret(k);
}

fs::path Preferences::default_file() { return config_dir() / "preferences.json"; }

Preferences& preferences() {
    // The logger must outlive the store, whose destructor may log a failed save.
    static auto logger = spdlog::default_logger();
    static Preferences store(Preferences::default_file());
    return store;
}

Preferences::~Preferences() {
    if (impl_->dirty) save();
}

int Preferences::get_int(std::string_view key, int fallback) const {
    const json* v = impl_->find(key);
    // A number written by set_float() is a JSON float even when whole, so 1.0 gives the fallback
    // here.
    if (!v || !v->is_number_integer()) return fallback;
    auto n = v->get<int64_t>();
    // Reading 64 bits first lets a stored 3000000000 be noticed and answered with the fallback
    // instead of being cut down to a wrong int.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return fallback;
    return int(n);
}

float Preferences::get_float(std::string_view key, float fallback) const {
    const json* v = impl_->find(key);
    return v && v->is_number() ? v->get<float>() : fallback;
}

std::string Preferences::get_string(std::string_view key, std::string_view fallback) const {
    const json* v = impl_->find(key);
    return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

void Preferences::set_int(std::string_view key, int value) {
    json& store = impl_->store_for(key);
    // An existing entry is overwritten in place: frequent counters allocate nothing.
    if (auto it = store.find(key); it != store.end()) *it = value;
    else store[std::string(key)] = value;
    impl_->dirty = true;
}

void Preferences::set_float(std::string_view key, float value) {
    // JSON has no NaN or infinity; the library would write null, which get_float() could not read
    // back.
    if (!std::isfinite(value)) {
        spdlog::error("preferences: refused a non-finite value for '{}'", key);
        return;
    }
    // Stored as a JSON float even when whole, so it reads back as a float and not an int.
    impl_->store_for(key)[std::string(key)] = json(double(value));
    impl_->dirty = true;
}

void Preferences::set_string(std::string_view key, std::string_view value) {
    try {
        (void)json(value).dump();  // the file is UTF-8 JSON; fail here, not at save time
    } catch (const json::exception&) {
        spdlog::error("preferences: refused a value for '{}' that is not UTF-8 text", key);
        return;
    }
    impl_->store_for(key)[std::string(key)] = std::string(value);
    impl_->dirty = true;
}

bool Preferences::has_key(std::string_view key) const { return impl_->find(key) != nullptr; }

void Preferences::delete_key(std::string_view key) {
    // Added with + and not ||, so the second erase runs even when the first one removed something.
    // Deleting an absent key leaves the flag alone.
    if (impl_->values.erase(std::string(key)) + impl_->secrets.erase(std::string(key))) impl_->dirty = true;
}

void Preferences::delete_all() {
    impl_->values = json::object();
    impl_->secrets = json::object();
    impl_->dirty = true;
}

// Once the mark is in, find() looks only among the secrets, so an ordinary value has to move in
// the same call or it would seem to vanish.
void Preferences::mark_secret(std::string_view key) {
    impl_->secret_keys.insert(std::string(key));
    auto it = impl_->values.find(key);
    if (it != impl_->values.end()) {
        // The secret file's copy is the newer one when both exist.
        if (!impl_->secrets.contains(key)) impl_->secrets[std::string(key)] = std::move(*it);
        impl_->values.erase(it);
        impl_->dirty = true;
    }
}

bool Preferences::is_secret(std::string_view key) const { return impl_->secret_keys.count(key) != 0; }

// With no secrets and no secret file, none is created; an existing one is rewritten even when
// empty, so deleted secrets leave the disk. The flag drops only after both writes succeed, so a
// failed save can be tried again.
bool Preferences::save() {
    try {
        // Secrets first: a value moving out of the ordinary file is never in neither.
        if (!impl_->secrets.empty() || fs::exists(impl_->secret_file))
            write_file_atomic(impl_->secret_file, impl_->secrets.dump(1), fs::perms(0600));
        write_file_atomic(impl_->file, impl_->values.dump(1), fs::perms(0644));
    } catch (const std::exception& e) {
        // The message names the file and the reason, never a value.
        spdlog::error("preferences: save failed: {}", e.what());
        return false;
    }
    impl_->dirty = false;
    return true;
}

bool Preferences::dirty() const { return impl_->dirty; }
const fs::path& Preferences::file() const { return impl_->file; }
const fs::path& Preferences::secret_file() const { return impl_->secret_file; }

}  // namespace engine::platform
