#pragma once
// SQLite behind the Store interface: WAL, foreign keys, a busy timeout, a connection per thread
// in use, prepared statements cached per connection, write transactions serialized in-process
// (no busy-polling between our own threads).
#include <filesystem>
#include <mutex>
#include <vector>

#include "backend/store/store.hpp"

struct sqlite3;

namespace kivo::server {

class SqliteConnection;

class SqliteStore final : public Store {
public:
    explicit SqliteStore(std::filesystem::path path);
    ~SqliteStore() override;

    void migrate(const std::vector<Migration>& steps) override;
    void transact(Access access, const std::function<void(Transaction&)>& fn) override;

private:
    std::unique_ptr<SqliteConnection> checkout();
    void checkin(std::unique_ptr<SqliteConnection> c);

    std::filesystem::path path_;
    std::mutex pool_mutex_;
    std::vector<std::unique_ptr<SqliteConnection>> idle_;
    std::mutex write_mutex_;
};

}  // namespace kivo::server
