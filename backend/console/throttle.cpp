/*
 * Computes how long an operator sign-in must wait from two separate limits: a doubling delay per
 * name and address pair, and a budget of failures shared by all pairs. The caller asks wait_sec
 * before it checks a password and reports the result through failed or succeeded; enforcing the
 * wait is up to the caller. One mutex guards the map and the budget, which has no timer and
 * refills from the time elapsed whenever wait_sec or failed runs.
 */
#include "backend/console/throttle.hpp"

#include <algorithm>
#include <cmath>

#include "backend/auth/crypto.hpp"

namespace kivo::server::console {

// The floor of 1 keeps the division by per_min_ in wait_sec finite. budget_ and budget_at_ read
// per_min_ and now_, so those two must stay declared before them.
LoginThrottle::LoginThrottle(int failures_per_min, std::function<Clock::time_point()> now)
    : per_min_(std::max(1, failures_per_min)), now_(std::move(now)), budget_(per_min_), budget_at_(now_()) {}

std::string LoginThrottle::key(std::string_view name, std::string_view address) {
    const auto h = hmac_sha256("console operator name", name);
    return std::string(reinterpret_cast<const char*>(h.data()), 16) + std::string(address.substr(0, 64));
}

std::int64_t LoginThrottle::wait_after(int failures) {
    if (failures < kFreeFailures) return 0;
    // The 3rd failure gives 1 s, the 4th 2 s, the 11th 256 s; from the 12th on, 512 is cut to 300.
    const int doublings = std::min(failures - kFreeFailures, 9);
    return std::min<std::int64_t>(kMaxWaitSec, std::int64_t{1} << doublings);
}

void LoginThrottle::refill(Clock::time_point now) {
    const double minutes = std::chrono::duration<double>(now - budget_at_).count() / 60.0;
    budget_ = std::min(per_min_, budget_ + minutes * per_min_);
    budget_at_ = now;
}

std::int64_t LoginThrottle::wait_sec(std::string_view name, std::string_view address) {
    const auto now = now_();
    std::lock_guard lock(m_);
    std::int64_t wait = 0;
    // Whole seconds are cut off, so 2.5 s left becomes 2 + 1 = 3 and a retry on time is not early.
    if (auto it = failures_.find(key(name, address)); it != failures_.end() && now < it->second.until)
        wait = std::chrono::duration_cast<std::chrono::seconds>(it->second.until - now).count() + 1;
    refill(now);
    if (budget_ < 1.0) wait = std::max<std::int64_t>(wait, static_cast<std::int64_t>(std::ceil((1.0 - budget_) * 60.0 / per_min_)));
    return wait;
}

void LoginThrottle::failed(std::string_view name, std::string_view address) {
    const auto now = now_();
    std::lock_guard lock(m_);
    refill(now);
    budget_ = std::max(0.0, budget_ - 1.0);
    if (failures_.size() >= kMaxTracked) {
        // Pairs whose wait is over and that failed long enough ago to start over anyway go first;
        // then the longest quiet ones.
        std::erase_if(failures_, [&](const auto& kv) { return now >= kv.second.until && now - kv.second.last > std::chrono::hours(1); });
        while (failures_.size() >= kMaxTracked) {
            auto oldest = std::min_element(failures_.begin(), failures_.end(),
                                           [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
            failures_.erase(oldest);
        }
    }
    auto& f = failures_[key(name, address)];
    ++f.count;
    f.last = now;
    if (const auto wait = wait_after(f.count); wait > 0) f.until = now + std::chrono::seconds(wait);
}

void LoginThrottle::succeeded(std::string_view name, std::string_view address) {
    std::lock_guard lock(m_);
    // Forgets the pair's count but gives nothing back to the shared budget.
    failures_.erase(key(name, address));
}

std::size_t LoginThrottle::tracked() {
    std::lock_guard lock(m_);
    return failures_.size();
}

}  // namespace kivo::server::console
