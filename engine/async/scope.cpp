/*
 * Keeps spawned operations in an intrusive list threaded through their promises and decides when
 * each frame is destroyed. An operation leaves the list either through clear() or, when it ends,
 * through finish_spawned(). If the scheduler is resuming it at that moment, it is only marked, and
 * Scheduler::resume() destroys it afterwards.
 */
#include "engine/async/scope.hpp"

#include <spdlog/spdlog.h>

namespace engine::async {

void log_failure(std::string_view name, const std::exception_ptr& e) noexcept {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        spdlog::error("{} failed: {}", name, ex.what());
    } catch (...) {
        spdlog::error("{} failed: unknown exception", name);
    }
}

void Scope::link(detail::PromiseBase& p) noexcept {
    p.scope = this;
    p.scope_prev = nullptr;
    p.scope_next = head_;
    if (head_) head_->scope_prev = &p;
    head_ = &p;
    ++count_;
}

void Scope::unlink(detail::PromiseBase& p) noexcept {
    // Makes a second unlink harmless, as when an operation ends after clear() dropped it.
    if (p.scope != this) return;
    if (p.scope_prev) p.scope_prev->scope_next = p.scope_next; else head_ = p.scope_next;
    if (p.scope_next) p.scope_next->scope_prev = p.scope_prev;
    p.scope_prev = p.scope_next = nullptr;
    p.scope = nullptr;
    --count_;
}

void Scope::spawn(Task<void> op, std::string_view name) {
    auto h = op.release();
    if (!h) return;
    auto& p = h.promise();
    // It ended while spawned was still false, so finish_spawned() never saw it and the frame is
    // released here.
    if (h.done()) {  // finished (or failed) before its first suspension
        if (p.exception) log_failure(name, p.exception);
        h.destroy();
        return;
    }
    // Copied, since the view may not outlive this call.
    p.name.assign(name);
    p.spawned = true;
    link(p);
}

void Scope::clear() noexcept {
    while (detail::PromiseBase* p = head_) {
        unlink(*p);
        // Destroying a frame can run destructors that clear this scope again; the
        // operation is unlinked first so each is destroyed exactly once.
        if (p->executing)
            p->reap = true;
        else
            p->self.destroy();
    }
}

namespace detail {
void finish_spawned(PromiseBase& p) noexcept {
    // Logged first, because the name and the exception live in the frame destroyed below.
    if (p.exception) log_failure(p.name, p.exception);
    if (p.scope) p.scope->unlink(p);
    // Scheduler::resume() still reads the promise after the coroutine returns, so the frame must
    // survive until then.
    if (p.executing)
        p.reap = true;
    else
        p.self.destroy();
}
}  // namespace detail

}  // namespace engine::async
