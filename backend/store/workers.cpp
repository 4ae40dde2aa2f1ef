/*
 * Runs posted tasks on a fixed set of threads, oldest first, from one queue guarded by m_.
 * try_post adds a task or refuses at once, and each thread's loop takes a task under the lock but
 * runs it outside, so a slow task holds up neither posting nor the other threads. stop raises a
 * flag and joins.
 */
#include "backend/store/workers.hpp"

#include <pthread.h>

#include <spdlog/spdlog.h>

namespace kivo::server {
namespace {
thread_local const Workers* t_pool = nullptr;
}

Workers::Workers(std::string name, int threads, std::size_t capacity, std::function<void(int)> on_start)
    : name_(std::move(name)), capacity_(capacity == 0 ? 1 : capacity), on_start_(std::move(on_start)) {
    if (threads < 1) threads = 1;
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { loop(i); });
}

Workers::~Workers() { stop(); }

bool Workers::try_post(std::function<void()> task) {
    {
        std::lock_guard lock(m_);
        if (stopping_ || tasks_.size() >= capacity_) return false;
        tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
}

void Workers::stop() {
    {
        std::lock_guard lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    // A task may call stop() itself; its own thread is passed over, since a thread cannot join
    // itself.
    for (auto& t : threads_)
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

std::size_t Workers::queued() const {
    std::lock_guard lock(m_);
    return tasks_.size();
}

bool Workers::on_worker_thread() const { return t_pool == this; }

void Workers::loop(int index) {
    t_pool = this;
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());  // seen in top -H and perf
    if (on_start_) on_start_(index);
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            // Reached empty only when stopping: tasks queued before the stop are still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            spdlog::error("{}: task failed: {}", name_, e.what());
        }
    }
}

}  // namespace kivo::server
