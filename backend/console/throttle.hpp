#pragma once
// Wrong operator passwords slow down the one who guesses, not the operator: failures count per
// (operator name, client address), so guesses from elsewhere never hold back the right password
// from the operator's own machine. A ceiling over all of them together bounds the guessing rate
// (and the password hashing it costs) however many addresses take part. Names are kept only as a
// short hash, so an unknown name sent costs a fixed few bytes whatever its length.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kivo::server::console {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 3;             // wrong passwords in a row before each try waits
    static constexpr std::int64_t kMaxWaitSec = 300;    // 1, 2, 4 ... 256, then 300 s
    static constexpr std::size_t kMaxTracked = 10000;   // (name, address) pairs remembered

    explicit LoginThrottle(int failures_per_min, std::function<Clock::time_point()> now = &Clock::now);

    // Seconds this (name, address) must still wait before its password is checked; 0 = now.
    std::int64_t wait_sec(std::string_view name, std::string_view address);
    void failed(std::string_view name, std::string_view address);
    void succeeded(std::string_view name, std::string_view address);
    std::size_t tracked();

    // The wait after `failures` wrong passwords in a row.
    static std::int64_t wait_after(int failures);

private:
    struct Failures {
        int count = 0;
        Clock::time_point until{}, last{};
    };
    static std::string key(std::string_view name, std::string_view address);
    void refill(Clock::time_point now);

    const double per_min_;
    std::function<Clock::time_point()> now_;
    std::mutex m_;
    std::map<std::string, Failures> failures_;
    double budget_;  // wrong passwords left before the ceiling
    Clock::time_point budget_at_;
};

}  // namespace kivo::server::console
