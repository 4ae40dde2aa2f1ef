// Schema upgrades on both stores: a database written by an earlier release (fixtures in
// backend/tests/fixtures/<release>/) upgrades with its players' coins, items and games intact;
// steps run in order, once, each in its own transaction; a newer database is refused untouched.
// Backups and restores of SQLite under a live store.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/pqxx>
#include <sqlite3.h>

#include "backend/app.hpp"
#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/store/backup.hpp"
#include "backend/tests/testkit.hpp"

namespace kivo::server::test {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a wrong path shows up only later, for instance when the empty text is
// parsed as JSON.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const std::filesystem::path kFixtures = std::filesystem::path(KIVO_SOURCE_DIR) / "backend/tests/fixtures";

// Loads a release's dump into the test database, as that release left it.
void load_dump(const TestDatabase& db, const std::string& release) {
    // pqxx::nontransaction puts no transaction of its own around the script, so its statements
    // need no commit call here. A statement that fails throws.
    if (testing_postgres()) {
        pqxx::connection c(db.location);
        pqxx::nontransaction(c).exec(read_file(kFixtures / release / "postgres.sql"));
        return;
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.location.c_str(), &h), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(h, read_file(kFixtures / release / "sqlite.sql").c_str(), nullptr, nullptr, &err);
    // The message is copied before sqlite3_free releases it, and the handle is closed before the
    // check, because a failing ASSERT_EQ returns at once and would leave the database open.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(h);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The row is dereferenced unchecked, so the query must yield one. An aggregate without GROUP BY
// does so even on an empty table.
std::int64_t count(Store& store, const std::string& sql) {
    return store.with(Access::Read, [&](Transaction& tx) { return tx.query_one(sql)->integer(0); });
}

// Asks the store's own catalogue. On PostgreSQL only the current schema counts, so a table of the
// same name elsewhere in the database is not mistaken for this one.
bool table_exists(Store& store, const std::string& name) {
    const auto sql = testing_postgres() ? "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
                                          "current_schema() AND table_name = ?"
                                        : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?";
    return store.with(Access::Read, [&](Transaction& tx) { return tx.query_one(sql, name)->integer(0); }) > 0;
}

// The server's functions, content and schema steps without its network side, so that a test can
// migrate a store and run an RPC on it directly.
struct Program {
    Settings settings;
    std::shared_ptr<Content> content = Content::load(std::filesystem::path(KIVO_SOURCE_DIR) / "assets/server");
    Registry registry;
    std::vector<Migration> steps;
    // The areas must be registered first, since all_migrations builds its list from the registry.
    Program() {
        register_all_areas(registry, *content);
        steps = all_migrations(registry);
    }
    // Runs one RPC as the given user with the clock set to `at`, in seconds since the epoch, so a
    // reply that depends on time can be compared with a recorded one. An unknown id throws
    // std::logic_error instead of becoming a reply.
    nlohmann::json call(Store& store, const std::string& user, const std::string& id, std::int64_t at) {
        const Rpc* rpc = registry.find(lower_ascii(id));
        if (!rpc) throw std::logic_error("no rpc " + id);
        const std::map<std::string, std::string> none;
        try {
            return store.with(rpc->options.access, [&](Transaction& tx) {
                RpcContext ctx{user, "player", tx, *content, settings,
                               std::chrono::system_clock::time_point(std::chrono::seconds(at)), none, none};
                return nlohmann::json::parse(rpc->fn(ctx, ""));
            });
        } catch (const RpcError& e) {
            // The error is caught outside store.with, so it has already ended the transaction by
            // exception. As JSON, a refusal can be compared with a fixture just like a normal
            // reply.
            return nlohmann::json{{"error", e.code}, {"message", e.message}};
        }
    }
};

class Schema : public ::testing::Test {
protected:
    std::filesystem::path dir = temp_dir("schema");
    std::unique_ptr<TestDatabase> db = std::make_unique<TestDatabase>(dir);
    // Members are destroyed only after this body has run, so the database is released by hand
    // before its directory is deleted.
    ~Schema() override {
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

// Every release whose databases this program still opens. A release with a schema change adds
// its fixture here (backend/tests/fixtures/make_fixture.sh, run from that release's build).
const char* const kReleases[] = {"main-2026-12"};

TEST_F(Schema, EarlierReleasesUpgradeWithTheirPlayersIntact) {
    for (const char* release : kReleases) {
        SCOPED_TRACE(release);
        std::filesystem::create_directories(dir / release);
        // Each release gets a directory and database of its own, so nothing of an earlier round is
        // upgraded again.
        db = std::make_unique<TestDatabase>(dir / release);
        load_dump(*db, release);
        Program program;
        // A step a later release adds on top of today's list, as the next schema change will.
        auto steps = program.steps;
        int core = 0;
        // Leaves the version of the last core step in the list, which is the highest as long as
        // the steps are in ascending order. With core steps 1, 2 and 3 the added step gets number
        // 4.
        for (const auto& m : steps)
            if (m.area == "core") core = m.version;
        steps.push_back({"core", core + 1, "ALTER TABLE accounts ADD COLUMN upgrade_note TEXT"});
        {
            auto store = open_store(db->location);
            // Must be read before migrate, as it describes the dump itself and not the upgraded
            // schema.
            const auto before = store->schema_versions();
            store->migrate(steps, true);
            EXPECT_EQ(store->schema_versions().at("core"), core + 1);
            store->migrate(steps, true);  // a second start applies nothing
            // Steps are numbered from 1 without gaps and leave one row each, so the row count
            // equals the last version. A step recorded twice would make it larger.
            EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM schema_migrations WHERE area = 'core'"), core + 1);
            // The dump must already hold at least five areas; otherwise the test could pass on a
            // nearly empty database.
            EXPECT_GE(before.size(), 5u);

            const auto expected = nlohmann::json::parse(
                read_file(kFixtures / release / (testing_postgres() ? "postgres.json" : "sqlite.json")));
            ASSERT_EQ(expected["players"].size(), 2u);
            for (const auto& p : expected["players"]) {
                const std::string user = p["user_id"];
                // nlohmann::json keeps object keys sorted, so the calls run in alphabetical order
                // of id. That matters when one call writes what a later one reads.
                for (const auto& [id, reply] : p["replies"].items())
                    EXPECT_EQ(program.call(*store, user, id, p["at"]), reply) << user << " " << id;
            }
        }
    }
}

TEST_F(Schema, NewerDatabaseIsRefusedAndLeftAlone) {
    Program program;
    auto store = open_store(db->location);
    store->migrate(program.steps, true);
    const auto rows = count(*store, "SELECT COUNT(*) FROM schema_migrations");
    struct Case {
        const char* what;
        const char* sql;       // makes the database newer than the program
        const char* message;   // in the refusal
        bool whole_schema;
    };
    const Case cases[] = {
        {"an area past its last step", "INSERT INTO schema_migrations VALUES ('pet', 99, 0)",
         "area \"pet\" is at version 99", false},
        {"an area the program lacks", "INSERT INTO schema_migrations VALUES ('future', 1, 0)",
         "area \"future\" (version 1) is unknown", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The planted row is the only thing that makes the database newer; its tables stay as the
        // program made them.
        store->with(Access::Write, [&](Transaction& tx) { tx.exec(c.sql); });
        auto steps = program.steps;
        steps.push_back({"later", 1, "CREATE TABLE later_table (a INTEGER)"});  // pending: must not run
        try {
            // An area past its last known step is refused even with false, while an unknown area
            // is refused only with true.
            store->migrate(steps, c.whole_schema);
            ADD_FAILURE() << "a newer database was migrated";
        } catch (const SchemaTooNew& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("nothing was changed"), std::string::npos);
        }
        EXPECT_FALSE(table_exists(*store, "later_table"));
        // The baseline plus the planted row: the pending step was not recorded either.
        EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM schema_migrations"), rows + 1);
        // And a server on it does not start.
        Settings s;
        s.db = db->location;
        s.port = 0;
        s.content = std::string(KIVO_SOURCE_DIR) + "/assets/server";
        if (c.whole_schema) {
            EXPECT_THROW(App{s}, SchemaTooNew);
        }
        // Takes the planted row out again, so the next case starts from the baseline and meets
        // only its own reason for refusal.
        store->with(Access::Write, [&](Transaction& tx) { tx.exec("DELETE FROM schema_migrations WHERE version = 99 OR area = 'future'"); });
    }
    // Only whole-schema runs count an unknown area as newer: a partial list (a test's) may omit areas.
    store->with(Access::Write, [&](Transaction& tx) { tx.exec("INSERT INTO schema_migrations VALUES ('future', 1, 0)"); });
    EXPECT_NO_THROW(store->migrate({{"partial", 1, "CREATE TABLE partial_table (a INTEGER)"}}, false));
}

TEST_F(Schema, StepsRunInOrderOnceEachInItsOwnTransaction) {
    auto store = open_store(db->location);
    const std::vector<Migration> broken = {
        {"t", 1, "CREATE TABLE t1 (a INTEGER); INSERT INTO t1 VALUES (1)"},
        {"t", 2, "CREATE TABLE t2 (a INTEGER); INSERT INTO no_such_table VALUES (1)"},
    };
    // In step 2 the CREATE TABLE succeeds and the INSERT fails. Both must be rolled back together,
    // while step 1, committed before, stays.
    EXPECT_THROW(store->migrate(broken), StoreError);
    EXPECT_TRUE(table_exists(*store, "t1"));
    EXPECT_FALSE(table_exists(*store, "t2")) << "a failed step leaves nothing behind";
    EXPECT_EQ(store->schema_versions(), (SchemaVersions{{"t", 1}}));

    // Step 1 is already recorded, so the run resumes at the corrected step 2.
    const std::vector<Migration> fixed = {
        broken[0],
        {"t", 2, "CREATE TABLE t2 (a INTEGER); INSERT INTO t2 SELECT a + 1 FROM t1"},
        {"t", 3, "INSERT INTO t2 SELECT a + 10 FROM t2"},  // needs step 2 before it
    };
    store->migrate(fixed);
    store->migrate(fixed);
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM t1"), 1);
    // t1 holds 1, step 2 writes 1 + 1 = 2, and step 3 adds 2 + 10 = 12, giving 14. A second run of
    // step 3 would add 12 and 22 as well.
    EXPECT_EQ(count(*store, "SELECT SUM(a) FROM t2"), 2 + 12);
    EXPECT_THROW(store->migrate({{"u", 1, ""}, {"u", 3, ""}}), StoreError) << "a gap in the numbering";
}

TEST_F(Schema, ProcessesStartingTogetherApplyEachStepOnce) {
    Program program;
    std::vector<std::thread> starts;
    std::atomic<int> failures{0};
    for (int i = 0; i < 3; ++i) {
        // Each thread opens its own store, as a separate process would. Exceptions are caught
        // inside the thread, because one that left it would end the whole test program.
        starts.emplace_back([&] {
            try {
                open_store(db->location)->migrate(program.steps, true);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                ++failures;
            }
        });
    }
    for (auto& t : starts) t.join();
    auto store = open_store(db->location);
    EXPECT_EQ(failures.load(), 0);
    // One row per step, although three starts raced for them.
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM schema_migrations"), static_cast<std::int64_t>(program.steps.size()));
}

// SQLite's own backup and restore; PostgreSQL's are pg_dump/pg_restore (backup_integration.sh).
TEST_F(Schema, BackupOfALiveDatabaseAndRestoreOfAStoppedOne) {
    if (testing_postgres()) GTEST_SKIP() << "SQLite files only; PostgreSQL is covered by backup_integration";
    const auto path = sqlite_path_of(db->location);
    auto store = open_store(db->location);
    store->migrate({{"b", 1, "CREATE TABLE b (n INTEGER NOT NULL)"}});
    // The values run from 0 without gaps, one transaction each, so in any consistent state MAX(n)
    // + 1 equals the row count.
    for (int i = 0; i < 100; ++i) store->with(Access::Write, [&](Transaction& tx) { tx.exec("INSERT INTO b VALUES (?)", i); });

    // Writes go on while the copy is taken; the copy holds at least what was committed before it.
    std::atomic<bool> stop{false};
    // Carries on at 100 to keep the sequence whole. The upper bound ends the loop even if stop
    // were never set.
    std::thread writer([&] {
        for (int i = 100; !stop && i < 100000; ++i)
            store->with(Access::Write, [&](Transaction& tx) { tx.exec("INSERT INTO b VALUES (?)", i); });
    });
    const auto copy = dir / "copy.sqlite";
    const auto r = backup_sqlite(path, copy);
    stop = true;
    writer.join();
    EXPECT_GT(r.pages, 0u);
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    std::int64_t in_copy = 0;
    {
        auto c = open_store(copy.string());
        in_copy = count(*c, "SELECT COUNT(*) FROM b");
        EXPECT_GE(in_copy, 100);
        // With 150 rows the highest n must be 149. A copy mixing pages from different moments
        // could hold a late row and lack an earlier one.
        EXPECT_EQ(in_copy, count(*c, "SELECT MAX(n) + 1 FROM b")) << "a gap: not one snapshot";
    }
    // Counted after the writer has been joined, so the number is final. It may exceed in_copy,
    // which tells the two databases apart below.
    const auto total = count(*store, "SELECT COUNT(*) FROM b");
    const std::vector<Migration> steps = {{"b", 1, ""}};

    // Refused while the store has it open; the database is untouched.
    try {
        restore_sqlite(copy, path, steps);
        ADD_FAILURE() << "restored over an open database";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("in use by a running kivo-server"), std::string::npos) << e.what();
    }
    EXPECT_EQ(count(*store, "SELECT COUNT(*) FROM b"), total);
    // Closes the store; the restore below needs the file to itself.
    store.reset();

    // A backup of a newer program, or not a kivo database, is refused before anything changes.
    EXPECT_THROW(restore_sqlite(copy, path, {}), SchemaTooNew);
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the restore reads it.
    std::ofstream(dir / "junk.sqlite") << "not a database";
    EXPECT_THROW(restore_sqlite(dir / "junk.sqlite", path, steps), StoreError);

    const auto done = restore_sqlite(copy, path, steps);
    ASSERT_FALSE(done.previous.empty());
    auto previous = open_store(done.previous.string());
    EXPECT_EQ(count(*previous, "SELECT COUNT(*) FROM b"), total) << "the replaced database is kept";
    auto restored = open_store(db->location);
    EXPECT_EQ(count(*restored, "SELECT COUNT(*) FROM b"), in_copy);
    // The store opened above still holds the file, so an exclusive lock on it must fail.
    EXPECT_THROW(DatabaseFileLock(path, DatabaseFileLock::Mode::Exclusive), StoreError);
}

}  // namespace
}  // namespace kivo::server::test
