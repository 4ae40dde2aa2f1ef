#include "engine/async/scheduler.hpp"

#include <cmath>

namespace engine::async {
namespace detail {

void WaitNode::unlink() noexcept {
    if (!list) return;
    if (prev) prev->next = next; else list->head = next;
    if (next) next->prev = prev; else list->tail = prev;
    prev = next = nullptr;
    list = nullptr;
}

WaitList::~WaitList() {
    while (pop_front()) {
    }
}

void WaitList::push_back(WaitNode& n) noexcept {
    n.unlink();
    n.list = this;
    n.prev = tail;
    n.next = nullptr;
    if (tail) tail->next = &n; else head = &n;
    tail = &n;
}

void WaitList::insert_by_due(WaitNode& n) noexcept {
    n.unlink();
    // Timers usually end in the order they start, so search from the back.
    WaitNode* after = tail;
    while (after && after->due > n.due) after = after->prev;
    n.list = this;
    n.prev = after;
    n.next = after ? after->next : head;
    if (n.next) n.next->prev = &n; else tail = &n;
    if (after) after->next = &n; else head = &n;
}

WaitNode* WaitList::pop_front() noexcept {
    WaitNode* n = head;
    if (n) n->unlink();
    return n;
}

std::size_t WaitList::size() const noexcept {
    std::size_t k = 0;
    for (auto* n = head; n; n = n->next) ++k;
    return k;
}

}  // namespace detail

Scheduler& Scheduler::main() {
    thread_local Scheduler s;
    return s;
}

std::size_t Scheduler::pending() const noexcept {
    return game_timers_.size() + real_timers_.size() + ready_.size();
}

void Scheduler::add_timer(detail::WaitNode& n, double seconds, TimeBase base) noexcept {
    if (!(seconds > 0)) seconds = 0;  // NaN and negatives: next pump
    n.scheduler = this;
    if (base == TimeBase::Game) {
        n.due = game_now_ + seconds;
        game_timers_.insert_by_due(n);
    } else {
        n.due = real_now_ + seconds;
        real_timers_.insert_by_due(n);
    }
}

void Scheduler::make_ready(detail::WaitNode& n) noexcept {
    n.scheduler = this;
    ready_.push_back(n);
}

void Scheduler::pump(double game_dt, double real_dt) {
    if (game_dt > 0) game_now_ += game_dt;
    if (real_dt > 0) real_now_ += real_dt;
    // Timers due now join the ready queue once; delays started while draining wait a pump.
    while (game_timers_.head && game_timers_.head->due <= game_now_) ready_.push_back(*game_timers_.head);
    while (real_timers_.head && real_timers_.head->due <= real_now_) ready_.push_back(*real_timers_.head);
    while (detail::WaitNode* n = ready_.pop_front()) resume(*n);
}

void Scheduler::resume(detail::WaitNode& n) {
    std::coroutine_handle<> h = n.handle;
    detail::PromiseBase* root = n.owner ? n.owner->root() : nullptr;
    if (root && root->spawned) {
        // The operation may clear its own scope while it runs; its frame must outlive
        // this resumption, so the scope only marks it and we destroy it here.
        root->executing = true;
        h.resume();
        root->executing = false;
        if (root->reap) root->self.destroy();
    } else {
        h.resume();
    }
}

}  // namespace engine::async
