// Sign-in RPCs that need no game state: the nonce for the wallet proof, and the session check.
#include <atomic>

#include "backend/auth/nonce.hpp"
#include "backend/game/areas.hpp"

namespace kivo::server {

void register_account_area(Registry& r, const Content&) {
    // The raw nonce text is the reply; the body (an empty form) is ignored.
    r.add_rpc(
        "getnonce",
        [](RpcContext& ctx, std::string_view) {
            static std::atomic<std::int64_t> last_purge{0};
            const auto now = ctx.now_unix();
            if (auto last = last_purge.load(); now - last >= 60 && last_purge.compare_exchange_strong(last, now))
                purge_nonces(ctx.tx, now);
            return issue_nonce(ctx.tx, now, ctx.settings.nonce_ttl_sec);
        },
        {Auth::HttpKey, Access::Write});

    // The client only needs this to succeed with its new session.
    r.add_rpc("rpcTest", [](RpcContext&, std::string_view) { return std::string("{}"); }, {Auth::Session, Access::Read});
}

}  // namespace kivo::server
