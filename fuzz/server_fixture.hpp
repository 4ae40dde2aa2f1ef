#pragma once
// kivo-server without its HTTP front, for the fuzz targets: the shipped content, every area, a
// SQLite store in a temporary folder and one player. Built once per fuzzing process.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "backend/auth/crypto.hpp"
#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/store/accounts.hpp"
#include "backend/store/store.hpp"

namespace kivo::fuzz {

struct ServerFixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kivo-fuzz-" + std::to_string(::getpid()));
    server::Settings settings;
    std::shared_ptr<server::Content> content;
    server::Registry registry;
    std::unique_ptr<server::Store> store;
    std::string user_id, username;
    std::map<std::string, std::string> vars, query;

    ServerFixture() {
        spdlog::set_level(spdlog::level::off);
        std::filesystem::create_directories(dir);
        settings.db = (dir / "kivo.sqlite").string();
        settings.content = KIVO_SOURCE_DIR "/assets/server";
        content = server::Content::load(settings.content);
        server::register_all_areas(registry, *content);
        store = server::open_store(settings.db);
        auto steps = server::core_migrations();
        for (const auto& m : registry.migrations()) steps.push_back(m);
        store->migrate(steps);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        store->transact(server::Access::Write, [&](server::Transaction& tx) {
            auto a = server::create_account(tx, "0x" + std::string(40, 'a'), "fuzzer", now);
            user_id = a.id;
            username = a.username;
        });
    }
    ~ServerFixture() {
        store.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static ServerFixture& get() {
        static ServerFixture f;
        return f;
    }

    // One RPC on the player's behalf, its writes undone so that every input meets the same state.
    // A player's error (RpcError) is the expected answer to bad input; any other exception would
    // be a 500 to the player and is left to stop the fuzzer.
    void call(const server::Rpc& rpc, std::string_view payload) {
        struct Undo {};
        try {
            store->transact(server::Access::Write, [&](server::Transaction& tx) {
                server::RpcContext ctx{user_id, username, tx, *content, settings, std::chrono::system_clock::now(),
                                       vars, query, "127.0.0.1"};
                try {
                    (void)rpc.fn(ctx, payload);
                } catch (const server::RpcError&) {
                }
                throw Undo{};
            });
        } catch (const Undo&) {
        }
    }
};

// The first byte picks one of `ids` (lower-case); the rest is its payload (valid UTF-8, as the API
// hands it over).
inline int fuzz_rpcs(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& ids) {
    if (size == 0 || ids.empty()) return 0;
    auto& f = ServerFixture::get();
    const server::Rpc* rpc = f.registry.find(server::lower_ascii(ids[data[0] % ids.size()]));
    if (!rpc) return 0;
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!server::is_valid_utf8(payload)) return 0;
    f.call(*rpc, payload);
    return 0;
}

}  // namespace kivo::fuzz
