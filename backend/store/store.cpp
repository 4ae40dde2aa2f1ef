/*
 * Holds what both database backends share: typed reads of result columns, a blocking call built on
 * the asynchronous submit(), checks on migration lists, and the choice of backend from a location
 * string. open_store() sends postgres URLs to one backend and turns everything else into a file
 * path for the other. The two migration checks only compare version numbers and throw, so a caller
 * runs them before it changes the schema.
 */
#include "backend/store/store.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "backend/store/postgres_store.hpp"
#include "backend/store/sqlite_store.hpp"

namespace kivo::server {

// Strict: a REAL, text or NULL column throws StoreError. An index past the last column throws
// std::out_of_range from at() instead.
std::int64_t Row::integer(std::size_t i) const {
    if (auto* v = std::get_if<std::int64_t>(&cols.at(i))) return *v;
    throw StoreError("column " + std::to_string(i) + " is not an integer");
}

double Row::real(std::size_t i) const {
    if (auto* v = std::get_if<double>(&cols.at(i))) return *v;
    // Integers are widened, so a column holding 3 reads as 3.0; beyond 2^53 the result may be
    // rounded.
    if (auto* v = std::get_if<std::int64_t>(&cols.at(i))) return static_cast<double>(*v);
    throw StoreError("column " + std::to_string(i) + " is not a number");
}

// The reference points into this row and dies with it.
const std::string& Row::text(std::size_t i) const {
    if (auto* v = std::get_if<std::string>(&cols.at(i))) return *v;
    throw StoreError("column " + std::to_string(i) + " is not text");
}

void Store::transact(Access access, const std::function<void(Transaction&)>& fn, std::string player) {
    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        std::exception_ptr error;
    };
    // Shared with the callback, which may still be unlocking the mutex when the waiter wakes and
    // returns.
    auto w = std::make_shared<Wait>();
    // Capturing fn by reference holds because this call does not return until the work has
    // reported back.
    submit(Work{access, std::move(player), [&fn](Transaction& tx) { fn(tx); },
                [w](std::exception_ptr e) {
                    std::lock_guard lock(w->m);
                    w->error = std::move(e);
                    w->finished = true;
                    w->cv.notify_all();
                }});
    // Locked only after submit(): SQLite reads call the callback on this same thread before
    // submit() returns, and would deadlock on a mutex already held. The predicate then finds
    // finished set and does not wait.
    std::unique_lock lock(w->m);
    w->cv.wait(lock, [&] { return w->finished; });
    if (w->error) std::rethrow_exception(w->error);
}

void check_migration_order(const std::vector<Migration>& steps) {
    std::map<std::string, int> last;
    for (const auto& m : steps) {
        // A new area starts from 0, so its first step must be 1. Areas may interleave: a 1, b 1, a
        // 2 passes, while a 1, a 3 throws at 3, expecting 2.
        const int expected = last[m.area] + 1;
        if (m.version != expected)
            throw StoreError("migrations of area \"" + m.area + "\" must be numbered 1, 2, 3...; found version " +
                             std::to_string(m.version) + " where " + std::to_string(expected) + " was expected");
        last[m.area] = m.version;
    }
}

void refuse_newer_schema(const SchemaVersions& database, const std::vector<Migration>& steps, bool whole_schema) {
    SchemaVersions known;
    for (const auto& m : steps) known[m.area] = std::max(known[m.area], m.version);
    std::string newer;
    for (const auto& [area, version] : database) {
        auto it = known.find(area);
        std::string what;
        if (it == known.end()) {
            // Without whole_schema the steps may cover only some areas, so an area they lack
            // proves nothing.
            if (!whole_schema) continue;
            what = "area \"" + area + "\" (version " + std::to_string(version) + ") is unknown to it";
        } else if (version > it->second) {
            what = "area \"" + area + "\" is at version " + std::to_string(version) + ", it knows up to " +
                   std::to_string(it->second);
        } else {
            continue;
        }
        // Gathers every conflict, so one error names them all.
        newer += (newer.empty() ? "" : "; ") + what;
    }
    if (!newer.empty())
        throw SchemaTooNew("the database was upgraded by a newer kivo-server than this one (" + newer +
                           "); nothing was changed: run that newer release, or restore a backup taken before "
                           "the upgrade");
}

bool is_postgres_location(const std::string& location) {
    return location.rfind("postgres://", 0) == 0 || location.rfind("postgresql://", 0) == 0;
}

std::filesystem::path sqlite_path_of(const std::string& location) {
    std::string path = location;
    if (auto colon = location.find("://"); colon != std::string::npos) {
        const std::string scheme = location.substr(0, colon);
        if (scheme != "sqlite" && scheme != "file")
            throw StoreError("database \"" + scheme + "://...\" is not supported; use a SQLite path or postgres://...");
        path = location.substr(colon + 3);  // sqlite:///abs → /abs
    } else if (location.rfind("sqlite:", 0) == 0) {
        path = location.substr(7);
    } else if (location.rfind("file:", 0) == 0) {
        path = location.substr(5);
    }
    if (path.empty()) throw StoreError("database path is empty");
    return path;
}

std::unique_ptr<Store> open_store(const std::string& location, const StoreOptions& options) {
    // Must come first, as sqlite_path_of() rejects postgres schemes.
    if (is_postgres_location(location)) return std::make_unique<PostgresStore>(location, options);
    return std::make_unique<SqliteStore>(sqlite_path_of(location), options);
}

}  // namespace kivo::server
