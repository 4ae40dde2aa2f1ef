// The scripted server itself: scenario tests of every area lean on what it promises.
#include "tests/support/scripted_server.hpp"

#include <gtest/gtest.h>

#include "engine/async/scheduler.hpp"
#include "engine/async/scope.hpp"

namespace kivo::testing {
namespace {

// Starts as unanswered. A code of -1 with done set means success or a failure that was not a
// ServerError; reply and error tell which.
struct Outcome {
    std::optional<std::string> reply;
    std::string error;
    int code = -1;  // a ServerError's Nakama code
    bool done = false;
};

// Turns each way a call can end into plain fields, so the tests can check failures without
// catching anything. The ServerError handler comes first to keep the code that the general one has
// no access to.
engine::async::Task<void> call(server::ServerApi& api, engine::net::Session session, std::string id, std::string payload,
                       Outcome& out) {
    try {
        out.reply = co_await api.Rpc(std::move(session), std::move(id), std::move(payload));
    } catch (const server::ServerError& e) {
        out.error = e.what();
        out.code = e.code();
    } catch (const std::exception& e) {
        out.error = e.what();
    }
    out.done = true;
}

class ScriptedServerTest : public ::testing::Test {
protected:
    // One game frame. Poll delivers the due replies before the scheduler is pumped, so coroutines
    // they make ready can run in the same frame.
    void frame() {
        server.Poll();
        engine::async::Scheduler::main().pump(1.0 / 60, 1.0 / 60);
    }
    Outcome& rpc(std::string id, std::string payload = {}) {
        // Each Outcome has its own allocation because the running call keeps a reference to it;
        // growth of the vector moves the pointers, not the objects.
        outcomes.push_back(std::make_unique<Outcome>());
        scope.spawn(call(server, session, std::move(id), std::move(payload), *outcomes.back()));
        return *outcomes.back();
    }

    ScriptedServer server;
    // Built from server, so it must be declared after it. Issuing directly records no call, but it
    // does use up the first player number.
    engine::net::Session session = server.issue_session();
    std::vector<std::unique_ptr<Outcome>> outcomes;
    // Declared last and so destroyed first, before the server and outcomes that its tasks refer
    // to.
    engine::async::Scope scope;
};

TEST_F(ScriptedServerTest, AnswersFromTheTableAtALaterFrameAndRecordsCalls) {
    server.on("rpcGetSoftValuta", Reply::text("120").after(3));
    server.on("rpcEatFood", Reply::fn([](const std::string& p) { return "ate " + p; }));
    server.on("rpcBuyFood", Reply::fail(400, 3, "Not enough coins"));
    // Replaces the default reply, which would have been an empty list.
    server.on("rpcGetNft", Reply::network_failure());
    server.on("getcardrpc", Reply::hang());

    auto& soft = rpc("rpcGetSoftValuta");
    auto& eat = rpc("rpcEatFood", "Apple");
    auto& buy = rpc("rpcBuyFood", "Apple");
    auto& nft = rpc("rpcGetNft");
    auto& unknown = rpc("rpcNoSuchThing");
    auto& hung = rpc("getcardrpc");
    // The call is already recorded and parked, but no Poll has run yet.
    EXPECT_FALSE(eat.done) << "a reply never arrives inside the call";

    frame();
    EXPECT_EQ(eat.reply, "ate Apple");
    EXPECT_EQ(buy.code, 3);
    EXPECT_EQ(buy.error, "Not enough coins");
    EXPECT_EQ(nft.code, -1) << "a lost connection is not a server error";
    EXPECT_FALSE(nft.error.empty());
    EXPECT_EQ(unknown.code, 5);
    EXPECT_EQ(unknown.error, "RPC function not found");
    // One of its three polls has passed; the two frames below bring the count from 2 to 0.
    EXPECT_FALSE(soft.done);
    frame();
    frame();
    EXPECT_EQ(soft.reply, "120");
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_FALSE(hung.done);

    // The order is that of the calls, not of the answers: rpcGetSoftValuta comes first here
    // although it was answered after the others that finished.
    EXPECT_EQ(server.rpc_ids(), (std::vector<std::string>{"rpcGetSoftValuta", "rpcEatFood", "rpcBuyFood",
                                                          "rpcGetNft", "rpcNoSuchThing", "getcardrpc"}));
    ASSERT_NE(server.last("rpcEatFood"), nullptr);
    EXPECT_EQ(server.last("rpcEatFood")->payload, "Apple");
    EXPECT_EQ(server.last("rpcEatFood")->token, session.token());
}

TEST_F(ScriptedServerTest, FailsThenRecovers) {
    server.on("rpcGetKivoState", Reply::text("{}"));
    // Queued replies go out as calls are made, so the three calls below take the network failure,
    // the 500 and then the standing "{}", even though all are answered in one frame.
    server.once("rpcGetKivoState", Reply::network_failure());
    server.once("rpcGetKivoState", Reply::fail(500, 13, "internal"));
    auto& first = rpc("rpcGetKivoState");
    auto& second = rpc("rpcGetKivoState");
    auto& third = rpc("rpcGetKivoState");
    frame();
    EXPECT_EQ(first.code, -1);
    EXPECT_EQ(second.code, 13);
    EXPECT_EQ(third.reply, "{}");

    server.offline = true;
    // offline is checked when the call is made, so these two fail even if the flag were reset
    // before the frame.
    auto& down = rpc("rpcGetKivoState");
    auto& down_test = rpc("rpcTest");
    frame();
    EXPECT_FALSE(down.reply.has_value());
    EXPECT_FALSE(down_test.reply.has_value());
    server.offline = false;
    auto& back = rpc("rpcGetKivoState");
    frame();
    EXPECT_EQ(back.reply, "{}");
    // Three calls at first, one while offline and one after it; the rpcTest call has another id
    // and is not counted.
    EXPECT_EQ(server.count("rpcGetKivoState"), 5) << "failed calls are recorded too";
}

TEST_F(ScriptedServerTest, AccountCallsAreScriptableAndRecorded) {
    std::optional<engine::net::Session> signed_in;
    std::string nonce, refresh_error;
    // Only the refresh is scripted; the nonce and sign-in calls use the constructor's defaults.
    server.once("refresh", Reply::fail(401, 16, "Refresh token invalid or expired."));
    // The captures live in the lambda object, not in the coroutine, so flow is a named local that
    // outlasts the frames below. A temporary lambda would leave the running coroutine with
    // dangling references.
    auto flow = [&]() -> engine::async::Task<void> {
        nonce = co_await server.RpcHttpKey("getnonce", "", "multipart/form-data; boundary=x");
        try {
            co_await server.SessionRefresh(session);
        } catch (const server::ServerError& e) {
            refresh_error = e.what();
        }
        server::Vars vars = {{"nonce", nonce}};
        signed_in = co_await server.AuthenticateCustom("0xabc", std::move(vars), true);
    };
    scope.spawn(flow());
    // The three calls run one after another and need a Poll each; the extra frames are slack.
    for (int i = 0; i < 5; ++i) frame();
    ASSERT_TRUE(signed_in.has_value());
    EXPECT_EQ(nonce, server.nonce);
    EXPECT_EQ(refresh_error, "Refresh token invalid or expired.");
    // The default lifetime is 2 * 3600 = 7200 seconds, far longer than the test runs.
    EXPECT_FALSE(signed_in->is_expired(engine::net::unix_now()));

    // Shows that the failed refresh was recorded as well.
    ASSERT_EQ(server.calls.size(), 3u);
    EXPECT_EQ(server.calls[0].kind, CallKind::HttpKey);
    EXPECT_EQ(server.calls[0].content_type, "multipart/form-data; boundary=x");
    EXPECT_EQ(server.calls[1].kind, CallKind::Refresh);
    EXPECT_EQ(server.calls[1].token, session.refresh_token());
    EXPECT_EQ(server.calls[2].kind, CallKind::Authenticate);
    EXPECT_EQ(server.calls[2].account, "0xabc");
    EXPECT_EQ(server.calls[2].vars, (server::Vars{{"nonce", server.nonce}}));
}

}  // namespace
}  // namespace kivo::testing
