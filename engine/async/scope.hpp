#pragma once
// Scope: owns top-level operations. Destroying or clearing it destroys every suspended
// operation with all its nested frames; no continuation of them runs afterwards. Clearing
// from inside one of its own operations is safe: that operation's frame goes as soon as
// its current resumption returns.
#include <cstddef>
#include <string_view>

#include "engine/async/task.hpp"

namespace engine::async {

class Scope {
public:
    Scope() = default;
    ~Scope() { clear(); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    void clear() noexcept;
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    void spawn(Task<void> op, std::string_view name = "operation");

private:
    friend void detail::finish_spawned(detail::PromiseBase&) noexcept;
    void link(detail::PromiseBase& p) noexcept;
    void unlink(detail::PromiseBase& p) noexcept;

    detail::PromiseBase* head_ = nullptr;
    std::size_t count_ = 0;
};

// Top-level: the operation already ran up to its first co_await. Any exception that ends
// it is caught and logged with its name; the frame loop goes on.
inline void spawn(Scope& scope, Task<void> op, std::string_view name = "operation") {
    scope.spawn(std::move(op), name);
}

// Logs an exception that ended an operation (name + what()).
void log_failure(std::string_view name, const std::exception_ptr& e) noexcept;

}  // namespace engine::async
