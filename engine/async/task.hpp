#pragma once
// Task<T>: an eagerly started coroutine. It runs up to its first co_await when called;
// `co_await task` yields its value or rethrows its exception. Destroying a Task that has
// not finished destroys its frame, and with it every nested frame and wait.
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "engine/async/scheduler.hpp"

namespace engine::async {

template <class T = void>
class Task;

namespace detail {

// Top-level operations hand their end to the owning scope (defined in scope.cpp).
void finish_spawned(PromiseBase& p) noexcept;

struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
        PromiseBase& p = h.promise();
        if (p.continuation) return p.continuation;  // parent resumes in this same pump step
        if (p.spawned) finish_spawned(p);           // may destroy the frame
        return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

template <class T>
struct TaskPromise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    std::suspend_never initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
    T take() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct TaskPromise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    std::suspend_never initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void return_void() const noexcept {}
    void unhandled_exception() noexcept { exception = std::current_exception(); }
    void take() {
        if (exception) std::rethrow_exception(exception);
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using handle_type = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(handle_type h) noexcept : h_(h) {}
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const noexcept { return bool(h_); }
    bool done() const noexcept { return !h_ || h_.done(); }
    // Destroys the frame now (no continuation of it ever runs).
    void reset() noexcept {
        if (h_) std::exchange(h_, {}).destroy();
    }
    // Hands the frame over (used by spawn()).
    handle_type release() noexcept { return std::exchange(h_, {}); }

    class Awaiter {
    public:
        explicit Awaiter(handle_type h) noexcept : h_(h) {}
        bool await_ready() const noexcept { return !h_ || h_.done(); }
        template <class P>
        void await_suspend(std::coroutine_handle<P> parent) noexcept {
            h_.promise().continuation = parent;
            h_.promise().parent = detail::promise_of(parent);
        }
        T await_resume() {
            if (!h_) throw std::logic_error("co_await on an empty Task");
            return h_.promise().take();
        }

    private:
        handle_type h_;
    };
    Awaiter operator co_await() noexcept { return Awaiter(h_); }

private:
    handle_type h_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
    auto h = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
    self = h;
    return Task<T>(h);
}
inline Task<void> TaskPromise<void>::get_return_object() noexcept {
    auto h = std::coroutine_handle<TaskPromise<void>>::from_promise(*this);
    self = h;
    return Task<void>(h);
}
}  // namespace detail

}  // namespace engine::async
