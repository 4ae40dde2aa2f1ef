#pragma once
// Backups of a SQLite database while the server runs (SQLite's online backup API), restore into
// a database no server has open, and the lock that tells the two apart. PostgreSQL is backed up
// with pg_dump/pg_restore (backend/README.md).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "backend/store/store.hpp"

namespace kivo::server {

// flock() on the database file itself, which SQLite's own (fcntl) locks never meet: every
// SqliteStore holds it shared for as long as it has the file open; restore takes it exclusive.
// The kernel drops it with the process, so a killed server leaves no stale lock.
class DatabaseFileLock {
public:
    enum class Mode { Shared, Exclusive };
    // Creates the file when missing; throws StoreError when the lock is held the other way.
    DatabaseFileLock(const std::filesystem::path& db, Mode mode);
    ~DatabaseFileLock();
    DatabaseFileLock(const DatabaseFileLock&) = delete;
    DatabaseFileLock& operator=(const DatabaseFileLock&) = delete;

private:
    int fd_ = -1;
};

struct BackupResult {
    std::uint64_t pages = 0;
    std::uint64_t bytes = 0;
};

// A consistent copy of `db` as of the moment the copy began (one read transaction, so writes
// go on meanwhile), written to `out` in rollback-journal mode (one self-contained file, owner
// only): first beside it, checked with PRAGMA integrity_check, then renamed into place.
BackupResult backup_sqlite(const std::filesystem::path& db, const std::filesystem::path& out);

struct RestoreResult {
    std::filesystem::path previous;  // where the replaced database's content went (empty: there was none)
};

// Replaces the content of `db` with the backup `from` after checking it (integrity, a kivo
// schema not newer than `steps`). Refuses while a server has `db` open. The content it replaces
// is first copied to `<db>.before-restore-<UTC time>`, so nothing is lost.
RestoreResult restore_sqlite(const std::filesystem::path& from, const std::filesystem::path& db,
                             const std::vector<Migration>& steps);

}  // namespace kivo::server
