// Sign-in RPCs that need no game state: the nonce for the wallet proof, and the session check.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "backend/auth/nonce.hpp"
#include "backend/game/areas.hpp"
#include "backend/http/server.hpp"

namespace kivo::server {

namespace {

// getnonce needs only the public HTTP key, so anyone can call it: a token bucket per client
// address (a burst of `rate`, refilled at `rate` a minute), a cap on the nonces one address holds
// and a cap on stored nonces.
class NonceLimits {
public:
    // False when this address has used up its calls for now; `wait_sec` says for how long.
    bool admit(std::string_view peer, int rate, std::int64_t& wait_sec) {
        if (rate <= 0) return true;
        const double now = seconds_now();
        std::lock_guard lock(m_);
        if (buckets_.size() > kMaxAddresses) forget_full(now, rate);
        auto [it, fresh] = buckets_.try_emplace(std::string(peer), Bucket{static_cast<double>(rate), now});
        Bucket& b = it->second;
        b.tokens = std::min<double>(rate, b.tokens + (now - b.at) * rate / 60.0);
        b.at = now;
        if (b.tokens < 1.0) {
            wait_sec = static_cast<std::int64_t>((1.0 - b.tokens) * 60.0 / rate) + 1;
            return false;
        }
        b.tokens -= 1.0;
        return true;
    }

    // Stored nonces, counted from the store now and then (other servers may share it) and kept
    // up to date by the calls in between.
    std::atomic<std::int64_t> stored{-1};
    std::atomic<std::int64_t> counted_at{0};
    http::RepeatedLog refused_log, full_log;

private:
    struct Bucket {
        double tokens, at;
    };
    static constexpr std::size_t kMaxAddresses = 65536;
    static double seconds_now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Addresses whose bucket has refilled are as good as new: dropping them changes nothing.
    void forget_full(double now, int rate) {
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = it->second.tokens + (now - it->second.at) * rate / 60.0 >= rate ? buckets_.erase(it) : std::next(it);
        if (buckets_.size() > kMaxAddresses) buckets_.clear();  // a flood from everywhere: start over
    }
    std::mutex m_;
    std::unordered_map<std::string, Bucket> buckets_;
};

std::string nonce(RpcContext& ctx, NonceLimits& limits) {
    // Limits count an IPv6 client by its /64: one subscriber holds all of it.
    const std::string who = http::address_group(ctx.peer);
    std::int64_t wait = 0;
    if (!limits.admit(who, ctx.settings.nonce_rate_per_min, wait)) {
        limits.refused_log.hit([&](std::size_t n) {
            spdlog::warn("getnonce: refused calls over the per-address limit (last from {}; {} since the last report)",
                         who, n);
        });
        throw RpcError{8, "Too many sign-in nonces asked from this address; try again in " + std::to_string(wait) + " s"};
    }
    const auto now = ctx.now_unix();
    const std::int64_t max = ctx.settings.max_nonces;
    const std::int64_t purged = purge_nonces(ctx.tx, now);
    std::int64_t stored = limits.stored.load();
    if (stored < 0 || stored - purged >= max || now - limits.counted_at.load() >= 10) {
        stored = count_nonces(ctx.tx);  // exact at the edge
        limits.counted_at = now;
    } else {
        stored = std::max<std::int64_t>(0, stored - purged);
    }
    // An address past its share makes room from its own oldest: a flood churns its own nonces.
    stored -= make_room_for(ctx.tx, who, now, ctx.settings.max_nonces_per_address);
    // Full: expired nonces go without their hour of grace, then spent ones, then the oldest of
    // the address holding the most (in this transaction, so the room made is this call's).
    if (stored >= max) stored -= purge_nonces(ctx.tx, now, 200, 0);
    if (stored >= max) stored -= forget_spent_nonces(ctx.tx);
    std::string evicted;
    for (int i = 0; stored >= max && i < 16; ++i) {
        evicted = evict_from_heaviest(ctx.tx, who, now);
        if (evicted.empty()) break;
        --stored;
    }
    if (!evicted.empty())
        limits.full_log.hit([&](std::size_t n) {
            spdlog::warn("getnonce: {} nonces stored, the cap; the oldest of {} (holding the most) made room "
                         "({} times since the last report)",
                         stored + 1, evicted, n);
        });
    if (stored >= max) {
        limits.stored = stored;
        limits.full_log.hit([&](std::size_t n) {
            spdlog::warn("getnonce: {} nonces stored, the cap; refusing new ones ({} times since the last report)",
                         stored, n);
        });
        throw RpcError{14, "Too many sign-ins are waiting; try again in a minute"};
    }
    std::string issued = issue_nonce(ctx.tx, now, ctx.settings.nonce_ttl_sec, who);
    limits.stored = stored + 1;
    return issued;
}

}  // namespace

void register_account_area(Registry& r, const Content&) {
    // The raw nonce text is the reply; the body (an empty form) is ignored.
    auto limits = std::make_shared<NonceLimits>();
    r.add_rpc(
        "getnonce", [limits](RpcContext& ctx, std::string_view) { return nonce(ctx, *limits); },
        {Auth::HttpKey, Access::Write});

    // The client only needs this to succeed with its new session.
    r.add_rpc("rpcTest", [](RpcContext&, std::string_view) { return std::string("{}"); }, {Auth::Session, Access::Read});
}

}  // namespace kivo::server
