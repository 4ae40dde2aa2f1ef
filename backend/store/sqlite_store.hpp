#pragma once
// SQLite behind the Store interface: WAL, foreign keys, a busy timeout. One writer thread with
// its own connection takes write work from a bounded queue and commits it in groups (each work
// under its own savepoint); reads run on the calling thread on that thread's own connection.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/store/backup.hpp"
#include "backend/store/store.hpp"

namespace kivo::server {

class SqliteConnection;

class SqliteStore final : public Store {
public:
    explicit SqliteStore(std::filesystem::path path, StoreOptions options = {});
    ~SqliteStore() override;  // finishes the queued work first

    void migrate(const std::vector<Migration>& steps, bool whole_schema = false) override;
    SchemaVersions schema_versions() override;
    void submit(Work work) override;
    bool healthy() override;
    StoreStats stats() const override;
    const char* kind() const override { return "sqlite"; }

private:
    struct ReadSlot;
    static constexpr std::size_t kReadSlots = 64;

    void read_now(Work work);
    void write_loop();
    void run_group(std::vector<Work>& group);

    std::filesystem::path path_;
    StoreOptions options_;
    std::unique_ptr<DatabaseFileLock> file_lock_;  // shared while open, so restore cannot replace it
    std::vector<std::unique_ptr<ReadSlot>> slots_;

    mutable std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    struct Queued {
        Work work;
        std::uint64_t at;  // store_micros() when submitted
    };
    std::deque<Queued> queue_;
    bool closing_ = false;
    bool writer_waiting_ = false;  // under queue_mutex_
    std::unique_ptr<SqliteConnection> writer_conn_;
    std::thread writer_;
    std::atomic<std::uint64_t> group_started_{0};

    std::atomic<std::uint64_t> last_probe_{0};
    std::atomic<bool> last_probe_ok_{true};  // the database opened at start
    std::atomic<std::uint64_t> commits_{0}, work_failed_{0}, busy_refusals_{0}, db_micros_{0};
    StoreWaits waits_;
};

}  // namespace kivo::server
