/*
 * Counts answered requests in one series per route and RPC id, and writes them together with the
 * store's figures as Prometheus text. observe gets its series from series(), which creates what is
 * missing, and then adds to atomic counters. The lock m_ guards the shape of the maps, not the
 * values: it is held exclusively only to add a node, and shared by counting and reading. Nothing
 * here removes a series, so a reference from series() stays good after the lock is released.
 */
#include "backend/ops/metrics.hpp"

#include <cstdio>
#include <mutex>

namespace kivo::server {

// Finds or creates the series and makes sure it has counters for this status and code. Route and
// id are joined by the byte 0x1f, which snapshot and render use to split them again.
Metrics::Series& Metrics::series(std::string_view route, std::string_view id, int status, int code) {
    std::string key;
    key.reserve(route.size() + id.size() + 1);
    key.append(route).push_back('\x1f');
    key.append(id);
    {
        // The usual case: everything exists already, so requests need only the shared lock. Both
        // counters must be there, because observe uses what find returns without testing it.
        std::shared_lock lock(m_);
        auto it = series_.find(key);
        if (it != series_.end() && it->second->by_status.contains(status) && it->second->by_code.contains(code))
            return *it->second;
    }
    std::unique_lock lock(m_);
    // Looked up again, as another thread may have added the series between the two locks.
    auto& s = series_[key];
    if (!s) s = std::make_unique<Series>();
    // Naming the entry is enough: operator[] adds a zero counter if there is none and leaves an
    // existing one as it is. Code 0 gets a node too, which the readers skip.
    s->by_status[status];
    s->by_code[code];
    // The Series sits behind a unique_ptr, so its address stays the same when series_ grows.
    return *s;
}

void Metrics::observe(const RequestRecord& r) {
    auto& s = series(r.route, r.rpc_id, r.status, r.code);
    // Finds the first bound the time does not exceed; the bound itself is included. With bounds of
    // 0.1 and 0.5, a request of 0.3 s lands in slot 1, and one slower than every bound in the
    // extra slot at kBuckets.size().
    std::size_t b = 0;
    while (b < kBuckets.size() && r.seconds > kBuckets[b]) ++b;
    // Relaxed order is enough because no other data is published through these counters. A reader
    // may briefly see one of them ahead of another.
    s.buckets[b].fetch_add(1, std::memory_order_relaxed);
    s.count.fetch_add(1, std::memory_order_relaxed);
    // Whole microseconds, cut off: 0.0123456 s adds 12345.
    s.micros.fetch_add(static_cast<std::uint64_t>(r.seconds * 1e6), std::memory_order_relaxed);
    // Taken only after series() has returned, since series() may need m_ exclusively and would
    // wait forever for a shared lock held by its own thread. It keeps find from running while
    // another thread adds a status or code.
    std::shared_lock lock(m_);  // the maps' nodes exist (series() added them); only their values change
    s.by_status.find(r.status)->second.fetch_add(1, std::memory_order_relaxed);
    if (r.code != 0) s.by_code.find(r.code)->second.fetch_add(1, std::memory_order_relaxed);
}

// Counters are read one after another while requests go on, so the totals of a series may differ
// slightly from each other.
std::vector<Metrics::SeriesSnapshot> Metrics::snapshot() const {
    std::vector<SeriesSnapshot> out;
    std::shared_lock lock(m_);
    for (const auto& [key, s] : series_) {
        SeriesSnapshot x;
        // The first separator counts, so a further one would stay in the id.
        const auto sep = key.find('\x1f');
        x.route = key.substr(0, sep);
        x.id = key.substr(sep + 1);
        x.count = s->count.load();
        x.micros = s->micros.load();
        for (const auto& [code, n] : s->by_code)
            if (code != 0) x.errors += n.load();
        // Each slot holds its own requests only, unlike the running sums render prints.
        for (std::size_t b = 0; b < x.buckets.size(); ++b) x.buckets[b] = s->buckets[b].load();
        out.push_back(std::move(x));
    }
    return out;
}

std::string Metrics::render(Store& store) const {
    std::string out;
    char buf[256];
    // Appends one formatted piece. It has to fit in 255 characters, as snprintf cuts off the rest.
    // Arguments reach snprintf unconverted, hence the casts to match %llu at the calls.
    auto line = [&](const char* fmt, auto... args) {
        std::snprintf(buf, sizeof buf, fmt, args...);
        out += buf;
    };
    out += "# HELP kivo_requests_total Requests answered, by route, RPC id and HTTP status.\n";
    out += "# TYPE kivo_requests_total counter\n";
    std::shared_lock lock(m_);
    // Turns a key into its label pair: route "rpc" and id "buy" give route="rpc",id="buy".
    auto labels = [](const std::string& key) {
        const auto sep = key.find('\x1f');
        return "route=\"" + key.substr(0, sep) + "\",id=\"" + key.substr(sep + 1) + "\"";
    };
    for (const auto& [key, s] : series_)
        for (const auto& [status, n] : s->by_status)
            line("kivo_requests_total{%s,status=\"%d\"} %llu\n", labels(key).c_str(), status,
                 static_cast<unsigned long long>(n.load()));
    out += "# HELP kivo_request_errors_total Error replies, by route, RPC id and Nakama code.\n";
    out += "# TYPE kivo_request_errors_total counter\n";
    for (const auto& [key, s] : series_)
        for (const auto& [code, n] : s->by_code)
            if (code != 0)
                line("kivo_request_errors_total{%s,code=\"%d\"} %llu\n", labels(key).c_str(), code,
                     static_cast<unsigned long long>(n.load()));
    out += "# HELP kivo_request_duration_seconds Time from routing to the reply.\n";
    out += "# TYPE kivo_request_duration_seconds histogram\n";
    for (const auto& [key, s] : series_) {
        const auto l = labels(key);
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBuckets.size(); ++b) {
            // Prometheus buckets include all the smaller ones, so slots of 3, 2 and 1 are printed
            // as 3, 5 and 6.
            cumulative += s->buckets[b].load();
            line("kivo_request_duration_seconds_bucket{%s,le=\"%g\"} %llu\n", l.c_str(), kBuckets[b],
                 static_cast<unsigned long long>(cumulative));
        }
        // The extra slot has no bound of its own and is added for +Inf.
        cumulative += s->buckets[kBuckets.size()].load();
        line("kivo_request_duration_seconds_bucket{%s,le=\"+Inf\"} %llu\n", l.c_str(),
             static_cast<unsigned long long>(cumulative));
        line("kivo_request_duration_seconds_sum{%s} %.6f\n", l.c_str(), static_cast<double>(s->micros.load()) / 1e6);
        line("kivo_request_duration_seconds_count{%s} %llu\n", l.c_str(), static_cast<unsigned long long>(s->count.load()));
    }
    // Released before the store is asked, so a slow database does not hold up requests that need
    // to add a series.
    lock.unlock();
    // Taken once, so the store figures below come from the same answer; only kivo_db_up asks
    // again.
    const auto st = store.stats();
    line("# HELP kivo_db_seconds_total Time spent in database transactions.\n# TYPE kivo_db_seconds_total counter\n"
         "kivo_db_seconds_total{store=\"%s\"} %.6f\n",
         store.kind(), static_cast<double>(st.db_micros) / 1e6);
    line("# HELP kivo_db_commits_total Transactions committed (a write group counts once).\n"
         "# TYPE kivo_db_commits_total counter\nkivo_db_commits_total{store=\"%s\"} %llu\n",
         store.kind(), static_cast<unsigned long long>(st.commits));
    line("# HELP kivo_db_work_failed_total Store work rolled back.\n# TYPE kivo_db_work_failed_total counter\n"
         "kivo_db_work_failed_total{store=\"%s\"} %llu\n",
         store.kind(), static_cast<unsigned long long>(st.work_failed));
    line("# HELP kivo_db_busy_total Work refused because the store's queue was full.\n"
         "# TYPE kivo_db_busy_total counter\nkivo_db_busy_total{store=\"%s\"} %llu\n",
         store.kind(), static_cast<unsigned long long>(st.busy_refusals));
    // A gauge, because the number waiting can fall as well as rise.
    line("# HELP kivo_db_queue Store work waiting now.\n# TYPE kivo_db_queue gauge\nkivo_db_queue{store=\"%s\"} %zu\n",
         store.kind(), st.queued);
    line("# HELP kivo_db_queue_capacity Store work that may wait before calls are refused busy.\n"
         "# TYPE kivo_db_queue_capacity gauge\nkivo_db_queue_capacity{store=\"%s\"} %zu\n",
         store.kind(), st.queue_capacity);
    line("# HELP kivo_db_wait_seconds Time work waited for a database connection (PostgreSQL: a pool "
         "worker; SQLite: the writer).\n# TYPE kivo_db_wait_seconds histogram\n");
    {
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kStoreWaitBuckets.size(); ++b) {
            cumulative += st.wait_buckets[b];
            line("kivo_db_wait_seconds_bucket{store=\"%s\",le=\"%g\"} %llu\n", store.kind(), kStoreWaitBuckets[b],
                 static_cast<unsigned long long>(cumulative));
        }
        // As with the request times, wait_buckets has one slot more than there are bounds, for the
        // longest waits.
        cumulative += st.wait_buckets[kStoreWaitBuckets.size()];
        line("kivo_db_wait_seconds_bucket{store=\"%s\",le=\"+Inf\"} %llu\n", store.kind(),
             static_cast<unsigned long long>(cumulative));
        line("kivo_db_wait_seconds_sum{store=\"%s\"} %.6f\n", store.kind(), static_cast<double>(st.wait_micros) / 1e6);
        line("kivo_db_wait_seconds_count{store=\"%s\"} %llu\n", store.kind(), static_cast<unsigned long long>(st.waits));
    }
    line("# HELP kivo_db_up Whether the database answers.\n# TYPE kivo_db_up gauge\nkivo_db_up{store=\"%s\"} %d\n",
         store.kind(), store.healthy() ? 1 : 0);
    return out;
}

}  // namespace kivo::server
