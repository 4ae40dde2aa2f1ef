#pragma once
// The main-thread scheduler: coroutines suspended on delays or completions are resumed here,
// and only here, at step 2 of the frame (pump). Single-threaded by design.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>

namespace engine::async {

class Scheduler;
class Scope;

namespace detail {

struct WaitList;

// Bookkeeping shared by every Task promise: the chain to the awaiting parent (so the
// scheduler can find the top-level operation it is resuming) and the scope link.
struct PromiseBase {
    std::coroutine_handle<> self;
    std::coroutine_handle<> continuation;
    PromiseBase* parent = nullptr;
    std::exception_ptr exception;

    // Set only on top-level operations handed to spawn().
    Scope* scope = nullptr;
    PromiseBase* scope_prev = nullptr;
    PromiseBase* scope_next = nullptr;
    std::string name;
    bool spawned = false;
    bool executing = false;  // being resumed by the scheduler right now
    bool reap = false;       // destroy the frame once the current resumption returns

    PromiseBase* root() noexcept {
        PromiseBase* p = this;
        while (p->parent) p = p->parent;
        return p;
    }
};

template <class P>
PromiseBase* promise_of(std::coroutine_handle<P> h) noexcept {
    if constexpr (std::is_base_of_v<PromiseBase, P>)
        return &h.promise();
    else
        return nullptr;
}

// A suspended coroutine waiting on a timer, a completion or the ready queue. Lives inside
// the awaiter (so inside the coroutine frame); destroying the frame unlinks it.
struct WaitNode {
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
    WaitList* list = nullptr;
    Scheduler* scheduler = nullptr;
    std::coroutine_handle<> handle;
    PromiseBase* owner = nullptr;
    double due = 0;

    WaitNode() = default;
    WaitNode(const WaitNode&) noexcept {}  // links never travel with a copy
    WaitNode& operator=(const WaitNode&) = delete;
    ~WaitNode() { unlink(); }
    void unlink() noexcept;
    bool linked() const noexcept { return list != nullptr; }
};

// Intrusive doubly linked list of WaitNodes; no allocation when a coroutine waits.
struct WaitList {
    WaitNode* head = nullptr;
    WaitNode* tail = nullptr;

    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;
    ~WaitList();
    bool empty() const noexcept { return head == nullptr; }
    void push_back(WaitNode& n) noexcept;
    void insert_by_due(WaitNode& n) noexcept;  // stable: equal due times keep arrival order
    WaitNode* pop_front() noexcept;
    std::size_t size() const noexcept;
};

}  // namespace detail

enum class TimeBase { Game, Real };

class Scheduler {
public:
    Scheduler() = default;
    ~Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The scheduler of the calling thread (the client has one thread).
    static Scheduler& main();

    // Advances both clocks and resumes every coroutine that became ready, in order:
    // completions already set, then timers by due time. Coroutines made ready while
    // draining (a continuation completing another) run in the same pump; new delays,
    // even of zero seconds, wait for the next pump.
    void pump(double game_dt, double real_dt);

    double game_time() const noexcept { return game_now_; }
    double real_time() const noexcept { return real_now_; }
    // Coroutines currently waiting on this scheduler's timers or ready queue.
    std::size_t pending() const noexcept;

    // Used by awaiters.
    void add_timer(detail::WaitNode& n, double seconds, TimeBase base) noexcept;
    void make_ready(detail::WaitNode& n) noexcept;

private:
    void resume(detail::WaitNode& n);

    double game_now_ = 0;
    double real_now_ = 0;
    detail::WaitList game_timers_;
    detail::WaitList real_timers_;
    detail::WaitList ready_;
};

// co_await delay(s): resumes at the first pump after s seconds of game time.
// Negative or NaN waits count as zero (the next pump); infinity never ends.
class DelayAwaiter {
public:
    DelayAwaiter(Scheduler& s, double seconds, TimeBase base) noexcept
        : scheduler_(&s), seconds_(seconds), base_(base) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) noexcept {
        node_.handle = h;
        node_.owner = detail::promise_of(h);
        scheduler_->add_timer(node_, seconds_, base_);
    }
    void await_resume() const noexcept {}

private:
    Scheduler* scheduler_;
    double seconds_;
    TimeBase base_;
    detail::WaitNode node_;
};

inline DelayAwaiter delay(double seconds, Scheduler& s = Scheduler::main()) noexcept {
    return {s, seconds, TimeBase::Game};
}
// Real (unscaled wall-clock) time: unaffected by the time scale.
inline DelayAwaiter delay_real(double seconds, Scheduler& s = Scheduler::main()) noexcept {
    return {s, seconds, TimeBase::Real};
}
// Resumes at the next pump.
inline DelayAwaiter next_frame(Scheduler& s = Scheduler::main()) noexcept {
    return {s, 0.0, TimeBase::Game};
}

}  // namespace engine::async
