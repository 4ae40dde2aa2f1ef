#pragma once
// Completion<T>: a single-shot result that a producer (HTTP client, tween, wallet) sets
// and coroutines await. Copies share one state, so a producer may outlive its waiters and
// waiters may be destroyed before it completes. Waiters resume at the next pump, never
// inside set_value().
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/async/scheduler.hpp"

namespace engine::async {

template <class T = void>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        detail::WaitList waiters;
        bool done() const noexcept { return value.has_value() || error; }
        void release_waiters() noexcept {
            while (auto* n = waiters.pop_front()) n->scheduler->make_ready(*n);
        }
    };

public:
    Completion() : s_(std::make_shared<State>()) {}

    // Single-shot: the first result wins; later calls return false and change nothing.
    template <class... A>
    bool set_value(A&&... a) {
        if (s_->done()) return false;
        s_->value.emplace(std::forward<A>(a)...);
        s_->release_waiters();
        return true;
    }
    bool set_exception(std::exception_ptr e) {
        if (s_->done() || !e) return false;
        s_->error = std::move(e);
        s_->release_waiters();
        return true;
    }
    bool done() const noexcept { return s_->done(); }
    bool failed() const noexcept { return bool(s_->error); }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> s, Scheduler& sched) : s_(std::move(s)) { node_.scheduler = &sched; }
        bool await_ready() const noexcept { return s_->done(); }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) noexcept {
            node_.handle = h;
            node_.owner = detail::promise_of(h);
            s_->waiters.push_back(node_);
        }
        T await_resume() {
            if (s_->error) std::rethrow_exception(s_->error);
            if constexpr (!std::is_void_v<T>) {
                if constexpr (std::is_copy_constructible_v<T>)
                    return *s_->value;  // several waiters may read the same result
                else
                    return std::move(*s_->value);
            }
        }

    private:
        std::shared_ptr<State> s_;
        detail::WaitNode node_;
    };

    Awaiter wait(Scheduler& sched = Scheduler::main()) const { return Awaiter(s_, sched); }
    Awaiter operator co_await() const { return wait(); }

private:
    std::shared_ptr<State> s_;
};

}  // namespace engine::async
