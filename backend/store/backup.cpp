/*
 * Copies a live SQLite database into a checked file and puts such a file back in place of a
 * database's content. Both ways go through copy_pages and check_integrity on short-lived Db
 * handles. A backup is built under a temporary name and renamed only once it is checked and
 * synced. A restore checks the source first, then takes the exclusive file lock, saves the old
 * content with backup_sqlite and only then overwrites it.
 */
#include "backend/store/backup.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <spdlog/spdlog.h>
#include <sqlite3.h>

namespace kivo::server {
namespace {

// Owns one SQLite connection and closes it on scope exit, also when an exception passes.
struct Db {
    sqlite3* db = nullptr;
    Db(const std::filesystem::path& path, int flags) {
        const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails; it carries the message
            // and must still be closed. It is null only when memory ran out.
            std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close_v2(db);
            db = nullptr;
            throw StoreError("cannot open " + path.string() + ": " + msg);
        }
        sqlite3_busy_timeout(db, 5000);
    }
    ~Db() { sqlite3_close_v2(db); }
    void exec(const char* sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            throw StoreError(std::string(sql) + ": " + msg);
        }
    }
    // The first column of each row, as text.
    std::vector<std::string> column(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
            throw StoreError(std::string(sql) + ": " + sqlite3_errmsg(db));
        std::vector<std::string> out;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // SQLite returns a null pointer for NULL, which becomes an empty string.
            auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out.emplace_back(t ? t : "");
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw StoreError(std::string(sql) + ": " + sqlite3_errmsg(db));
        return out;
    }
};

// Copies every page of src into dst in one step: one read transaction of src, so the copy is
// the database as of its start while other connections keep writing.
std::uint64_t copy_pages(sqlite3* src, sqlite3* dst) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b) throw StoreError(std::string("backup cannot start: ") + sqlite3_errmsg(dst));
    int rc;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Busy and locked are the results worth waiting out: it tries again every 20 ms for up to 30
    // seconds, then the last result makes the copy fail.
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before finish, which frees the handle.
    const std::uint64_t pages = static_cast<std::uint64_t>(sqlite3_backup_pagecount(b));
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw StoreError(std::string("backup failed: ") + sqlite3_errstr(rc));
    return pages;
}

void check_integrity(Db& db, const std::filesystem::path& what) {
    // SQLite answers one row "ok" for a sound file, otherwise a row per problem, of which the
    // first goes into the error.
    auto rows = db.column("PRAGMA integrity_check");
    if (rows.size() != 1 || rows[0] != "ok")
        throw StoreError(what.string() + " fails its integrity check: " + (rows.empty() ? "no answer" : rows[0]));
}

// Best effort: a path that cannot be opened is skipped, and a failed sync is not reported.
void fsync_path(const std::filesystem::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string utc_stamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

bool has_tables(Db& db) { return !db.column("SELECT name FROM sqlite_master WHERE type = 'table' LIMIT 1").empty(); }

}  // namespace

DatabaseFileLock::DatabaseFileLock(const std::filesystem::path& db, Mode mode) {
    fd_ = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw StoreError("cannot open database " + db.string() + ": " + std::strerror(errno));
    if (::flock(fd_, (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
        // Saved first, since close may overwrite errno.
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        if (e != EWOULDBLOCK) throw StoreError("cannot lock database " + db.string() + ": " + std::strerror(e));
        throw StoreError(mode == Mode::Shared
                             ? "database " + db.string() + " is being restored (kivo-server restore holds it); start the server once it has finished"
                             : "database " + db.string() + " is in use by a running kivo-server; stop it before restoring");
    }
}

DatabaseFileLock::~DatabaseFileLock() {
    if (fd_ >= 0) ::close(fd_);
}

BackupResult backup_sqlite(const std::filesystem::path& db, const std::filesystem::path& out) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(db, ec)) throw StoreError("no database at " + db.string());
    // When `out` does not exist yet, nothing is thrown and the comparison is simply false.
    if (std::filesystem::equivalent(db, out, ec)) throw StoreError("the backup cannot be the database itself");
    const auto partial = std::filesystem::path(out.string() + ".partial");
    // A leftover of an interrupted run would make the O_EXCL open below fail.
    std::filesystem::remove(partial, ec);
    {
        // Owner only: the copy holds every player's data.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw StoreError("cannot write " + partial.string() + ": " + std::strerror(errno));
        ::close(fd);
    }
    BackupResult r;
    try {
        Db src(db, SQLITE_OPEN_READONLY);
        Db dst(partial, SQLITE_OPEN_READWRITE);
        if (!has_tables(src)) throw StoreError(db.string() + " holds no tables: not a kivo database");
        r.pages = copy_pages(src.db, dst.db);
        // One self-contained file: no -wal beside it to lose when it is moved.
        dst.exec("PRAGMA journal_mode=DELETE");
        check_integrity(dst, partial);
    } catch (...) {
        // Both handles are closed by now, as unwinding left the try block.
        std::filesystem::remove(partial, ec);
        throw;
    }
    // Synced before the rename, so that a crash cannot leave the final name on unwritten content;
    // syncing the directory afterwards makes the rename itself last.
    fsync_path(partial, O_RDONLY);
    std::filesystem::rename(partial, out, ec);
    if (ec) throw StoreError("cannot move the backup to " + out.string() + ": " + ec.message());
    fsync_path(out.has_parent_path() ? out.parent_path() : ".", O_RDONLY | O_DIRECTORY);
    r.bytes = std::filesystem::file_size(out, ec);
    return r;
}

RestoreResult restore_sqlite(const std::filesystem::path& from, const std::filesystem::path& db,
                             const std::vector<Migration>& steps) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(from, ec)) throw StoreError("no backup at " + from.string());
    if (std::filesystem::equivalent(from, db, ec)) throw StoreError("the backup is the database itself");
    // The backup is fully checked before `db` is locked or touched, so a refused one changes
    // nothing.
    Db src(from, SQLITE_OPEN_READONLY);
    check_integrity(src, from);
    if (src.column("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'").empty())
        throw StoreError(from.string() + " is not a kivo-server database (no schema_migrations table)");
    SchemaVersions versions;
    for (const auto& row : src.column("SELECT area || ' ' || MAX(version) FROM schema_migrations GROUP BY area")) {
        // A row reads like "core 3"; splitting at the last space keeps an area name with spaces
        // whole.
        const auto space = row.rfind(' ');
        versions[row.substr(0, space)] = std::stoi(row.substr(space + 1));
    }
    refuse_newer_schema(versions, steps, true);

    if (db.has_parent_path()) std::filesystem::create_directories(db.parent_path(), ec);
    // Held until the function returns, and released after dst is closed because it is declared
    // earlier. It also creates a missing file, which the SQLITE_OPEN_READWRITE opens below would
    // not do.
    DatabaseFileLock lock(db, DatabaseFileLock::Mode::Exclusive);
    RestoreResult r;
    {
        Db current(db, SQLITE_OPEN_READWRITE);
        // A file the lock has just created has no tables, so there is nothing to save and
        // `previous` stays empty. If saving fails, the exception leaves the old content in place.
        if (has_tables(current)) {
            r.previous = db.string() + ".before-restore-" + utc_stamp();
            backup_sqlite(db, r.previous);
        }
    }
    Db dst(db, SQLITE_OPEN_READWRITE);
    // The copy takes the backup's journal mode; the server's own is WAL.
    copy_pages(src.db, dst.db);
    dst.exec("PRAGMA journal_mode=WAL");
    check_integrity(dst, db);
    return r;
}

}  // namespace kivo::server
