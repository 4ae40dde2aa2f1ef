#include "backend/app.hpp"

#include <spdlog/spdlog.h>

#include "backend/api/nakama.hpp"
#include "backend/game/areas.hpp"
#include "backend/http/server.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

struct App::Parts {
    std::unique_ptr<NakamaApi> api;
    std::unique_ptr<http::Server> server;
};

App::App(Settings settings) : settings_(std::move(settings)), parts_(std::make_unique<Parts>()) {
    validate(settings_);
    content_ = Content::load(settings_.content);
    register_all_areas(registry_, *content_);
    store_ = open_store(settings_.db);
    auto steps = core_migrations();
    for (const auto& m : registry_.migrations()) steps.push_back(m);
    store_->migrate(steps);

    parts_->api = std::make_unique<NakamaApi>(settings_, *store_, registry_, *content_);
    http::ServerOptions opts;
    opts.host = settings_.host;
    opts.port = static_cast<std::uint16_t>(settings_.port);
    opts.threads = settings_.threads;
    opts.body_limit = settings_.body_limit;
    opts.idle_timeout = std::chrono::seconds(settings_.idle_timeout_sec);
    opts.request_timeout = std::chrono::seconds(settings_.request_timeout_sec);
    opts.shutdown_grace = std::chrono::seconds(settings_.shutdown_grace_sec);
    auto* api = parts_->api.get();
    parts_->server = std::make_unique<http::Server>(opts, [api](const http::Request& r) { return api->handle(r); });
    if (auto names = settings_.default_secrets(); !names.empty()) {
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
        spdlog::warn("settings: shipped default keys in use ({}); set them for any server others can reach", list);
    }
    spdlog::info("server: content={} db={} rpcs={}", settings_.content, settings_.db, registry_.ids().size());
}

App::~App() {
    if (parts_ && parts_->server) {
        parts_->server->stop();
        parts_->server->wait();
    }
    parts_.reset();  // the server (and every request) is gone before the store closes
    store_.reset();
}

std::uint16_t App::port() const { return parts_->server->port(); }
void App::stop_on_signals() { parts_->server->stop_on_signals(); }
void App::start() { parts_->server->start(); }
void App::stop() { parts_->server->stop(); }
void App::wait() { parts_->server->wait(); }

}  // namespace kivo::server
