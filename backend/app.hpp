#pragma once
// kivo-server assembled: settings → content → store (migrated) → RPC registry → API → HTTP.
#include <cstdint>
#include <memory>

#include "backend/config/settings.hpp"
#include "backend/game/registry.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

namespace console {
class ConsoleApi;
}

// A database URL with any password replaced by "***" (for logs).
std::string redact_db(const std::string& db);

// The program's whole schema: core, then the areas in list order, then the console.
std::vector<Migration> all_migrations(const Registry& registry);
// The same, for the content the settings name (loads and checks it).
std::vector<Migration> program_migrations(const Settings& settings);

class App {
public:
    // Throws std::runtime_error (bad content, unusable database, port in use) with a clear message.
    explicit App(Settings settings);
    ~App();

    std::uint16_t port() const;
    int metrics_port() const;  // -1 when metrics are off
    int console_port() const;  // -1 when the operator console is off
    console::ConsoleApi* console();  // null when it is off
    const Settings& settings() const { return settings_; }
    Store& store() { return *store_; }
    const Registry& registry() const { return registry_; }

    void stop_on_signals();
    void start();
    void stop();
    void wait();

private:
    struct Parts;
    Settings settings_;
    std::shared_ptr<Content> content_;
    std::unique_ptr<Store> store_;
    Registry registry_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace kivo::server
