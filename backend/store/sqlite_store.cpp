#include "backend/store/sqlite_store.hpp"

#include <algorithm>
#include <map>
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
        simple("PRAGMA journal_mode=WAL");
        simple("PRAGMA synchronous=NORMAL");
        simple("PRAGMA foreign_keys=ON");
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
        auto it = cache_.find(std::string(sql));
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
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

SqliteStore::SqliteStore(std::filesystem::path path) : path_(std::move(path)) {
    if (path_.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        if (ec) throw StoreError("cannot create " + path_.parent_path().string() + ": " + ec.message());
    }
    checkin(checkout());  // opens once now so a bad path fails at start
}

SqliteStore::~SqliteStore() {
    std::lock_guard lock(pool_mutex_);
    idle_.clear();
}

std::unique_ptr<SqliteConnection> SqliteStore::checkout() {
    {
        std::lock_guard lock(pool_mutex_);
        if (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            return c;
        }
    }
    return std::make_unique<SqliteConnection>(path_);
}

void SqliteStore::checkin(std::unique_ptr<SqliteConnection> c) {
    std::lock_guard lock(pool_mutex_);
    idle_.push_back(std::move(c));
}

void SqliteStore::transact(Access access, const std::function<void(Transaction&)>& fn) {
    auto conn = checkout();
    std::unique_lock<std::mutex> write_lock;
    if (access == Access::Write) write_lock = std::unique_lock(write_mutex_);
    try {
        conn->control(access == Access::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
        conn->set_read_only(access == Access::Read);
        fn(*conn);
        conn->set_read_only(false);
        conn->control("COMMIT");
    } catch (...) {
        conn->set_read_only(false);
        if (conn->in_transaction()) {
            try {
                conn->control("ROLLBACK");
            } catch (const std::exception& e) {
                spdlog::error("store: rollback failed: {}", e.what());
                conn.reset();  // do not reuse a connection in an unknown state
            }
        }
        if (conn) checkin(std::move(conn));
        throw;
    }
    checkin(std::move(conn));
}

void SqliteStore::migrate(const std::vector<Migration>& steps) {
    transact(Access::Write, [](Transaction& tx) {
        tx.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (area TEXT NOT NULL, version INTEGER NOT NULL, "
            "applied_at INTEGER NOT NULL, PRIMARY KEY (area, version))");
    });
    // Areas apply in the order given (core first); within an area, versions run 1, 2, 3...
    std::map<std::string, int> last;
    for (const auto& m : steps) {
        const int expected = last[m.area] + 1;
        if (m.version != expected)
            throw StoreError("migrations of area \"" + m.area + "\" must be numbered 1, 2, 3...; found version " +
                             std::to_string(m.version) + " where " + std::to_string(expected) + " was expected");
        last[m.area] = m.version;
    }
    const auto& sorted = steps;
    auto conn = checkout();
    std::lock_guard write_lock(write_mutex_);
    for (const auto& m : sorted) {
        auto applied = conn->query_one("SELECT 1 FROM schema_migrations WHERE area = ? AND version = ?", m.area, m.version);
        if (applied) continue;
        try {
            conn->simple("BEGIN IMMEDIATE");
            conn->simple(m.sql);
            conn->exec("INSERT INTO schema_migrations (area, version, applied_at) VALUES (?, ?, strftime('%s','now'))",
                       m.area, m.version);
            conn->simple("COMMIT");
            spdlog::info("store: applied migration area={} version={}", m.area, m.version);
        } catch (const std::exception& e) {
            if (conn->in_transaction()) conn->simple("ROLLBACK");
            checkin(std::move(conn));
            throw StoreError("migration " + m.area + " " + std::to_string(m.version) + " failed: " + e.what());
        }
    }
    checkin(std::move(conn));
}

}  // namespace kivo::server
