#pragma once
// Key-value preferences (int, float, text) in a JSON file, written atomically.
// Keys marked secret (session tokens) live in a second file readable by the owner only (0600);
// no value is ever logged.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace engine::platform {

class Preferences {
public:
    // `file` holds ordinary values; `secret_file` defaults to "secrets.json" beside it.
    // A missing file is an empty store; an unreadable or corrupt one is moved aside
    // ("<name>.corrupt") with an error logged, so nothing in it is overwritten.
    explicit Preferences(std::filesystem::path file, std::filesystem::path secret_file = {});
    // config_dir()/"preferences.json".
    static std::filesystem::path default_file();

    // Saves unsaved changes, then loads the store at `file` instead (secret marks are kept).
    void open(std::filesystem::path file, std::filesystem::path secret_file = {});
    ~Preferences();  // saves unsaved changes
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    // Reads give `fallback` when the key is absent or holds another type
    // (an int reads as a float, not the other way round).
    int get_int(std::string_view key, int fallback = 0) const;
    float get_float(std::string_view key, float fallback = 0.f) const;
    std::string get_string(std::string_view key, std::string_view fallback = {}) const;
    void set_int(std::string_view key, int value);
    void set_float(std::string_view key, float value);  // non-finite values are refused (logged)
    void set_string(std::string_view key, std::string_view value);
    bool has_key(std::string_view key) const;
    void delete_key(std::string_view key);
    void delete_all();

    // Stores this key (now and later) in the owner-only file; a value already in the ordinary
    // file moves over on the next save.
    void mark_secret(std::string_view key);
    bool is_secret(std::string_view key) const;

    // Writes both files atomically; false (logged, values never shown) when storage fails.
    bool save();
    bool dirty() const;

    const std::filesystem::path& file() const;
    const std::filesystem::path& secret_file() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide store, opened at Preferences::default_file() on first use. Everything in the
// process shares it: two stores on one file would overwrite each other's keys.
Preferences& preferences();

}  // namespace engine::platform
