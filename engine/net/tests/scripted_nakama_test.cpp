/*
 * Runs client calls against a scripted server and checks what the callers receive and what the
 * server records. Each test scripts the answers first, spawns coroutines in a Scope, then pumps
 * the main scheduler by hand, since replies arrive only during a pump. Results are written to
 * locals that the test inspects between pumps.
 */
#include "engine/net/testing/scripted_nakama.hpp"

#include <gtest/gtest.h>

#include "engine/async/scope.hpp"

namespace kivo::net::testing {
namespace {

// On success reply is set and error stays empty; on an exception error holds its text and reply
// stays empty. done is set in both cases.
struct CallRun {
  std::optional<std::string> reply;
  std::string error;
  bool done = false;
};

// id and payload are taken by value so that they live in the coroutine frame across the
// suspension. api, session and out are references, and the caller has to keep them alive until
// done is set.
async::Task<void> call(NakamaApi& api, Session& session, std::string id,
                       std::optional<std::string> payload, CallRun& out) {
  try {
    out.reply = co_await api.rpc(session, std::move(id), std::move(payload));
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  out.done = true;
}

TEST(ScriptedNakama, AnswersFromTheTableAtALaterPumpAndRecordsCalls) {
  auto& scheduler = async::Scheduler::main();
  ScriptedNakama server;
  server.reply("rpcGetSoftValuta", "120")
      .reply("rpcEatFood", [](const std::optional<std::string>& p) { return "ate " + p.value_or("?"); })
      .fail("rpcBuyFood", 400, 3, "Not enough coins")
      .delay("rpcGetSoftValuta", 1.0);
  auto session = scripted_session(unix_now() + 3600, unix_now() + 86400);

  async::Scope scope;
  CallRun soft, eat, buy, unknown;
  scope.spawn(call(server, session, "rpcGetSoftValuta", std::nullopt, soft));
  scope.spawn(call(server, session, "rpcEatFood", "Apple", eat));
  scope.spawn(call(server, session, "rpcBuyFood", "Apple", buy));
  scope.spawn(call(server, session, "rpcNoSuchThing", std::nullopt, unknown));
  EXPECT_FALSE(eat.done) << "a reply never arrives inside the call";

  scheduler.pump(0.016, 0.016);
  EXPECT_EQ(eat.reply, "ate Apple");
  EXPECT_NE(buy.error.find("Not enough coins"), std::string::npos);
  EXPECT_NE(unknown.error.find("RPC function not found"), std::string::npos);
  EXPECT_FALSE(soft.done);
  // The scripted delay is 1.0, and 70 pumps of 0.016 add up to 1.12, enough to pass it. The bound
  // keeps a lost reply from looping forever.
  for (int i = 0; i < 70 && !soft.done; ++i) scheduler.pump(0.016, 0.016);
  EXPECT_EQ(soft.reply, "120");

  // The failed call and the one to an unknown function are recorded too, hence four.
  EXPECT_EQ(server.calls().size(), 4u);
  EXPECT_EQ(server.count("rpcEatFood"), 1u);
  auto eaten = server.calls_to("rpcEatFood");
  ASSERT_EQ(eaten.size(), 1u);
  EXPECT_EQ(eaten[0].payload, "Apple");
  EXPECT_EQ(eaten[0].credential, session.token());
  EXPECT_FALSE(server.calls_to("rpcGetSoftValuta")[0].payload.has_value());
}

TEST(ScriptedNakama, SignInCallsAreScriptableAndRecorded) {
  auto& scheduler = async::Scheduler::main();
  ScriptedNakama server;
  server.reply("getnonce", "nonce-1");
  // The return type is spelled out because the body only throws, and it would otherwise be deduced
  // as void.
  server.on_refresh = [](const Session&) -> Session {
    throw NakamaError(401, 16, "Refresh token invalid or expired.", "session refresh");
  };
  std::optional<Session> signed_in;
  std::string nonce, refresh_error;
  // The captures live in the closure object, not in the coroutine frame, so flow must outlive the
  // running task. It is declared before scope and is therefore destroyed after it.
  auto flow = [&]() -> async::Task<void> {
    nonce = co_await server.rpc_http_key("devkey", "getnonce", RequestBody::empty_form());
    try {
      co_await server.session_refresh(scripted_session(1, 2));
    } catch (const NakamaError& e) {
      refresh_error = e.message();
    }
    Vars vars = {{"nonce", nonce}};
    signed_in = co_await server.authenticate_custom("0xabc", true, "", std::move(vars));
  };
  async::Scope scope;
  scope.spawn(flow());
  // The three calls are awaited one after another and their answers come at pumps, so several
  // frames are allowed.
  for (int i = 0; i < 5; ++i) scheduler.pump(0.016, 0.016);
  ASSERT_TRUE(signed_in.has_value());
  EXPECT_EQ(nonce, "nonce-1");
  EXPECT_EQ(refresh_error, "Refresh token invalid or expired.");
  EXPECT_TRUE(signed_in->created());
  EXPECT_FALSE(signed_in->is_expired(unix_now()));

  const auto& calls = server.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, RecordedCall::Kind::HttpKey);
  EXPECT_EQ(calls[0].credential, "devkey");
  EXPECT_EQ(calls[1].kind, RecordedCall::Kind::Refresh);
  EXPECT_EQ(calls[2].kind, RecordedCall::Kind::Authenticate);
  EXPECT_EQ(calls[2].id, "0xabc");
  // The nonce fetched by the first call has to reach the third one through vars.
  EXPECT_EQ(calls[2].vars, (Vars{{"nonce", "nonce-1"}}));
}

}  // namespace
}  // namespace kivo::net::testing
