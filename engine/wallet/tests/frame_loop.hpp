#pragma once
// Test helper: drive the HTTP client and the main scheduler as the frame loop does, until a condition holds.
#include <chrono>
#include <functional>

#include <optional>
#include <string>

#include "engine/async/completion.hpp"
#include "engine/async/task.hpp"
#include "engine/net/http_client.hpp"
#include "engine/wallet/json_rpc.hpp"

namespace engine::testing {

// False when the condition did not come true within the bound (a hang guard, not a speed check).
inline bool run_until(net::HttpClient& http, const std::function<bool()>& done,
                      std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto start = std::chrono::steady_clock::now(), last = start;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now - start > bound) return false;
        http.wait(std::chrono::milliseconds(5));
        now = std::chrono::steady_clock::now();
        double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        async::Scheduler::main().pump(dt, dt);
    }
    return true;
}

// Awaits a completion from plain test code.
template <class T>
struct Result {
    std::optional<T> value;
    std::optional<std::string> error;
    int code = 0;
    bool done() const { return value || error; }
};

// Records a wallet call's outcome (value, or message and code of its WalletError); spawn it in a scope.
template <class T>
async::Task<void> capture(async::Completion<T> c, Result<T>* out) {
    try {
        out->value = co_await c;
    } catch (const wallet::WalletError& e) {
        out->error = e.what();
        out->code = e.code();
    }
}

}  // namespace engine::testing
