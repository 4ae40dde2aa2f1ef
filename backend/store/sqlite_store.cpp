#include "backend/store/sqlite_store.hpp"

#include <algorithm>
#include <ctime>
#include <map>
#include <thread>

#include <pthread.h>
#include <unordered_map>

#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace kivo::server {
namespace {

bool is_constraint(int rc) { return (rc & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace

class SqliteConnection final : public Transaction {
public:
    explicit SqliteConnection(const std::filesystem::path& path) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw StoreError("cannot open database " + path.string() + ": " + msg);
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);  // another process (a second server, the sqlite3 shell)
        // Switching a new file to WAL needs it to itself: two servers opening it at once may be
        // told "locked" without the busy handler; the other one's switch is done in moments.
        for (int tries = 0;; ++tries) {
            try {
                simple("PRAGMA journal_mode=WAL");
                break;
            } catch (const StoreError&) {
                if (tries >= 100) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // WAL + NORMAL: a commit is in the OS's hands at once (a killed process loses nothing);
        // only a power cut can lose the last commits.
        simple("PRAGMA synchronous=NORMAL");
        simple("PRAGMA foreign_keys=ON");
        // Readers map the file: a write by another connection then costs them no page-cache refill.
        simple("PRAGMA mmap_size=268435456");
    }
    ~SqliteConnection() override {
        for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
        sqlite3_close_v2(db_);
    }

    // Statements without results or parameters (pragmas, BEGIN/COMMIT, migration scripts).
    void simple(const std::string& sql) {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errstr(rc);
            sqlite3_free(err);
            throw StoreError(msg, is_constraint(rc));
        }
    }

    Result run(std::string_view sql, std::span<const Value> params) override {
        sqlite3_stmt* stmt = prepare(sql);
        if (read_only_ && !sqlite3_stmt_readonly(stmt))
            throw StoreError("a read transaction cannot change data; register the RPC with Access::Write");
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        const int expected = sqlite3_bind_parameter_count(stmt);
        if (expected != static_cast<int>(params.size()))
            throw StoreError("statement expects " + std::to_string(expected) + " parameters, got " +
                             std::to_string(params.size()));
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int idx = static_cast<int>(i) + 1;
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>) sqlite3_bind_null(stmt, idx);
                    else if constexpr (std::is_same_v<T, std::int64_t>) sqlite3_bind_int64(stmt, idx, v);
                    else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(stmt, idx, v);
                    else sqlite3_bind_text(stmt, idx, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
                },
                params[i]);
        }
        Result out;
        const int ncol = sqlite3_column_count(stmt);
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) throw StoreError(sqlite3_errmsg(db_), is_constraint(rc));
            Row row;
            row.cols.reserve(ncol);
            for (int c = 0; c < ncol; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: row.cols.emplace_back(std::int64_t(sqlite3_column_int64(stmt, c))); break;
                case SQLITE_FLOAT: row.cols.emplace_back(sqlite3_column_double(stmt, c)); break;
                case SQLITE_NULL: row.cols.emplace_back(nullptr); break;
                default: {
                    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.cols.emplace_back(std::string(p ? p : "", sqlite3_column_bytes(stmt, c)));
                }
                }
            }
            out.rows.push_back(std::move(row));
        }
        out.changes = sqlite3_changes64(db_);
        return out;
    }

    // BEGIN/COMMIT/ROLLBACK from the statement cache: parsed once per connection.
    void control(const char* sql) {
        sqlite3_stmt* stmt = prepare(sql);
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) throw StoreError(std::string(sql) + ": " + sqlite3_errmsg(db_), is_constraint(rc));
    }

    bool in_transaction() const { return !sqlite3_get_autocommit(db_); }
    void set_read_only(bool r) { read_only_ = r; }

private:
    sqlite3_stmt* prepare(std::string_view sql) {
        // Keyed by the text: areas use fixed SQL strings, so the cache stays small.
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    &tail);
        if (rc != SQLITE_OK) throw StoreError(std::string("SQL error: ") + sqlite3_errmsg(db_));
        if (!stmt) throw StoreError("empty SQL statement");
        if (tail && std::any_of(tail, sql.data() + sql.size(), [](char c) { return !std::isspace((unsigned char)c) && c != ';'; })) {
            sqlite3_finalize(stmt);
            throw StoreError("one statement per call");
        }
        cache_.emplace(std::string(sql), stmt);
        return stmt;
    }

    sqlite3* db_ = nullptr;
    bool read_only_ = false;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    // Found by the caller's text without copying it: one lookup per statement.
    std::unordered_map<std::string, sqlite3_stmt*, TextHash, std::equal_to<>> cache_;
};

namespace {

// Set on the writer thread: a transact() from inside write work would wait for itself.
thread_local const SqliteStore* t_writer_of = nullptr;

// Work's view of a connection: the transaction (and, in a write group, the work's savepoint)
// begins at the first statement.
class LazyTx final : public Transaction {
public:
    LazyTx(SqliteConnection& c, bool write, bool& group_open) : c_(c), write_(write), group_open_(group_open) {}
    Result run(std::string_view sql, std::span<const Value> params) override {
        if (!begun_) {
            if (write_) {
                if (!group_open_) {
                    c_.control("BEGIN IMMEDIATE");
                    group_open_ = true;
                }
                c_.control("SAVEPOINT work");
            } else {
                c_.set_read_only(true);
                c_.control("BEGIN DEFERRED");
            }
            begun_ = true;
        }
        return c_.run(sql, params);
    }
    bool begun() const { return begun_; }
    bool returning_is_cheaper() const override { return false; }

private:
    SqliteConnection& c_;
    bool write_;
    bool& group_open_;
    bool begun_ = false;
};

}  // namespace

struct SqliteStore::ReadSlot {
    std::mutex m;
    std::unique_ptr<SqliteConnection> conn;
};

SqliteStore::SqliteStore(std::filesystem::path path, StoreOptions options)
    : path_(std::move(path)), options_(options), slots_(kReadSlots) {
    if (path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) throw StoreError("cannot create " + path_.parent_path().string() + ": " + ec.message());
    }
    file_lock_ = std::make_unique<DatabaseFileLock>(path_, DatabaseFileLock::Mode::Shared);
    if (options_.queue_capacity == 0) options_.queue_capacity = 1;
    if (options_.group_limit == 0) options_.group_limit = 1;
    writer_conn_ = std::make_unique<SqliteConnection>(path_);  // a bad path fails here, at start
    for (auto& s : slots_) s = std::make_unique<ReadSlot>();
    writer_ = std::thread([this] { write_loop(); });
}

SqliteStore::~SqliteStore() {
    {
        std::lock_guard lock(queue_mutex_);
        closing_ = true;
    }
    queue_cv_.notify_all();
    if (writer_.joinable()) writer_.join();  // the queued work is done first
    writer_conn_.reset();
    slots_.clear();
}

void SqliteStore::submit(Work work) {
    if (work.access == Access::Read) return read_now(std::move(work));
    if (t_writer_of == this) throw StoreError("store work cannot wait for other store work");
    {
        std::lock_guard lock(queue_mutex_);
        if (closing_) throw StoreError("the store is closing");
        if (queue_.size() >= options_.queue_capacity) {
            ++busy_refusals_;
            throw StoreBusy("the store's write queue is full (" + std::to_string(options_.queue_capacity) + ")");
        }
        queue_.push_back(Queued{std::move(work), store_micros()});
        // A busy writer takes the work with its next group: no wake-up call needed.
        if (!writer_waiting_) return;
    }
    queue_cv_.notify_one();
}

void SqliteStore::read_now(Work work) {
    // Threads spread over the slots; one thread keeps one connection (and its cache) hot.
    static std::atomic<std::size_t> next_thread{0};
    thread_local const std::size_t my_slot = next_thread++;
    auto& slot = *slots_[my_slot % slots_.size()];
    std::exception_ptr error;
    {
        std::lock_guard lock(slot.m);
        if (!slot.conn) {
            try {
                slot.conn = std::make_unique<SqliteConnection>(path_);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (slot.conn) {
            bool unused = false;
            LazyTx tx(*slot.conn, false, unused);
            const auto t0 = store_micros();
            try {
                work.fn(tx);
                slot.conn->set_read_only(false);
                if (tx.begun()) slot.conn->control("COMMIT");
            } catch (...) {
                error = std::current_exception();
                slot.conn->set_read_only(false);
                if (slot.conn->in_transaction()) {
                    try {
                        slot.conn->control("ROLLBACK");
                    } catch (const std::exception& e) {
                        spdlog::error("store: rollback failed: {}", e.what());
                        slot.conn.reset();  // do not reuse a connection in an unknown state
                    }
                }
            }
            if (tx.begun()) db_micros_ += store_micros() - t0;
        }
    }
    if (error) ++work_failed_;
    if (work.done) work.done(error);
}

void SqliteStore::write_loop() {
    t_writer_of = this;
    pthread_setname_np(pthread_self(), "store-writer");
    std::vector<Work> group;
    group.reserve(options_.group_limit);
    for (;;) {
        {
            std::unique_lock lock(queue_mutex_);
            writer_waiting_ = true;
            queue_cv_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            writer_waiting_ = false;
            if (queue_.empty()) return;  // closing, and nothing left
            const auto now = store_micros();
            while (!queue_.empty() && group.size() < options_.group_limit) {
                waits_.observe(now - queue_.front().at);
                group.push_back(std::move(queue_.front().work));
                queue_.pop_front();
            }
            group_started_ = now;
        }
        run_group(group);
        group_started_ = 0;
        group.clear();
    }
}

// Several queued works in one transaction, each under its own savepoint: one that fails rolls
// back alone; none is answered before the group's commit.
void SqliteStore::run_group(std::vector<Work>& group) {
    auto& c = *writer_conn_;
    std::vector<std::exception_ptr> errors(group.size());
    std::vector<std::size_t> in_group;  // works whose changes wait for the commit
    bool open = false;
    const auto t0 = store_micros();
    auto fail_group = [&](const std::string& why) {
        auto e = std::make_exception_ptr(StoreError(why));
        for (auto i : in_group) errors[i] = e;
        in_group.clear();
    };
    for (std::size_t i = 0; i < group.size(); ++i) {
        LazyTx tx(c, true, open);
        try {
            group[i].fn(tx);
            if (tx.begun()) {
                c.control("RELEASE work");
                in_group.push_back(i);
            }
        } catch (...) {
            errors[i] = std::current_exception();
            if (!tx.begun()) continue;
            try {
                if (c.in_transaction()) {
                    c.control("ROLLBACK TO work");
                    c.control("RELEASE work");
                } else {
                    // SQLite gave the whole transaction up (disk full, I/O error): the works
                    // before this one lost their changes too.
                    open = false;
                    fail_group("the write group's transaction was rolled back by the database");
                }
            } catch (const std::exception& e) {
                spdlog::error("store: savepoint rollback failed: {}", e.what());
                if (c.in_transaction()) {
                    try {
                        c.control("ROLLBACK");
                    } catch (...) {
                    }
                }
                open = false;
                fail_group(std::string("the write group's transaction failed: ") + e.what());
            }
        }
    }
    if (open) {
        try {
            c.control("COMMIT");
            ++commits_;
        } catch (const std::exception& e) {
            spdlog::error("store: group commit failed: {}", e.what());
            if (c.in_transaction()) {
                try {
                    c.control("ROLLBACK");
                } catch (...) {
                }
            }
            fail_group(std::string("commit failed: ") + e.what());
        }
    }
    db_micros_ += store_micros() - t0;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (errors[i]) ++work_failed_;
        if (group[i].done) {
            try {
                group[i].done(errors[i]);
            } catch (const std::exception& e) {
                spdlog::error("store: completion failed: {}", e.what());
            }
        }
    }
}

bool SqliteStore::healthy() {
    // A write group that has run for seconds means the writer is stuck (a lock held by another
    // process, a stalled disk): every write would wait.
    const auto started = group_started_.load();
    if (started != 0 && store_micros() - started > 5'000'000) return false;
    const auto now = store_micros();
    if (now - last_probe_.load() < 250'000) return last_probe_ok_;
    last_probe_ = now;
    bool ok = false;
    try {
        submit(Work{Access::Read, {}, [](Transaction& tx) { tx.exec("SELECT 1"); },
                    [&ok](std::exception_ptr e) { ok = !e; }});
    } catch (...) {
        ok = false;
    }
    last_probe_ok_ = ok;
    return ok;
}

StoreStats SqliteStore::stats() const {
    StoreStats s;
    s.commits = commits_;
    s.work_failed = work_failed_;
    s.busy_refusals = busy_refusals_;
    s.db_micros = db_micros_;
    {
        std::lock_guard lock(queue_mutex_);
        s.queued = queue_.size();
    }
    s.queue_capacity = options_.queue_capacity;
    waits_.fill(s);
    return s;
}

namespace {
SchemaVersions read_versions(SqliteConnection& conn) {
    SchemaVersions out;
    if (!conn.query_one("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'")) return out;
    for (const auto& r : conn.query("SELECT area, MAX(version) FROM schema_migrations GROUP BY area"))
        out[r.text(0)] = static_cast<int>(r.integer(1));
    return out;
}
}  // namespace

SchemaVersions SqliteStore::schema_versions() {
    return with(Access::Write, [&](Transaction&) { return read_versions(*writer_conn_); });
}

void SqliteStore::migrate(const std::vector<Migration>& steps, bool whole_schema) {
    // Areas apply in the order given (core first); within an area, versions run 1, 2, 3...
    check_migration_order(steps);
    // On the writer thread, like every write; each step under BEGIN IMMEDIATE, so a second
    // process starting on the same file waits and then finds the step applied.
    transact(Access::Write, [&](Transaction&) {
        auto& conn = *writer_conn_;
        auto in_tx = [&](const std::function<void()>& fn) {
            conn.simple("BEGIN IMMEDIATE");
            try {
                fn();
                conn.simple("COMMIT");
            } catch (...) {
                if (conn.in_transaction()) conn.simple("ROLLBACK");
                throw;
            }
        };
        in_tx([&] {
            refuse_newer_schema(read_versions(conn), steps, whole_schema);
            conn.simple(
                "CREATE TABLE IF NOT EXISTS schema_migrations (area TEXT NOT NULL, version INTEGER NOT NULL, "
                "applied_at INTEGER NOT NULL, PRIMARY KEY (area, version))");
        });
        for (const auto& m : steps) {
            try {
                in_tx([&] {
                    if (conn.query_one("SELECT 1 FROM schema_migrations WHERE area = ? AND version = ?", m.area, m.version))
                        return;
                    conn.simple(m.sql);
                    conn.exec("INSERT INTO schema_migrations (area, version, applied_at) VALUES (?, ?, ?)", m.area,
                              m.version, static_cast<std::int64_t>(std::time(nullptr)));
                    spdlog::info("store: applied migration area={} version={}", m.area, m.version);
                });
            } catch (const std::exception& e) {
                throw StoreError("migration " + m.area + " " + std::to_string(m.version) + " failed: " + e.what());
            }
        }
    });
}

}  // namespace kivo::server
