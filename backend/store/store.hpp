#pragma once
// The server's storage: one interface over SQL databases (SQLite, PostgreSQL).
//
// Work runs in a transaction: committed when the function returns, rolled back when it throws.
// The transaction begins at the work's first statement (work that runs no SQL opens none). Write
// work for one player never interleaves with other write work for that player, in this process
// or any other sharing the database. Store::submit() queues work off the caller's thread and
// reports after the commit; Store::transact() waits for it. SQL uses '?' placeholders and bound
// parameters only; never build SQL from outside input.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::server {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct StoreError : std::runtime_error {
    StoreError(const std::string& what, bool constraint_violation = false)
        : std::runtime_error(what), constraint(constraint_violation) {}
    bool constraint;  // a UNIQUE/PRIMARY KEY/FOREIGN KEY/CHECK constraint refused the change
};

// The database holds schema steps this program does not know: a newer kivo-server upgraded it.
struct SchemaTooNew : StoreError {
    using StoreError::StoreError;
};

// The store's queue is full: the caller should answer "try again" rather than wait.
struct StoreBusy : StoreError {
    using StoreError::StoreError;
};

struct Row {
    std::vector<Value> cols;
    bool is_null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(cols.at(i)); }
    std::int64_t integer(std::size_t i) const;  // throws StoreError on a non-integer column
    double real(std::size_t i) const;
    const std::string& text(std::size_t i) const;  // throws StoreError on a non-text column
};

struct Result {
    std::vector<Row> rows;
    std::int64_t changes = 0;  // rows changed by an INSERT/UPDATE/DELETE
};

class Transaction {
public:
    virtual ~Transaction() = default;
    virtual Result run(std::string_view sql, std::span<const Value> params) = 0;
    // Whether UPDATE ... RETURNING costs less than the UPDATE and a SELECT after it: it saves a
    // round trip to a database server, while SQLite buffers the returned rows in a temporary table.
    virtual bool returning_is_cheaper() const { return true; }

    template <class... A>
    Result exec(std::string_view sql, A&&... args) {
        const Value params[] = {Value(), to_value(std::forward<A>(args))...};
        return run(sql, std::span<const Value>(params + 1, sizeof...(A)));
    }
    template <class... A>
    std::vector<Row> query(std::string_view sql, A&&... args) {
        return exec(sql, std::forward<A>(args)...).rows;
    }
    template <class... A>
    std::optional<Row> query_one(std::string_view sql, A&&... args) {
        auto rows = query(sql, std::forward<A>(args)...);
        if (rows.empty()) return std::nullopt;
        return std::optional<Row>(std::move(rows.front()));
    }

private:
    static Value to_value(std::nullptr_t) { return nullptr; }
    static Value to_value(bool v) { return std::int64_t(v ? 1 : 0); }
    template <class I>
        requires std::is_integral_v<std::remove_cvref_t<I>>
    static Value to_value(I v) { return static_cast<std::int64_t>(v); }
    static Value to_value(double v) { return v; }
    static Value to_value(std::string v) { return Value(std::move(v)); }
    static Value to_value(std::string_view v) { return std::string(v); }
    static Value to_value(const char* v) { return std::string(v); }
    static Value to_value(Value v) { return v; }
};

enum class Access {
    Read,   // reads only; runs beside other transactions
    Write,  // may change state; write transactions run one at a time
};

// One schema step of one area. Versions of an area start at 1 and are applied in order, once.
// The database records each applied step in `schema_migrations` (area, version, applied_at):
// that table is the schema's version.
struct Migration {
    std::string area;
    int version;
    std::string sql;  // may hold several statements
};

// The highest applied version of each area (empty for a new database).
using SchemaVersions = std::map<std::string, int>;

// Checks that each area's steps are numbered 1, 2, 3...; throws StoreError.
void check_migration_order(const std::vector<Migration>& steps);
// Throws SchemaTooNew, naming every area the database has past the steps given (and, when the
// steps are the program's whole schema, every area they do not name).
void refuse_newer_schema(const SchemaVersions& database, const std::vector<Migration>& steps, bool whole_schema);

// One unit of store work.
struct Work {
    Access access = Access::Write;
    // The player whose rows the work changes: a database shared by several processes locks that
    // player for the transaction. Empty for work without a player.
    std::string player;
    std::function<void(Transaction&)> fn;
    // Called exactly once, on a store thread or the caller's: nullptr after the commit, else the
    // failure (fn's own exception, or the store's). Keep it short: it runs where the next work waits.
    std::function<void(std::exception_ptr)> done;
};

// Upper bounds (seconds) of the wait histogram: how long work waited before a connection took
// it (PostgreSQL: a pool worker; SQLite: the writer's next group).
inline constexpr std::array<double, 12> kStoreWaitBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                             0.01,   0.025,   0.05,   0.1,   0.25,   1.0};

// What the store has done since it opened (for the metrics page).
struct StoreStats {
    std::uint64_t commits = 0;        // transactions committed (a write group counts once)
    std::uint64_t work_failed = 0;    // work whose transaction or savepoint was rolled back
    std::uint64_t busy_refusals = 0;  // submits refused with StoreBusy
    std::uint64_t db_micros = 0;      // time spent running SQL, begin to commit
    std::size_t queued = 0;           // work waiting now
    std::size_t queue_capacity = 0;   // queued work before StoreBusy
    std::array<std::uint64_t, kStoreWaitBuckets.size() + 1> wait_buckets{};  // per bucket; the last is +Inf
    std::uint64_t waits = 0, wait_micros = 0;
};

// Thread-safe: the stores observe each work's wait as a connection takes it.
class StoreWaits {
public:
    void observe(std::uint64_t micros) {
        std::size_t b = 0;
        while (b < kStoreWaitBuckets.size() && static_cast<double>(micros) > kStoreWaitBuckets[b] * 1e6) ++b;
        buckets_[b].fetch_add(1, std::memory_order_relaxed);
        count_.fetch_add(1, std::memory_order_relaxed);
        micros_.fetch_add(micros, std::memory_order_relaxed);
    }
    void fill(StoreStats& s) const {
        for (std::size_t b = 0; b < buckets_.size(); ++b) s.wait_buckets[b] = buckets_[b].load(std::memory_order_relaxed);
        s.waits = count_.load(std::memory_order_relaxed);
        s.wait_micros = micros_.load(std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<std::uint64_t>, kStoreWaitBuckets.size() + 1> buckets_{};
    std::atomic<std::uint64_t> count_{0}, micros_{0};
};

class Store {
public:
    virtual ~Store() = default;
    // Applies the steps not yet applied, in order, each in its own transaction; throws StoreError.
    // Before changing anything, refuses (SchemaTooNew) a database newer than the steps; with
    // whole_schema the steps are all the program has, so an area they lack is newer too.
    virtual void migrate(const std::vector<Migration>& steps, bool whole_schema = false) = 0;
    // What the database is at now; never changes it.
    virtual SchemaVersions schema_versions() = 0;
    // Queues work; may run it (and call done) before returning. Throws StoreBusy when the queue
    // is full, and StoreError when the store is closing; done is then never called.
    virtual void submit(Work work) = 0;
    // Cheap and never queued behind writes: false when the database does not answer.
    virtual bool healthy() = 0;
    virtual StoreStats stats() const = 0;
    // "sqlite" or "postgres".
    virtual const char* kind() const = 0;

    // Runs fn in a transaction and waits for its commit; rethrows fn's exception.
    void transact(Access access, const std::function<void(Transaction&)>& fn, std::string player = {});

    template <class F>
    auto with(Access access, F&& fn) {
        using R = std::invoke_result_t<F&, Transaction&>;
        if constexpr (std::is_void_v<R>) {
            transact(access, fn);
        } else {
            std::optional<R> out;
            transact(access, [&](Transaction& tx) { out.emplace(fn(tx)); });
            return std::move(*out);
        }
    }
};

struct StoreOptions {
    std::size_t queue_capacity = 8192;  // queued work before StoreBusy
    std::size_t group_limit = 256;      // write work committed together (SQLite)
    int connections = 8;                // worker connections (PostgreSQL)
};

// "var/kivo.sqlite", "sqlite:var/kivo.sqlite", "sqlite:///abs/path" or "file:..." open SQLite;
// "postgres://user@host:port/db" (or "postgresql://...") opens PostgreSQL. Other schemes are
// refused with a clear StoreError.
std::unique_ptr<Store> open_store(const std::string& location, const StoreOptions& options = {});
bool is_postgres_location(const std::string& location);
// The file of a SQLite location; throws StoreError for other schemes.
std::filesystem::path sqlite_path_of(const std::string& location);

// Monotonic microseconds, for the stores' time accounting.
inline std::uint64_t store_micros() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace kivo::server
