#pragma once
// A fixed set of threads fed by a bounded queue: blocking work (sign-in, a database round trip)
// goes here so the I/O threads never wait on it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivo::server {

class Workers {
public:
    // Each thread runs on_start(i) first (its own connection, say), then takes tasks.
    Workers(std::string name, int threads, std::size_t capacity, std::function<void(int)> on_start = {});
    ~Workers();  // runs what is queued, then joins

    // False when the queue is full or the workers are stopping (the task is not run).
    bool try_post(std::function<void()> task);
    void stop();  // finishes the queue and joins; idempotent
    std::size_t queued() const;
    bool on_worker_thread() const;

private:
    void loop(int index);

    std::string name_;
    std::size_t capacity_;
    std::function<void(int)> on_start_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kivo::server
