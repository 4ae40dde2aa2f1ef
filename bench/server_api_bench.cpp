// In-process cost of one request through the Nakama API layer (no sockets): the RPC path with a
// session against the health check, plus its pieces (token check, an empty read transaction).
#include <benchmark/benchmark.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "backend/api/nakama.hpp"
#include "backend/auth/jwt.hpp"
#include "backend/game/areas.hpp"
#include "backend/store/accounts.hpp"

using namespace kivo::server;

namespace {
// One complete in-process backend on a temporary database, with a signed-in account. The API is
// built on the settings, store, registry and content, so they must all outlive it.
struct World {
    Settings settings;
    std::shared_ptr<Content> content = Content::load(KIVO_SOURCE_DIR "/assets/server");
    Registry registry;
    std::unique_ptr<Store> store;
    std::unique_ptr<NakamaApi> api;
    std::string token;
    std::filesystem::path dir;
    // Teardown goes from user to used: the API first, then the store it refers to, and the
    // directory last, once the store no longer has the database in it open.
    ~World() {
        api.reset();
        store.reset();
        std::filesystem::remove_all(dir);
    }
    World() {
        dir = std::filesystem::temp_directory_path() / ("kivo-api-bench-" + std::to_string(::getpid()));
        // Clears leftovers of an earlier process that had the same pid, so the migrations start
        // from an empty database.
        std::filesystem::remove_all(dir);
        settings.db = (dir / "kivo.sqlite").string();
        register_all_areas(registry, *content);
        store = open_store(settings.db);
        // The core steps come first and the areas' own after them. The areas must be registered by
        // then, because their migrations are read from the registry, and the account below needs
        // the migrated tables.
        auto steps = core_migrations();
        for (auto& m : registry.migrations()) steps.push_back(m);
        store->migrate(steps);
        auto account = store->with(Access::Write, [](Transaction& tx) { return create_account(tx, "0xabc", "", 1); });
        token = sign_token({"5e0fcc3a-2f7a-4f0b-9c1e-0d2b8a7a1c11", account.id, account.username,
                            {{"aud", "example_uri"}, {"domain", "kivo.local"}, {"statement", "Some statement"},
                             {"iat", "123456789"}, {"nonce", "AbCdEfGhIjKlMnOpQrStUvWx"},
                             {"signature", "0x" + std::string(130, 'a')}},
                            4102444800, 1},
                           settings.session_key);
        api = std::make_unique<NakamaApi>(settings, *store, registry, *content);
    }
};
// Built on the first call and shared by every benchmark here. Each calls it before its timed loop,
// so the setup cost stays out of the results.
World& world() {
    static World w;
    return w;
}

http::Request request(std::string method, std::string target, std::string authorization = {}, std::string body = {}) {
    http::Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    r.authorization = std::move(authorization);
    // Only a request with a body gets a content type, so the health check goes out with neither.
    if (!body.empty()) r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}
}  // namespace

static void BM_RpcTestWithSession(benchmark::State& state) {
    auto& w = world();
    // The body is a JSON string whose content is {}, not a JSON object.
    auto req = request("POST", "/v2/rpc/rpcTest", "Bearer " + w.token, "\"{}\"");
    for (auto _ : state) benchmark::DoNotOptimize(w.api->handle(req));
}
BENCHMARK(BM_RpcTestWithSession);

static void BM_RpcGetNftWithSession(benchmark::State& state) {
    auto& w = world();
    auto req = request("POST", "/v2/rpc/rpcGetNft", "Bearer " + w.token, "\"{}\"");
    for (auto _ : state) benchmark::DoNotOptimize(w.api->handle(req));
}
BENCHMARK(BM_RpcGetNftWithSession);

static void BM_Healthcheck(benchmark::State& state) {
    auto& w = world();
    auto req = request("GET", "/healthcheck");
    for (auto _ : state) benchmark::DoNotOptimize(w.api->handle(req));
}
BENCHMARK(BM_Healthcheck);

static void BM_VerifySessionToken(benchmark::State& state) {
    auto& w = world();
    // Must use the key the token was signed with in World, otherwise this would time the rejection
    // path.
    for (auto _ : state) benchmark::DoNotOptimize(verify_token(w.token, w.settings.session_key, 1000));
}
BENCHMARK(BM_VerifySessionToken);

static void BM_EmptyReadTransaction(benchmark::State& state) {
    auto& w = world();
    // The callback does nothing, so what remains is the cost of opening and closing the
    // transaction.
    for (auto _ : state) w.store->transact(Access::Read, [](Transaction&) {});
}
BENCHMARK(BM_EmptyReadTransaction);

BENCHMARK_MAIN();
