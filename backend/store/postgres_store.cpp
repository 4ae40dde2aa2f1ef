/*
 * Runs store work on PostgreSQL: submit queues it, a worker thread takes it to its own Connection,
 * and run wraps it in a PgTx, commits, repeats it after conflicts and reports the end through
 * `done`. SQL written for SQLite is adapted on the way, placeholders when a statement is prepared
 * and column types when a migration runs. A separate thread with its own connection keeps the
 * health flag, and migrations use connections of their own. The constructor fills the connections
 * before it starts the workers; the destructor stops new work, drains the queue and then joins the
 * prober.
 */
#include "backend/store/postgres_store.hpp"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include <pqxx/pqxx>
#include <spdlog/spdlog.h>

#include "backend/store/workers.hpp"

namespace kivo::server {

// Numbers the `?` marks in order and copies quoted text and line comments unchanged: "a = ? AND b
// = '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2".
std::string postgres_placeholders(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 8);
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {  // a quoted literal or name, with doubled quotes inside
            // A doubled quote needs no case of its own: 'it''s' is read as two quoted pieces side
            // by side. An unclosed quote runs to the end.
            const auto end = sql.find(c, i + 1);
            const auto stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const auto end = sql.find('\n', i);
            const auto stop = end == std::string_view::npos ? sql.size() : end;
            out.append(sql.substr(i, stop - i));
            i = stop - 1;
        } else if (c == '?') {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// SQLite's INTEGER holds 64 bits and its REAL is a double, while PostgreSQL's types of these names
// are half as wide, so the words are replaced, in upper or lower case. A column named
// `integer_count` is one word and stays.
std::string postgres_schema(std::string_view sql) {
    // Whole words outside quotes only.
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::string out;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const auto end = sql.find(c, i + 1);
            const auto stop = end == std::string_view::npos ? sql.size() : end + 1;
            out.append(sql.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (word_char(c) && (i == 0 || !word_char(sql[i - 1]))) {
            std::size_t j = i;
            while (j < sql.size() && word_char(sql[j])) ++j;
            std::string w(sql.substr(i, j - i));
            std::string upper = w;
            for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (upper == "INTEGER") out += "BIGINT";
            else if (upper == "REAL") out += "DOUBLE PRECISION";
            else out += w;
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

namespace {

// Set as a worker starts, so the work on a thread meets that worker's own Connection and needs no
// lock for it.
thread_local PostgresStore::Connection* t_conn = nullptr;

std::string text_of(const Value& v, bool& is_null) {
    is_null = false;
    return std::visit(
        [&](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                is_null = true;
                return {};
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return std::to_string(x);
            } else if constexpr (std::is_same_v<T, double>) {
                char buf[40];
                // 17 significant digits bring a double back exactly.
                std::snprintf(buf, sizeof buf, "%.17g", x);
                return buf;
            } else {
                return x;
            }
        },
        v);
}

// Picks the C++ type by the column's PostgreSQL type number, as results arrive as text: 't'
// becomes 1, and types without a case stay strings.
Value value_of(const pqxx::field& f, pqxx::oid type) {
    if (f.is_null()) return nullptr;
    const char* s = f.c_str();
    switch (type) {
    case 16: return std::int64_t(s[0] == 't' ? 1 : 0);  // bool
    case 20: case 21: case 23: case 26: return std::int64_t(std::strtoll(s, nullptr, 10));
    case 700: case 701: return std::strtod(s, nullptr);
    case 1700: {  // numeric: SUM() of bigint, for one
        std::string_view v(s, f.size());
        // Up to 18 characters fit a 64-bit integer, whose largest value has 19 digits; a sum such
        // as 1234 stays an integer, while 12.50 or a longer number becomes a double and may lose
        // digits.
        if (v.find_first_of(".eE") == std::string_view::npos && v.size() < 19) return std::int64_t(std::strtoll(s, nullptr, 10));
        return std::strtod(s, nullptr);
    }
    default: return std::string(s, f.size());
    }
}

// Tells which statements get a savepoint, by their text alone. An INSERT with ON CONFLICT gets
// none, so an SQL error in it leaves the transaction unusable.
bool is_plain_insert(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < 6) return false;
    std::string head(sql.substr(i, 6));
    for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head != "INSERT") return false;
    std::string rest(sql);
    for (auto& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return rest.find("ON CONFLICT") == std::string::npos;
}

}  // namespace

struct PostgresStore::Connection {
    // One session for write work and one, read-only, for reads: a read at READ COMMITTED sees
    // no more in a transaction than in single statements, so reads skip BEGIN and COMMIT.
    struct Session {
        std::unique_ptr<pqxx::connection> db;
        std::unordered_map<std::string, std::string> prepared;  // our SQL → statement name
    };
    std::string url;
    Session rw, ro;

    // Opens a session at its first use and again after a loss. Prepared statements live in the
    // server's session, so the map of their names is emptied with it.
    Session& ensure(bool write) {
        auto& s = write ? rw : ro;
        if (s.db && s.db->is_open()) return s;
        s.prepared.clear();
        s.db.reset();
        s.db = std::make_unique<pqxx::connection>(url);
        if (!write) pqxx::nontransaction(*s.db).exec("SET default_transaction_read_only = on");
        return s;
    }
    void drop() {
        rw.db.reset();
        ro.db.reset();
    }
    static const std::string& statement(Session& s, std::string_view sql) {
        auto it = s.prepared.find(std::string(sql));
        if (it != s.prepared.end()) return it->second;
        std::string name = "k" + std::to_string(s.prepared.size() + 1);
        s.db->prepare(name, postgres_placeholders(sql));
        return s.prepared.emplace(std::string(sql), std::move(name)).first->second;
    }
};

namespace {

// The transaction begins at the work's first statement; write work for a player locks that
// player's row first, so the player's next write (in any process) waits for this commit.
class PgTx final : public Transaction {
public:
    PgTx(PostgresStore::Connection& c, const Work& w) : c_(c), w_(w) {}

    Result run(std::string_view sql, std::span<const Value> params) override {
        // PostgreSQL refuses further statements after an error until ROLLBACK; this reports the
        // first cause instead, even when the work caught that exception and went on.
        if (aborted_) throw StoreError("the transaction was aborted by an earlier error: " + aborted_why_);
        begin();
        const std::string& name = PostgresStore::Connection::statement(*session_, sql);
        // Sized at once and kept until the call returns, since ptrs points into these strings.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> ptrs(params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            bool null = false;
            texts[i] = text_of(params[i], null);
            ptrs[i] = null ? nullptr : texts[i].c_str();
        }
        // A plain INSERT may break a constraint that the caller handles; a savepoint keeps the
        // transaction usable after it.
        const bool guard = w_.access == Access::Write && is_plain_insert(sql);
        if (guard) tx_->exec0("SAVEPOINT kivo_stmt");
        pqxx::result r;
        try {
            r = tx_->exec_prepared(name, pqxx::prepare::make_dynamic_params(ptrs));
            if (guard) tx_->exec0("RELEASE SAVEPOINT kivo_stmt");
        } catch (const pqxx::broken_connection&) {
            // This and the next case keep their pqxx type, by which PostgresStore::run decides to
            // repeat the work; the rollback case must stand before sql_error, its base.
            throw;
        } catch (const pqxx::transaction_rollback&) {
            throw;  // deadlock or serialization failure: the work runs again
        } catch (const pqxx::sql_error& e) {
            const bool constraint = dynamic_cast<const pqxx::integrity_constraint_violation*>(&e) != nullptr;
            if (guard) {
                // Undoes the failed INSERT alone, so the work can catch the StoreError and go on,
                // as create_account does to draw new random values.
                tx_->exec0("ROLLBACK TO SAVEPOINT kivo_stmt");
                tx_->exec0("RELEASE SAVEPOINT kivo_stmt");
            } else {
                aborted_ = true;
                aborted_why_ = e.what();
            }
            throw StoreError(e.what(), constraint);
        }
        Result out;
        out.changes = static_cast<std::int64_t>(r.affected_rows());
        const auto ncol = r.columns();
        std::vector<pqxx::oid> types(ncol);
        for (pqxx::row::size_type i = 0; i < ncol; ++i) types[i] = r.column_type(i);
        out.rows.reserve(r.size());
        for (const auto& row : r) {
            Row x;
            x.cols.reserve(ncol);
            for (pqxx::row::size_type i = 0; i < ncol; ++i) x.cols.push_back(value_of(row[i], types[i]));
            out.rows.push_back(std::move(x));
        }
        return out;
    }

    // Write work that has not committed rolls back here (its own exception, or the store's).
    ~PgTx() override {
        if (!open_) return;
        try {
            tx_->exec0("ROLLBACK");
        } catch (...) {
            tx_.reset();
            c_.drop();  // a session in an unknown state is not reused
        }
    }

    bool begun() const { return tx_ != nullptr; }
    void commit() {
        if (!tx_) return;
        if (!open_) return tx_->commit();  // reads: nothing to end
        open_ = false;  // a failed COMMIT leaves nothing to roll back; the outcome is reported unknown
        tx_->exec0("COMMIT");
    }
    std::uint64_t started() const { return started_; }

private:
    void begin() {
        if (tx_) return;
        // Taken before ensure, so a reconnect and the wait for the player's lock count as database
        // time.
        started_ = store_micros();
        session_ = &c_.ensure(w_.access == Access::Write);
        if (w_.access == Access::Write) {
            // BEGIN and the player's lock in one round trip (simple protocol, the id quoted by libpq).
            tx_ = std::make_unique<pqxx::nontransaction>(*session_->db);
            // Set before sending: BEGIN may succeed and the row lock fail, and the destructor must
            // then still roll back.
            open_ = true;
            // An id without an account row locks nothing and is no error.
            if (w_.player.empty()) tx_->exec0("BEGIN");
            else tx_->exec("BEGIN; SELECT 1 FROM accounts WHERE id = " + tx_->quote(w_.player) + " FOR UPDATE");
        } else {
            tx_ = std::make_unique<pqxx::nontransaction>(*session_->db);
        }
    }

    PostgresStore::Connection& c_;
    const Work& w_;
    PostgresStore::Connection::Session* session_ = nullptr;
    std::unique_ptr<pqxx::transaction_base> tx_;
    bool open_ = false;  // write work's BEGIN was sent and neither COMMIT nor ROLLBACK yet
    bool aborted_ = false;
    std::string aborted_why_;
    std::uint64_t started_ = 0;
};

}  // namespace

// Connects once on the calling thread, so a wrong URL fails here and not in the first work. The
// workers' sessions open only when needed: with 4 connections there can be 8 sessions, a read and
// a write one per worker, plus the prober's.
PostgresStore::PostgresStore(std::string url, StoreOptions options) : url_(std::move(url)), options_(options) {
    // A database that is gone fails fast (a URL's own connect_timeout wins).
    if (url_.find("connect_timeout=") == std::string::npos)
        url_ += (url_.find('?') == std::string::npos ? "?" : "&") + std::string("connect_timeout=3");
    try {
        pqxx::connection probe(url_);
        pqxx::nontransaction(probe).exec("SELECT 1");
    } catch (const std::exception& e) {
        throw StoreError(std::string("cannot connect to PostgreSQL: ") + e.what());
    }
    healthy_ = true;
    const int n = std::max(1, options_.connections);
    for (int i = 0; i < n; ++i) {
        conns_.push_back(std::make_unique<Connection>());
        conns_.back()->url = url_;
    }
    // conns_ must be complete before this line: the workers pick their Connection from it by index
    // as they start.
    workers_ = std::make_unique<Workers>("postgres", n, std::max<std::size_t>(1, options_.queue_capacity),
                                         [this](int i) { t_conn = conns_[static_cast<std::size_t>(i)].get(); });
    prober_ = std::thread([this] { probe_loop(); });
}

PostgresStore::~PostgresStore() {
    stopping_ = true;
    workers_->stop();  // the queued work is done first
    if (prober_.joinable()) prober_.join();
}

void PostgresStore::submit(Work work) {
    if (workers_->on_worker_thread()) throw StoreError("store work cannot wait for other store work");
    if (stopping_) throw StoreError("the store is closing");
    const auto queued_at = store_micros();
    if (!workers_->try_post([this, w = std::move(work), queued_at]() mutable {
            waits_.observe(store_micros() - queued_at);
            run(*t_conn, w);
        })) {
        if (stopping_) throw StoreError("the store is closing");
        ++busy_refusals_;
        throw StoreBusy("the store's queue is full (" + std::to_string(options_.queue_capacity) + ")");
    }
}

// Runs one piece of work to its end. Each attempt has a new PgTx, which is destroyed, rolling
// back, before a catch block runs, so the pause between attempts holds no locks. `fn` may run up
// to nine times and must rebuild what it keeps outside the transaction.
void PostgresStore::run(Connection& c, Work& work) {
    std::exception_ptr error;
    for (int attempt = 0;; ++attempt) {
        error = nullptr;
        bool committing = false;
        try {
            PgTx tx(c, work);
            work.fn(tx);
            if (tx.begun()) {
                // From here a lost connection may hide a finished COMMIT, so the work is not
                // repeated.
                committing = true;
                tx.commit();
                ++commits_;
                db_micros_ += store_micros() - tx.started();
            }
            break;
        } catch (const pqxx::transaction_rollback& e) {
            if (attempt < 8) {
                ++retries_;
                // The pause doubles from 200 µs to 6400 µs at attempt 5 and stays there; eight
                // retries sleep about 25 ms in all.
                std::this_thread::sleep_for(std::chrono::microseconds(200 << std::min(attempt, 5)));
                continue;
            }
            error = std::make_exception_ptr(StoreError(std::string("gave up after repeated conflicts: ") + e.what()));
        } catch (const pqxx::in_doubt_error& e) {
            c.drop();
            error = std::make_exception_ptr(StoreError(std::string("the commit's outcome is unknown: ") + e.what()));
        } catch (const pqxx::broken_connection& e) {
            // The attempt count is shared with conflicts, so only a loss on the very first run,
            // before its commit, is repeated; ensure then opens new sessions.
            c.drop();
            // Before the commit nothing was kept: once reconnected, the work can run again.
            if (!committing && attempt < 1) continue;
            error = std::make_exception_ptr(StoreError(std::string("lost the database connection: ") + e.what()));
        } catch (...) {
            error = std::current_exception();
        }
        break;
    }
    if (error) ++work_failed_;
    // Called once per work, after the transaction ended, on the worker thread; a null error means
    // success. A std::exception from it is logged, so it cannot end the worker.
    if (work.done) {
        try {
            work.done(error);
        } catch (const std::exception& e) {
            spdlog::error("store: completion failed: {}", e.what());
        }
    }
}

// Asks on its own connection, so busy workers do not make the database look dead. The flag still
// holds the last result when the logs are written, so only a change is logged.
void PostgresStore::probe_loop() {
    std::unique_ptr<pqxx::connection> c;
    while (!stopping_) {
        bool ok = false;
        try {
            if (!c || !c->is_open()) c = std::make_unique<pqxx::connection>(url_);
            pqxx::nontransaction(*c).exec("SELECT 1");
            ok = true;
        } catch (const std::exception& e) {
            c.reset();
            if (healthy_) spdlog::error("store: PostgreSQL does not answer: {}", e.what());
        }
        if (ok && !healthy_) spdlog::info("store: PostgreSQL answers again");
        healthy_ = ok;
        // Half a second in slices of 50 ms, so closing the store need not wait for all of it.
        for (int i = 0; i < 10 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

StoreStats PostgresStore::stats() const {
    StoreStats s;
    s.commits = commits_;
    s.work_failed = work_failed_;
    s.busy_refusals = busy_refusals_;
    s.db_micros = db_micros_;
    s.queued = workers_->queued();
    s.queue_capacity = std::max<std::size_t>(1, options_.queue_capacity);
    waits_.fill(s);
    return s;
}

namespace {
SchemaVersions read_versions(pqxx::transaction_base& tx) {
    // A database without the table gives an empty map instead of an error, which would also spoil
    // the caller's transaction.
    SchemaVersions out;
    // to_regclass follows the search path, as the unqualified names of the steps do.
    if (tx.exec1("SELECT to_regclass('schema_migrations') IS NOT NULL")[0].as<bool>() == false) return out;
    for (const auto& r : tx.exec("SELECT area, MAX(version) FROM schema_migrations GROUP BY area"))
        out[r[0].as<std::string>()] = r[1].as<int>();
    return out;
}
}  // namespace

SchemaVersions PostgresStore::schema_versions() {
    try {
        pqxx::connection c(url_);
        pqxx::read_transaction tx(c);
        return read_versions(tx);
    } catch (const std::exception& e) {
        throw StoreError(std::string("cannot read the schema's version: ") + e.what());
    }
}

void PostgresStore::migrate(const std::vector<Migration>& steps, bool whole_schema) {
    check_migration_order(steps);
    try {
        pqxx::connection c(url_);
        // Several processes may start at once: one migrates, the others wait and find it done.
        // The lock goes with the connection, also when a step fails.
        pqxx::nontransaction(c).exec("SELECT pg_advisory_lock(7350001)");
        {
            // Checked under the lock and before anything is created, so a refused database stays
            // as it was.
            pqxx::work w(c);
            refuse_newer_schema(read_versions(w), steps, whole_schema);
            w.exec0(
                "CREATE TABLE IF NOT EXISTS schema_migrations (area TEXT NOT NULL, version BIGINT NOT NULL, "
                "applied_at BIGINT NOT NULL, PRIMARY KEY (area, version))");
            w.commit();
        }
        // One transaction per step: a failure keeps the steps before it, and the next start goes
        // on from the failed one.
        for (const auto& m : steps) {
            pqxx::work w(c);
            auto applied = w.exec_params("SELECT 1 FROM schema_migrations WHERE area = $1 AND version = $2", m.area,
                                         m.version);
            if (!applied.empty()) continue;
            try {
                w.exec(postgres_schema(m.sql));
                // Written in the step's own transaction, so a step is recorded exactly when its
                // changes are kept.
                w.exec_params("INSERT INTO schema_migrations (area, version, applied_at) VALUES ($1, $2, $3)", m.area,
                              m.version, static_cast<std::int64_t>(std::time(nullptr)));
                w.commit();
                spdlog::info("store: applied migration area={} version={}", m.area, m.version);
            } catch (const std::exception& e) {
                throw StoreError("migration " + m.area + " " + std::to_string(m.version) + " failed: " + e.what());
            }
        }
        pqxx::nontransaction(c).exec("SELECT pg_advisory_unlock(7350001)");
    } catch (const StoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw StoreError(std::string("migration failed: ") + e.what());
    }
}

}  // namespace kivo::server
