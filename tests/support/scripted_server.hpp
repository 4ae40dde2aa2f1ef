#pragma once
// The scripted game server and wallet of every scenario test. The game reaches its server
// only through server::ServerApi; the program plugs in the real Nakama client, tests plug in
// this. Replies arrive at a later frame (Poll), as real ones do.
//
// Script a reply per id (session RPCs and HTTP-key calls alike; "authenticate", "refresh" and
// "logout" are the account calls):
//   server->on("rpcGetKivoState", Reply::text(R"({"Mood":50})"));        // every call
//   server->on("rpcEatFood", Reply::fn([](const std::string& food) { return "42"; }).after(3));
//   server->on("rpcBuyFood", Reply::fail(400, 3, "not enough coins"));   // a Nakama error
//   server->on("rpcGetNft", Reply::network_failure());                   // no connection
//   server->on("getcardrpc", Reply::hang());                             // never answers
// Fail, then recover: queued replies are used once each, in order, before the standing one;
// `offline` fails every call like a lost connection until it is set back.
//   server->once("rpcGetKivoState", Reply::network_failure());  // the next call fails
//   server->offline = true;  ...  server->offline = false;
// Read what the game called, in order:
//   EXPECT_EQ(server->ids(), (std::vector<std::string>{"rpcTest", "rpcGetNft", ...}));
//   server->count("rpcEatFood"); server->last("rpcEatFood")->payload; server->calls.clear();
// Any id not scripted fails with 404 "RPC function not found". The defaults answer the
// sign-in calls (getnonce, authenticate, refresh, logout, rpcTest, rpcGetNft, rpcChangeClothInCloset,
// rpcAddReferal, rpcCheckReferalLink "true").
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/server/server_api.hpp"
#include "client/server/wallet_port.hpp"
#include "engine/async/completion.hpp"
#include "engine/async/scope.hpp"

namespace kivo::testing {

struct Reply {
    std::function<std::string(const std::string& payload)> body;
    int frames = 0;           // answered after this many frames (0: at the next frame)
    bool never = false;       // the call stays in flight for ever
    std::optional<server::ServerError> error;  // an error reply
    std::string network;      // non-empty: fails like a lost connection, with this text

    static Reply text(std::string reply);
    static Reply fn(std::function<std::string(const std::string&)> f);
    static Reply fail(int status, int code, std::string message);
    static Reply network_failure(std::string message = "Couldn't connect to server");
    static Reply hang();
    Reply after(int n) const {
        Reply r = *this;
        r.frames = n;
        return r;
    }
};

enum class CallKind { Authenticate, Refresh, Logout, Rpc, HttpKey };

struct Call {
    CallKind kind;
    std::string id;       // RPC id; "authenticate" / "refresh" for the account calls
    std::string payload;  // RPC payload or HTTP-key body
    server::Vars vars;    // custom authentication variables
    std::string account;  // custom id
    std::string token;    // session token of an RPC, refresh token of a refresh
    std::string content_type;
};

class ScriptedServer final : public server::ServerApi {
public:
    ScriptedServer();

    void on(std::string id, Reply reply);    // the standing reply of id
    void once(std::string id, Reply reply);  // queued: the next call of id gets it
    void on_authenticate(Reply reply);       // body ignored: success issues a new session
    void on_refresh(Reply reply);
    // While true every call fails like a lost connection (recorded all the same).
    bool offline = false;

    // Session tokens issued from now on expire this many seconds after issue.
    std::int64_t session_lifetime = 2 * 3600;
    std::int64_t refresh_lifetime = 30 * 24 * 3600;
    std::string nonce = "n0nce1234abcd";

    // A JWT-shaped token (unsigned) with these claims; the client only reads them.
    static std::string make_token(std::int64_t exp, std::string_view uid = "00000000-0000-4000-8000-000000000001",
                                  std::string_view usn = "player");
    engine::net::Session issue_session();

    std::vector<Call> calls;
    std::vector<std::string> ids() const;  // every call's id, in order
    std::vector<std::string> rpc_ids() const;  // session RPCs only
    int count(std::string_view id) const;
    const Call* last(std::string_view id) const;
    std::size_t in_flight() const { return pending_.size(); }

    // ServerApi
    engine::async::Task<engine::net::Session> AuthenticateCustom(std::string id, server::Vars vars, bool create) override;
    engine::async::Task<engine::net::Session> SessionRefresh(engine::net::Session session) override;
    engine::async::Task<void> SessionLogout(engine::net::Session session) override;  // id "logout"
    engine::async::Task<std::string> Rpc(engine::net::Session session, std::string id, std::string payload) override;
    engine::async::Task<std::string> RpcHttpKey(std::string id, std::string body, std::string content_type) override;
    void Poll() override;
    bool Busy() const override { return false; }

private:
    struct Pending {
        int frames;
        std::function<void()> fire;
    };
    engine::async::Task<std::string> answer(const Reply& r, std::string payload);
    const Reply& standing(const std::string& id) const;
    Reply reply_for(const std::string& id, const Reply& fallback);

    std::map<std::string, Reply, std::less<>> table_;
    std::map<std::string, std::deque<Reply>, std::less<>> once_;
    Reply auth_, refresh_;
    std::vector<std::shared_ptr<Pending>> pending_;
    int issued_ = 0;
};

// --- a scripted wallet for both routes

class ScriptedWallet {
public:
    std::string address = "0x1111111111111111111111111111111111111111";
    std::string signature = "0x5151515151515151515151515151515151515151515151515151515151515151"
                            "51515151515151515151515151515151515151515151515151515151515151511b";
    // Unreachable: no wallet answers at all (requests throw WalletUnreachable, connect reports it).
    enum class Answer { Sign, Error, Never, Unreachable };
    Answer pairing = Answer::Sign;   // what the pairing wallet does with a request
    Answer provider = Answer::Sign;  // what personal_sign does
    bool connected = false;          // the EIP-1193 provider starts connected?
    int frames = 2;                  // frames before the wallet answers

    // What the game asked for.
    std::vector<server::AuthRequestParams> pairing_requests;
    std::vector<std::string> opened_uris;
    std::vector<std::pair<std::string, std::vector<std::string>>> provider_requests;
    int connects = 0;
    int pairing_clients = 0;
    server::PairingOptions last_options;

    // Ports wired to this wallet (it must outlive them).
    server::WalletPorts ports();
};

}  // namespace kivo::testing
