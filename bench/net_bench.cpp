// Per-frame cost of the HTTP pump, a full RPC round trip on loopback, and reply reading.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "engine/async/scope.hpp"
#include "engine/net/nakama_client.hpp"
#include "engine/net/testing/loopback_server.hpp"
#include "engine/net/testing/tokens.hpp"

namespace {

using namespace engine::net;
using namespace std::chrono_literals;
using engine::net::testing::CannedReply;
using engine::net::testing::LoopbackServer;
using engine::net::testing::SeenRequest;

// Times the HTTP client's poll with nothing to do and with requests held open, an RPC carried to a
// loopback server and back through a coroutine, and the parsing of a list reply. Servers, clients
// and waiting requests are set up before the timed loops. The RPC case drives both the client and
// the scheduler by hand, as no frame loop runs here.
void BM_PollIdle(benchmark::State& state) {
  HttpClient http;
  for (auto _ : state) benchmark::DoNotOptimize(http.poll());
}
BENCHMARK(BM_PollIdle);

// Frames spent waiting on slow replies: what the frame loop pays while requests are out.
void BM_PollWhileWaiting(benchmark::State& state) {
  // Each reply is held back for 30 s so that the requests are still out while poll is timed; the
  // in_flight counter shows how many were at the end.
  LoopbackServer server([](const SeenRequest&) { return CannedReply{200, "{}", "application/json", 30s}; });
  HttpClient http;
  for (int i = 0; i < state.range(0); ++i) {
    HttpRequest rq;
    rq.url = server.base_url() + "/slow";
    http.send(std::move(rq), [](HttpOutcome&&) {});
  }
  for (int i = 0; i < 20; ++i) http.wait(5ms);  // let the connections settle
  for (auto _ : state) benchmark::DoNotOptimize(http.poll());
  state.counters["in_flight"] = static_cast<double>(http.in_flight());
}
BENCHMARK(BM_PollWhileWaiting)->Arg(1)->Arg(8)->Arg(32);

void BM_RpcRoundTrip(benchmark::State& state) {
  LoopbackServer server([](const SeenRequest& rq) {
    return CannedReply{200, nlohmann::json{{"payload", rq.body}}.dump()};
  });
  HttpClient http;
  NakamaSettings settings;
  settings.port = server.port();
  NakamaClient client(http, settings);
  auto session = Session::restore(engine::net::testing::make_token(unix_now() + 86400), "");
  engine::async::Scope scope;
  for (auto _ : state) {
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so op is a named variable that
    // lives until done is set, not a temporary.
    auto op = [&]() -> engine::async::Task<void> {
      benchmark::DoNotOptimize(co_await client.rpc(session, "rpcGetKivoState", "{}"));
      done = true;
    };
    scope.spawn(op());
    while (!done) {
      // wait moves the network along and pump lets the scheduler run what became ready; the loop
      // needs both for done to be set.
      http.wait(1ms);
      engine::async::Scheduler::main().pump(0, 0);
    }
  }
}
BENCHMARK(BM_RpcRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ReadFoodList(benchmark::State& state) {
  nlohmann::json foods = nlohmann::json::array();
  for (int i = 0; i < 24; ++i)
    foods.push_back({{"Name", "Food" + std::to_string(i)}, {"Price", 10 + i}, {"Satiety", 5}, {"Count", i}});
  std::string reply = nlohmann::json{{"Foods", foods}}.dump();
  for (auto _ : state) {
    auto r = ReplyValue::parse(reply);
    std::int64_t sum = 0;
    // Reads a number and a text from each of the 24 entries, so the timing covers lookups as well
    // as parsing.
    for (const auto& f : r["Foods"].items()) sum += f["Price"].as_int() + f["Name"].text().size();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_ReadFoodList);

}  // namespace

BENCHMARK_MAIN();
