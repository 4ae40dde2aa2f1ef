#pragma once
// Prometheus text metrics of one kivo-server process: requests, errors and latency histograms
// per route and RPC id, and the store's own counters (database time, commits, queue, health).
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "backend/api/nakama.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

class Metrics {
public:
    static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,   0.25,   0.5,   1.0,  2.5};
    // Thread-safe and cheap: called once per answered request.
    void observe(const RequestRecord& r);
    // The text exposition format (version 0.0.4).
    std::string render(Store& store) const;

    // The same counters as values, one entry per route and RPC id (for the operator console).
    struct SeriesSnapshot {
        std::string route, id;
        std::uint64_t count = 0, micros = 0, errors = 0;
        std::array<std::uint64_t, kBuckets.size() + 1> buckets{};
    };
    std::vector<SeriesSnapshot> snapshot() const;

private:
    struct Series {
        std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};  // the last is +Inf
        std::atomic<std::uint64_t> count{0}, micros{0};
        std::map<int, std::atomic<std::uint64_t>> by_status;  // fixed set, added under the write lock
        std::map<int, std::atomic<std::uint64_t>> by_code;
    };
    Series& series(std::string_view route, std::string_view id, int status, int code);

    mutable std::shared_mutex m_;
    std::map<std::string, std::unique_ptr<Series>, std::less<>> series_;  // "route\x1fid"
};

}  // namespace kivo::server
