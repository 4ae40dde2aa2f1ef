/*
 * Assembles the server process from its settings and tears it down again. The App constructor
 * validates the settings, loads content, fills the registry, then opens and migrates the store,
 * because the API and the listeners built afterwards borrow these by reference or raw pointer.
 * Requests reach the API through the public listener, while metrics and the operator console have
 * optional listeners of their own. Each API request is reported back to one Metrics object, which
 * the metrics listener and the console share. Call start, then wait; destruction relies on a
 * strict order, since borrowed objects must outlive the threads using them.
 */
#include "backend/app.hpp"

#include <spdlog/spdlog.h>

#include "backend/api/nakama.hpp"
#include "backend/console/console.hpp"
#include "backend/console/standing.hpp"
#include "backend/game/areas.hpp"
#include "backend/http/server.hpp"
#include "backend/ops/metrics.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

// A database URL without its password, for logs.
std::string redact_db(const std::string& db) {
    const auto scheme = db.find("://");
    if (scheme == std::string::npos) return db;
    const auto at = db.find('@', scheme + 3);
    if (at == std::string::npos) return db;
    const auto colon = db.find(':', scheme + 3);
    if (colon == std::string::npos || colon > at) return db;
    return db.substr(0, colon + 1) + "***" + db.substr(at);
}

// The areas must already be registered, since their steps are read from the registry.
std::vector<Migration> all_migrations(const Registry& registry) {
    auto steps = core_migrations();
    for (const auto& m : registry.migrations()) steps.push_back(m);
    for (const auto& m : console_migrations()) steps.push_back(m);
    return steps;
}

// Builds a registry for this call alone, because the areas' steps exist only once they are
// registered. The steps are returned by value and outlive it.
std::vector<Migration> program_migrations(const Settings& settings) {
    auto content = Content::load(settings.content);
    Registry registry;
    register_all_areas(registry, *content);
    return all_migrations(registry);
}

// Members are destroyed in reverse order, so each listener goes before the API, console or metrics
// its handler points to. Keep that order when adding one.
struct App::Parts {
    Metrics metrics;
    std::unique_ptr<NakamaApi> api;
    std::unique_ptr<http::Server> server;
    std::unique_ptr<http::Server> metrics_server;  // its own listener, never the public one
    std::unique_ptr<console::ConsoleApi> console;
    std::unique_ptr<http::Server> console_server;  // its own listener too
};

namespace {
// One line per request, without the token or payload: what a log search needs.
void log_request(const RequestRecord& r) {
    // Server errors stay visible at warn level and the rest is debug. The level is tested first,
    // so a filtered line costs no formatting.
    const auto level = r.status >= 500 ? spdlog::level::warn : spdlog::level::debug;
    if (!spdlog::should_log(level)) return;
    spdlog::log(level, "request route={} id={} status={} code={} ms={:.3f}", r.route, r.rpc_id.empty() ? "-" : r.rpc_id,
                r.status, r.code, r.seconds * 1000);
}
}  // namespace

App::App(Settings settings) : settings_(std::move(settings)), parts_(std::make_unique<Parts>()) {
    validate(settings_);
    content_ = Content::load(settings_.content);
    register_all_areas(registry_, *content_);
    StoreOptions store_options;
    store_options.queue_capacity = static_cast<std::size_t>(settings_.store_queue);
    store_options.connections = settings_.db_connections;
    store_ = open_store(settings_.db, store_options);
    store_->migrate(all_migrations(registry_), true);

    // The raw pointer stays valid because Parts lives on the heap and is released only after the
    // listeners have stopped.
    auto* metrics = &parts_->metrics;
    parts_->api = std::make_unique<NakamaApi>(settings_, *store_, registry_, *content_, [metrics](const RequestRecord& r) {
        metrics->observe(r);
        log_request(r);
    });
    http::ServerOptions opts;
    opts.host = settings_.host;
    opts.port = static_cast<std::uint16_t>(settings_.port);
    opts.threads = settings_.threads;
    opts.body_limit = settings_.body_limit;
    opts.idle_timeout = std::chrono::seconds(settings_.idle_timeout_sec);
    opts.request_timeout = std::chrono::seconds(settings_.request_timeout_sec);
    opts.shutdown_grace = std::chrono::seconds(settings_.shutdown_grace_sec);
    opts.max_connections = settings_.max_connections;
    auto* api = parts_->api.get();
    // The handler passes the Reply on and may return before the answer exists, so a slow store
    // call does not hold this thread.
    parts_->server = std::make_unique<http::Server>(
        opts, [api](const http::Request& r, http::Reply reply) { api->handle(r, std::move(reply)); });
    // A negative port turns the listener off; zero still builds it.
    if (settings_.metrics_port >= 0) {
        http::ServerOptions mo;
        mo.host = settings_.metrics_host;
        mo.port = static_cast<std::uint16_t>(settings_.metrics_port);
        mo.threads = 1;
        mo.shutdown_grace = std::chrono::seconds(1);
        auto* store = store_.get();
        parts_->metrics_server = std::make_unique<http::Server>(mo, [metrics, store](const http::Request& r) {
            // The query is cut off before matching, so "/metrics?x=1" counts as "/metrics".
            // Without a '?' find gives npos and substr keeps the whole target.
            const auto path = std::string_view(r.target).substr(0, r.target.find('?'));
            if (path != "/metrics") return http::Response{404, "text/plain", "Not Found\n", {}};
            if (r.method != "GET") return http::Response{405, "text/plain", "Method Not Allowed\n", {}};
            return http::Response{200, "text/plain; version=0.0.4", metrics->render(*store), {}};
        });
    }
    if (settings_.console_port >= 0) {
        auto* game_api = parts_->api.get();
        // The callback lets the console clear what the game API remembers of an account without
        // depending on the API's type.
        parts_->console = std::make_unique<console::ConsoleApi>(
            settings_, *store_, *content_, parts_->metrics,
            [game_api](const std::string& user) { game_api->forget_account(user); });
        http::ServerOptions co;
        co.host = settings_.console_host;
        co.port = static_cast<std::uint16_t>(settings_.console_port);
        co.threads = 2;
        co.shutdown_grace = std::chrono::seconds(1);
        auto* c = parts_->console.get();
        parts_->console_server = std::make_unique<http::Server>(co, [c](const http::Request& r) { return c->handle(r); });
        // The host is compared as text with three loopback spellings. Any other value gets the
        // warning, and startup continues.
        if (co.host != "127.0.0.1" && co.host != "::1" && co.host != "localhost")
            spdlog::warn("console: listening on {} beyond this machine; put it behind TLS", co.host);
    }
    if (auto names = settings_.default_secrets(); !names.empty()) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
        spdlog::warn("settings: shipped default keys in use ({}); set them for any server others can reach", list);
    }
    // raise_open_file_limit is called as an argument, so it runs even when info messages are
    // filtered out. Removing this log line would remove that call too.
    spdlog::info("server: content={} db={} store={} rpcs={} max_connections={} open_file_limit={}", settings_.content,
                 redact_db(settings_.db), store_->kind(), registry_.ids().size(), parts_->server->max_connections(),
                 http::raise_open_file_limit());
}

// The order is spelled out because default destruction would release parts_ before store_. Each
// listener is stopped and then waited for, so no handler is running when the objects it borrows go
// away.
App::~App() {
    if (parts_ && parts_->console_server) {
        parts_->console_server->stop();
        parts_->console_server->wait();
    }
    if (parts_ && parts_->metrics_server) {
        parts_->metrics_server->stop();
        parts_->metrics_server->wait();
    }
    if (parts_ && parts_->server) {
        parts_->server->stop();
        parts_->server->wait();
    }
    // Sign-in work, then the store's queue, finish while the API they answer through still exists.
    if (parts_ && parts_->api) parts_->api->shutdown();
    // Must come after shutdown, which lets sign-in work finish while it can still use the store.
    store_.reset();
    // The API and console still hold references to the store released above, so their destructors
    // must not use it.
    parts_.reset();
}

std::uint16_t App::port() const { return parts_->server->port(); }
// Returned as int so that -1 can mean "off" beside the full port range.
int App::metrics_port() const { return parts_->metrics_server ? parts_->metrics_server->port() : -1; }
console::ConsoleApi* App::console() { return parts_->console.get(); }
int App::console_port() const { return parts_->console_server ? parts_->console_server->port() : -1; }
// Signals are tied to the public listener alone; wait() carries the stop over to the other two.
void App::stop_on_signals() { parts_->server->stop_on_signals(); }
void App::start() {
    parts_->server->start();
    if (parts_->metrics_server) parts_->metrics_server->start();
    if (parts_->console_server) parts_->console_server->start();
}
void App::stop() {
    parts_->server->stop();
    if (parts_->metrics_server) parts_->metrics_server->stop();
    if (parts_->console_server) parts_->console_server->stop();
}
// Blocks on the public listener first, then stops the side listeners, which a signal would have
// left running. After App::stop they are stopped a second time, and the destructor repeats both
// calls, so the server's stop and wait must tolerate repetition.
void App::wait() {
    parts_->server->wait();
    if (parts_->metrics_server) {
        parts_->metrics_server->stop();
        parts_->metrics_server->wait();
    }
    if (parts_->console_server) {
        parts_->console_server->stop();
        parts_->console_server->wait();
    }
}

}  // namespace kivo::server
