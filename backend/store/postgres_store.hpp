#pragma once
// PostgreSQL behind the Store interface (libpqxx). Work runs on a pool of worker threads, each
// with its own connection, fed by a bounded queue. Every transaction runs at READ COMMITTED; write
// work for a player first locks that player's accounts row (SELECT ... FOR UPDATE), so two server
// processes never interleave one player's read-modify-writes. A deadlock or serialization failure
// reruns the work (the RPC functions only touch their transaction, so a rerun is safe).
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "backend/store/store.hpp"

namespace kivo::server {

class Workers;

class PostgresStore final : public Store {
public:
    PostgresStore(std::string url, StoreOptions options = {});
    ~PostgresStore() override;  // finishes the queued work first

    void migrate(const std::vector<Migration>& steps, bool whole_schema = false) override;
    SchemaVersions schema_versions() override;
    void submit(Work work) override;
    bool healthy() override { return healthy_; }
    StoreStats stats() const override;
    const char* kind() const override { return "postgres"; }

    struct Connection;  // one worker's connection and prepared statements

private:
    void run(Connection& c, Work& work);
    void probe_loop();

    std::string url_;
    StoreOptions options_;
    std::vector<std::unique_ptr<Connection>> conns_;  // one per worker
    std::unique_ptr<Workers> workers_;
    std::atomic<bool> healthy_{false};
    std::atomic<bool> stopping_{false};
    std::thread prober_;
    std::atomic<std::uint64_t> commits_{0}, work_failed_{0}, busy_refusals_{0}, db_micros_{0}, retries_{0};
    StoreWaits waits_;
};

// '?' placeholders → $1, $2, ... (not inside quotes or comments); INTEGER → BIGINT and REAL →
// DOUBLE PRECISION in schema steps, so one migration text serves both databases.
std::string postgres_placeholders(std::string_view sql);
std::string postgres_schema(std::string_view sql);

}  // namespace kivo::server
