#include "backend/store/store.hpp"

#include <condition_variable>
#include <mutex>

#include "backend/store/postgres_store.hpp"
#include "backend/store/sqlite_store.hpp"

namespace kivo::server {

std::int64_t Row::integer(std::size_t i) const {
    if (auto* v = std::get_if<std::int64_t>(&cols.at(i))) return *v;
    throw StoreError("column " + std::to_string(i) + " is not an integer");
}

double Row::real(std::size_t i) const {
    if (auto* v = std::get_if<double>(&cols.at(i))) return *v;
    if (auto* v = std::get_if<std::int64_t>(&cols.at(i))) return static_cast<double>(*v);
    throw StoreError("column " + std::to_string(i) + " is not a number");
}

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
    auto w = std::make_shared<Wait>();
    submit(Work{access, std::move(player), [&fn](Transaction& tx) { fn(tx); },
                [w](std::exception_ptr e) {
                    std::lock_guard lock(w->m);
                    w->error = std::move(e);
                    w->finished = true;
                    w->cv.notify_all();
                }});
    std::unique_lock lock(w->m);
    w->cv.wait(lock, [&] { return w->finished; });
    if (w->error) std::rethrow_exception(w->error);
}

std::unique_ptr<Store> open_store(const std::string& location, const StoreOptions& options) {
    std::string path = location;
    if (auto colon = location.find("://"); colon != std::string::npos) {
        const std::string scheme = location.substr(0, colon);
        if (scheme == "postgres" || scheme == "postgresql") return std::make_unique<PostgresStore>(location, options);
        if (scheme != "sqlite" && scheme != "file")
            throw StoreError("database \"" + scheme + "://...\" is not supported; use a SQLite path or postgres://...");
        path = location.substr(colon + 3);  // sqlite:///abs → /abs
    } else if (location.rfind("sqlite:", 0) == 0) {
        path = location.substr(7);
    } else if (location.rfind("file:", 0) == 0) {
        path = location.substr(5);
    }
    if (path.empty()) throw StoreError("database path is empty");
    return std::make_unique<SqliteStore>(path, options);
}

}  // namespace kivo::server
