// kivo-sqlite-baseline: what SQLite itself does with the write RPCs' shape, as the ceiling the
// server's write path is compared with. One thread, one connection (WAL, synchronous=NORMAL, as
// the server opens it), a pet-like table of --players rows; each group is BEGIN IMMEDIATE,
// --group single-row "+1" updates of random players through one prepared statement, COMMIT.
// Prints one line: updates, rate, groups. Usage: kivo-sqlite-baseline --db PATH [--seconds S]
// [--group N] [--players N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace {

// A failure ends the process at once, so callers carry no error path. SQLITE_ROW and SQLITE_DONE
// count as success because sqlite3_step returns those instead of SQLITE_OK. The message is the
// connection's latest error, so call this before any other SQLite call on db.
void check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "kivo-sqlite-baseline: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

}  // namespace

int main(int argc, char** argv) {
    std::string path;
    double seconds = 5;
    int group = 64, players = 256;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--db") path = argv[i + 1];
        else if (k == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (k == "--group") group = std::atoi(argv[i + 1]);
        else if (k == "--players") players = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "kivo-sqlite-baseline: unknown option %s\n", k.c_str());
            return 2;
        }
    }
    // atoi and atof give 0 for text that is not a number, so these range checks also turn away a
    // value such as "--group abc".
    if (path.empty() || seconds <= 0 || group < 1 || players < 1) {
        std::fprintf(stderr, "usage: kivo-sqlite-baseline --db PATH [--seconds S] [--group N] [--players N]\n");
        return 2;
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    // WAL mode is stored in the database file, while synchronous holds for this connection only.
    // With NORMAL in WAL mode a commit does not sync the log, so the rate is not bound to one disk
    // sync per group.
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    // A run that ended in check() never reached the drop at the end of main, so its table may
    // still be here.
    exec(db, "DROP TABLE IF EXISTS baseline_pet");
    exec(db, "CREATE TABLE baseline_pet (user_id TEXT PRIMARY KEY, fatigue REAL NOT NULL, satiety REAL NOT NULL,"
             " mood REAL NOT NULL, physical REAL NOT NULL, activity INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
             " strength INTEGER NOT NULL, agility INTEGER NOT NULL, stamina INTEGER NOT NULL,"
             " intellect INTEGER NOT NULL, coins INTEGER NOT NULL, gems INTEGER NOT NULL, tickets INTEGER NOT NULL)");
    std::vector<std::string> ids;
    // One transaction around the whole fill costs one commit instead of one per row.
    exec(db, "BEGIN");
    sqlite3_stmt* ins = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO baseline_pet VALUES (?, 90, 80, 80, 70, 0, 0, 5, 5, 5, 5, 100, 5, 3)", -1,
                             &ins, nullptr),
          db, "prepare insert");
    for (int i = 0; i < players; ++i) {
        // Ids of the server's length (a UUID), so the index compares alike.
        char id[40];
        // The multiplication wraps at 32 bits and scatters neighbouring rows across the index: i =
        // 1 gives 9e3779b1 and i = 2 gives 3c6ef362. The last group holds i itself, which keeps
        // ids distinct. The text is 36 characters, so it fits with its terminator.
        std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i * 2654435761u, i);
        ids.emplace_back(id);
        // SQLITE_STATIC makes SQLite keep the pointer without a copy. The step and reset below are
        // done before ids grows again.
        sqlite3_bind_text(ins, 1, ids.back().c_str(), -1, SQLITE_STATIC);
        check(sqlite3_step(ins), db, "insert");
        // A stepped statement must be reset before it takes a new binding.
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT");

    sqlite3_stmt *begin = nullptr, *commit = nullptr, *upd = nullptr;
    check(sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr), db, "prepare begin");
    check(sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr), db, "prepare commit");
    check(sqlite3_prepare_v2(db, "UPDATE baseline_pet SET strength = strength + 1 WHERE user_id = ?", -1, &upd,
                             nullptr),
          db, "prepare update");
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, players - 1);
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto stop = t0 + std::chrono::duration<double>(seconds);
    long updates = 0, groups = 0;
    // The clock is read only between groups, so the last group finishes past the deadline. That is
    // why the rate divides by the time measured after the loop and not by the requested seconds.
    while (Clock::now() < stop) {
        check(sqlite3_step(begin), db, "begin");
        sqlite3_reset(begin);
        for (int i = 0; i < group; ++i) {
            sqlite3_bind_text(upd, 1, ids[pick(rng)].c_str(), -1, SQLITE_STATIC);
            check(sqlite3_step(upd), db, "update");
            sqlite3_reset(upd);
        }
        check(sqlite3_step(commit), db, "commit");
        sqlite3_reset(commit);
        updates += group;
        ++groups;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    // The rate counts rows, not transactions: 1000 groups of 64 in 5 s are 64000 updates and
    // rps=12800.
    std::printf("mode=sqlite-baseline updates=%ld groups=%ld group=%d rps=%.0f\n", updates, groups, group,
                updates / secs);
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (auto* s : {begin, commit, upd}) sqlite3_finalize(s);
    exec(db, "DROP TABLE baseline_pet");
    sqlite3_close(db);
    return 0;
}
