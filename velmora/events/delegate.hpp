#pragma once
// Handlers that compare by target object and operation, and an event list of them.
//
// Action<int>(this, &Counter::Refresh) equals any other Action made from the same object and
// member function, so a newly made handler removes an earlier one. A handler made from a plain
// callable equals only its copies, unless it is given a key object.
//
// Event<Args...> keeps its handlers in an immutable list that changes by copy: a raise works on
// the list as it was when the raise began, so handlers that subscribe or unsubscribe while it
// runs take effect from the next raise. Raising allocates nothing.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velmora {

namespace detail {
// One counter for every handler type, so no two plain callables ever compare equal.
inline std::uint64_t next_action_id() {
    static std::atomic<std::uint64_t> next{1};
    return next++;
}
}  // namespace detail

template <class... Args>
class Action {
public:
    Action() = default;
    template <class T>
    Action(T* target, void (T::*method)(Args...)) : target_(target), fn_([target, method](Args... a) {
                                                       (target->*method)(a...);
                                                   }) {
        static_assert(sizeof(method) <= sizeof(method_));
        std::memcpy(method_, &method, sizeof(method));
    }
    // A plain callable; `key` (optional) makes handlers of one owner equal.
    template <class F, std::enable_if_t<std::is_invocable_v<F&, Args...> && !std::is_same_v<std::decay_t<F>, Action>, int> = 0>
    Action(F f, const void* key = nullptr) : target_(key), fn_(std::move(f)) {
        if (!key) {
            const std::uint64_t id = detail::next_action_id();
            std::memcpy(method_, &id, sizeof(id));
        }
    }

    explicit operator bool() const { return bool(fn_); }
    void operator()(Args... a) const { fn_(a...); }
    bool operator==(const Action& o) const {
        return target_ == o.target_ && std::memcmp(method_, o.method_, sizeof(method_)) == 0;
    }

private:
    const void* target_ = nullptr;
    unsigned char method_[16] = {};
    std::function<void(Args...)> fn_;
};

template <class... Args>
class Event {
public:
    using Handler = Action<Args...>;
    using List = std::vector<Handler>;

    void add(Handler h) {
        auto next = std::make_shared<List>(list_ ? *list_ : List{});
        next->push_back(std::move(h));
        list_ = std::move(next);
    }
    // Removes the last equal occurrence; absent handlers change nothing.
    bool remove(const Handler& h) {
        if (!list_) return false;
        auto it = std::find(list_->rbegin(), list_->rend(), h);
        if (it == list_->rend()) return false;
        auto next = std::make_shared<List>(*list_);
        next->erase(next->begin() + (std::distance(it, list_->rend()) - 1));
        if (next->empty()) list_.reset();
        else list_ = std::move(next);
        return true;
    }
    void clear() { list_.reset(); }
    bool empty() const { return !list_; }
    std::size_t size() const { return list_ ? list_->size() : 0; }

    // Calls the handlers in the order added. A handler that throws stops the rest.
    void operator()(Args... a) const {
        if (!list_) return;
        std::shared_ptr<const List> hold = list_;  // survives changes made by the handlers
        for (const Handler& h : *hold) h(a...);
    }

    Event& operator+=(Handler h) { add(std::move(h)); return *this; }
    Event& operator-=(const Handler& h) { remove(h); return *this; }

private:
    std::shared_ptr<const List> list_;
};

}  // namespace velmora
