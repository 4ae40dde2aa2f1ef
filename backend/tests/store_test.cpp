/*
 * Checks the storage layer against real SQLite files in temporary folders, from migrations and
 * rollback to accounts, referrals, nonces and the queue in front of the writer. Most cases share a
 * fixture that gives each test a newly migrated database, and reach it through `with`, which runs
 * a lambda in a transaction and hands back its result. The queue cases use `submit`, where a work
 * carries a body and a completion callback. Two of them first park the writer on a gate, so that
 * what is queued at a given moment is fixed and not a matter of timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend/auth/nonce.hpp"
#include "backend/store/accounts.hpp"
#include "backend/store/sqlite_store.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;

namespace {
// The members initialise in declaration order and depend on it: `db` is built from `dir`, and
// `store` opens `db`.
struct StoreFixture : ::testing::Test {
    std::filesystem::path dir = test::temp_dir("store");
    // Only `dir` exists at this point, so opening the store has to create the `nested` folder
    // itself.
    std::filesystem::path db = dir / "nested" / "kivo.sqlite";
    std::unique_ptr<Store> store = open_store(db.string());
    void SetUp() override { store->migrate(core_migrations()); }
    void TearDown() override {
        // The store closes its connections before the files under them are deleted.
        store.reset();
        std::filesystem::remove_all(dir);
    }
    // A table name is an identifier and can't be bound as a parameter, so it is concatenated. Pass
    // literals only.
    std::int64_t count(const char* table) {
        return store->with(Access::Read, [&](Transaction& tx) {
            return tx.query_one(std::string("SELECT COUNT(*) FROM ") + table)->integer(0);
        });
    }
};
}  // namespace

TEST_F(StoreFixture, MigrationsApplyOnceInOrderAndSurviveReopening) {
    // The second step alters the table that the first creates, so applying them out of order would
    // throw.
    std::vector<Migration> steps = {{"t", 1, "CREATE TABLE t (a INTEGER)"}, {"t", 2, "ALTER TABLE t ADD COLUMN b TEXT"}};
    store->migrate(steps);
    store->migrate(steps);  // nothing left to apply
    store.reset();
    // A new store object knows nothing of the earlier calls, so the next `migrate` can skip the
    // steps only by what the file itself records. Running step 1 again would throw, because the
    // table exists.
    store = open_store("sqlite:" + db.string());
    store->migrate(steps);
    store->with(Access::Write, [](Transaction& tx) { tx.exec("INSERT INTO t (a, b) VALUES (?, ?)", 1, "x"); });
    EXPECT_EQ(count("t"), 1);
    EXPECT_EQ(count("schema_migrations"), core_migrations().size() + 2);  // core, t 1, t 2
}

TEST_F(StoreFixture, BadMigrationsAreRefusedAndLeaveNothingBehind) {
    // Version 2 without a version 1 is a gap in the sequence and is refused.
    EXPECT_THROW(store->migrate({{"u", 2, "CREATE TABLE u (a)"}}), StoreError);
    // The second statement is incomplete, so the failure comes when the step has already begun.
    EXPECT_THROW(store->migrate({{"u", 1, "CREATE TABLE u (a); CREATE TABLE broken ("}}), StoreError);
    EXPECT_THROW(count("u"), StoreError);  // the first statement of the failed step was rolled back
}

TEST_F(StoreFixture, TransactionsRollBackOnThrowAndReadsCannotWrite) {
    store->migrate({{"t", 1, "CREATE TABLE t (a INTEGER)"}});
    // The body's own exception type comes out of `with` unchanged; it is not turned into a
    // StoreError.
    EXPECT_THROW(store->with(Access::Write,
                             [](Transaction& tx) {
                                 tx.exec("INSERT INTO t (a) VALUES (?)", 1);
                                 throw std::runtime_error("boom");
                             }),
                 std::runtime_error);
    EXPECT_EQ(count("t"), 0);
    EXPECT_THROW(store->with(Access::Read, [](Transaction& tx) { tx.exec("INSERT INTO t (a) VALUES (1)"); }), StoreError);
    EXPECT_EQ(count("t"), 0);
    // One placeholder with two arguments: a mismatch in the number of parameters is an error, and
    // the extra one is not dropped.
    EXPECT_THROW(store->with(Access::Read, [](Transaction& tx) { tx.exec("SELECT ?", 1, 2); }), StoreError);
}

TEST_F(StoreFixture, ParametersAreBoundNeverSpliced) {
    // Spliced into SQL, the quote and parenthesis would end the value early and the rest would run
    // as a statement. Bound, the text comes back character for character and the table is still
    // there.
    const std::string evil = "x'); DROP TABLE accounts; --";
    store->with(Access::Write, [&](Transaction& tx) { create_account(tx, "0xabc", evil, 1); });
    auto a = store->with(Access::Read, [](Transaction& tx) { return find_account_by_wallet(tx, "0xabc"); });
    ASSERT_TRUE(a);
    EXPECT_EQ(a->username, evil);
    EXPECT_EQ(count("accounts"), 1);
}

// Read-modify-write from many threads: serialized writes lose no update.
TEST_F(StoreFixture, ConcurrentWritesNeverInterleave) {
    store->migrate({{"c", 1, "CREATE TABLE c (n INTEGER); INSERT INTO c VALUES (0);"}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // 8 threads times 50 rounds gives 400. If two bodies could both read 7, both would
            // write 8 and the total would fall short.
            for (int i = 0; i < 50; ++i)
                store->with(Access::Write, [](Transaction& tx) {
                    const auto n = tx.query_one("SELECT n FROM c")->integer(0);
                    tx.exec("UPDATE c SET n = ?", n + 1);
                });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(store->with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT n FROM c")->integer(0); }), 400);
}

TEST_F(StoreFixture, AccountsAreUniquePerWalletAndUsername) {
    auto a = store->with(Access::Write, [](Transaction& tx) { return create_account(tx, "0xaaa", "", 5); });
    // The new account carries a username of ten ASCII letters, which is reused below to provoke a
    // clash.
    EXPECT_EQ(a.username.size(), 10u);
    EXPECT_EQ(a.username.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(a.referral_code.size(), 20u);
    // A taken username has its own exception type, so callers can tell it from other store errors.
    // A repeated wallet is checked below only as a StoreError.
    EXPECT_THROW(store->with(Access::Write, [&](Transaction& tx) { create_account(tx, "0xbbb", a.username, 5); }),
                 UsernameTaken);
    EXPECT_THROW(store->with(Access::Write, [](Transaction& tx) { create_account(tx, "0xaaa", "", 5); }), StoreError);
    auto found = store->with(Access::Read, [&](Transaction& tx) { return find_account(tx, a.id); });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->wallet, "0xaaa");
}

TEST_F(StoreFixture, ReferralsCountOncePerInvitedAccountAndNeverSelf) {
    auto [a, b, c] = store->with(Access::Write, [](Transaction& tx) {
        return std::tuple{create_account(tx, "0x1", "", 1), create_account(tx, "0x2", "", 1), create_account(tx, "0x3", "", 1)};
    });
    auto add = [&](const Account& invited, const std::string& code) {
        return store->with(Access::Write, [&](Transaction& tx) { return add_referral(tx, invited.id, code, 2); });
    };
    EXPECT_EQ(add(b, a.referral_code), ReferralResult::Credited);
    EXPECT_EQ(add(b, a.referral_code), ReferralResult::AlreadyReferred);
    // The first credit is final: a code from another account doesn't move `b` away from `a`.
    EXPECT_EQ(add(b, c.referral_code), ReferralResult::AlreadyReferred);
    EXPECT_EQ(add(a, a.referral_code), ReferralResult::OwnLink);
    // A failed attempt doesn't use up the account's one referral, as the next line still credits
    // `c`.
    EXPECT_EQ(add(c, "nosuchcode"), ReferralResult::UnknownLink);
    EXPECT_EQ(add(c, a.referral_code), ReferralResult::Credited);
    // The two are `b` and `c`. The repeated attempts and the self-referral added nothing.
    EXPECT_EQ(store->with(Access::Read, [&](Transaction& tx) { return referral_count(tx, a.id); }), 2);
    EXPECT_EQ(store->with(Access::Read, [&](Transaction& tx) { return referral_count(tx, b.id); }), 0);
}

TEST_F(StoreFixture, NoncesAreSpentOnceAndExpire) {
    // Issued at 100 with a lifetime of 10, so both nonces run out at 110.
    const auto n = store->with(Access::Write, [](Transaction& tx) { return issue_nonce(tx, 100, 10); });
    const auto late = store->with(Access::Write, [](Transaction& tx) { return issue_nonce(tx, 100, 10); });
    EXPECT_GE(n.size(), 16u);
    EXPECT_NE(n, late);
    auto consume = [&](const std::string& x, std::int64_t now) {
        return store->with(Access::Write, [&](Transaction& tx) { return consume_nonce(tx, x, now); });
    };
    EXPECT_EQ(consume(n, 105), NonceStatus::Fresh);
    EXPECT_EQ(consume(n, 105), NonceStatus::Used);
    // The limit is exclusive: at 110 the nonce is already expired. Trying it also spends it, so
    // the attempt at 111 reports Used and not Expired again.
    EXPECT_EQ(consume(late, 110), NonceStatus::Expired);
    EXPECT_EQ(consume(late, 111), NonceStatus::Used);
    EXPECT_EQ(consume("never-issued-nonce", 105), NonceStatus::Unknown);
    // This is 3601 seconds after both nonces ran out at 110. The purge has to remove them although
    // they were spent.
    store->with(Access::Write, [](Transaction& tx) { purge_nonces(tx, 110 + 3601); });
    EXPECT_EQ(count("nonces"), 0);
}

TEST(StoreOpen, AcceptsPathsAndSqliteUrls) {
    auto dir = test::temp_dir("urls");
    // The same kind of path in four spellings. Finding the plain file names afterwards shows that
    // the prefix was stripped and did not become part of the name.
    for (const auto& location : {(dir / "a.sqlite").string(), "sqlite:" + (dir / "b.sqlite").string(),
                                 "sqlite://" + (dir / "c.sqlite").string(), "file:" + (dir / "d.sqlite").string()}) {
        auto store = open_store(location);
        store->migrate(core_migrations());
    }
    for (const char* f : {"a.sqlite", "b.sqlite", "c.sqlite", "d.sqlite"}) EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
    std::filesystem::remove_all(dir);
}

TEST(StoreOpen, RefusesUnsupportedDatabases) {
    EXPECT_THROW(open_store("postgres://user@localhost/kivo"), StoreError);
    EXPECT_THROW(open_store(""), StoreError);
}

namespace {
// Holds the writer inside one work until released, so the works submitted meanwhile queue up.
struct WriterGate {
    // Guards both flags. The one condition variable serves both directions: the writer announces
    // that it has entered, and the test announces that the gate is open.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Returns only when the body is running in the writer, so works submitted afterwards find it
    // occupied. Each hold needs a `release` before the store closes, since closing waits for work
    // that is still running, and the gate must outlive that work.
    void hold(Store& store) {
        store.submit(Work{Access::Write, {}, [this](Transaction&) {
                              std::unique_lock lock(m);
                              entered = true;
                              cv.notify_all();
                              // The predicate covers spurious wake-ups and also a `release` that
                              // came before this wait began.
                              cv.wait(lock, [&] { return open; });
                          },
                          {}});
        std::unique_lock lock(m);
        // Waiting gives up `m`, which the body needs before it can set `entered`.
        cv.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(m);
        // Changed under the lock, so the writer can't check the flag, miss the change and then
        // sleep through the notification.
        open = true;
        cv.notify_all();
    }
};
}  // namespace

// Queued works commit together, each under its own savepoint: the one that throws (or breaks a
// constraint) rolls back alone, and none hears back before the group's commit.
TEST_F(StoreFixture, AGroupCommitsTogetherAndAFailedWorkRollsBackAlone) {
    store->migrate({{"g", 1, "CREATE TABLE g (k INTEGER PRIMARY KEY, v TEXT NOT NULL)"}});
    WriterGate gate;
    gate.hold(*store);
    struct Outcome {
        // Atomic because the callback may run on another thread than the one that reads it.
        std::atomic<bool> called{false};
        std::exception_ptr error;
        std::int64_t rows_seen_by_other_connection = -1;
    };
    const int n = 6;
    // Sized once and never grown: an Outcome can't be copied or moved because of its atomic, and
    // the callbacks refer to the elements in place.
    std::vector<Outcome> out(n);
    // Read while the gate holds the writer, so the commit of the six works can only come later.
    const auto commits_before = store->stats().commits;
    for (int i = 0; i < n; ++i) {
        store->submit(Work{Access::Write, {},
                           [i](Transaction& tx) {
                               if (i == 5) return;  // runs no SQL: opens no savepoint
                               tx.exec("INSERT INTO g (k, v) VALUES (?, ?)", i == 3 ? 1 : i, "x");  // 3 repeats key 1
                               if (i == 2) throw std::runtime_error("work 2 fails after writing");
                           },
                           [&, i](std::exception_ptr e) {
                               out[i].error = e;
                               // A read on another connection: the commit has happened before this call.
                               out[i].rows_seen_by_other_connection = count("g");
                               // Set last, so a reader that sees true also sees the error and the
                               // row count written before it.
                               out[i].called = true;
                           }});
    }
    gate.release();
    // This write queues behind the six works, so waiting for it waits for them too.
    store->with(Access::Write, [](Transaction&) {});  // the queue is drained once this returns
    for (int i = 0; i < n; ++i) ASSERT_TRUE(out[i].called) << i;
    EXPECT_FALSE(out[0].error);
    EXPECT_FALSE(out[1].error);
    EXPECT_FALSE(out[4].error);
    EXPECT_FALSE(out[5].error);
    ASSERT_TRUE(out[2].error);
    ASSERT_TRUE(out[3].error);
    // An exception_ptr can be inspected only by rethrowing it. Any type other than StoreError
    // escapes here and fails the test.
    try {
        std::rethrow_exception(out[3].error);
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.constraint);
    }
    // Work 2 was rolled back, 3 was rejected and 5 wrote nothing. Even work 0 sees all three rows,
    // which it could not if it had been told before work 4 was committed.
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i].rows_seen_by_other_connection, 3) << i;  // keys 0, 1, 4
    EXPECT_EQ(store->stats().commits, commits_before + 1);  // one group, one commit
}

TEST(StoreQueue, AFullQueueRefusesWithBusyAndAcceptsAgainOnceDrained) {
    auto dir = test::temp_dir("busy");
    StoreOptions o;
    // The work inside the gate is already running and takes no place in the queue: two more fit
    // and the third is refused.
    o.queue_capacity = 2;
    auto store = open_store((dir / "q.sqlite").string(), o);
    store->migrate(core_migrations());
    WriterGate gate;
    gate.hold(*store);
    std::atomic<int> done{0};
    auto work = [&] { return Work{Access::Write, {}, [](Transaction& tx) { tx.exec("SELECT 1"); }, [&](std::exception_ptr) { ++done; }}; };
    store->submit(work());
    store->submit(work());
    // The refusal is thrown to the submitter. The refused work's callback must not run as well,
    // since `done` is expected to stop at 2.
    EXPECT_THROW(store->submit(work()), StoreBusy);
    EXPECT_EQ(store->stats().busy_refusals, 1u);
    // Reads never queue behind writes, and the health check answers meanwhile.
    EXPECT_EQ(store->with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT 7")->integer(0); }), 7);
    EXPECT_TRUE(store->healthy());
    gate.release();
    // Polls for about two seconds at least, so a lost callback fails the check below and doesn't
    // hang the test.
    for (int i = 0; i < 1000 && done < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(done, 2);
    EXPECT_NO_THROW(store->with(Access::Write, [](Transaction& tx) { tx.exec("SELECT 1"); }));
    store.reset();
    std::filesystem::remove_all(dir);
}

TEST(StoreQueue, ClosingFinishesTheQueuedWork) {
    auto dir = test::temp_dir("close");
    // Declared outside the block because the store's destructor may still be running callbacks
    // that increment it.
    std::atomic<int> committed{0};
    {
        auto store = open_store((dir / "c.sqlite").string());
        store->migrate({{"t", 1, "CREATE TABLE t (a INTEGER)"}});
        for (int i = 0; i < 50; ++i)
            store->submit(Work{Access::Write, {}, [i](Transaction& tx) { tx.exec("INSERT INTO t (a) VALUES (?)", i); },
                               [&](std::exception_ptr e) { committed += e ? 0 : 1; }});
    }
    EXPECT_EQ(committed, 50);
    // Opening the file again shows that the rows reached the database, not just that the callbacks
    // reported success.
    auto store = open_store((dir / "c.sqlite").string());
    EXPECT_EQ(store->with(Access::Read, [](Transaction& tx) { return tx.query_one("SELECT COUNT(*) FROM t")->integer(0); }), 50);
    store.reset();
    std::filesystem::remove_all(dir);
}
