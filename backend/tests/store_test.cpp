#include <gtest/gtest.h>

#include <thread>

#include "backend/auth/nonce.hpp"
#include "backend/store/accounts.hpp"
#include "backend/store/sqlite_store.hpp"
#include "backend/tests/testkit.hpp"

using namespace kivo::server;

namespace {
struct StoreFixture : ::testing::Test {
    std::filesystem::path dir = test::temp_dir("store");
    std::filesystem::path db = dir / "nested" / "kivo.sqlite";
    std::unique_ptr<Store> store = open_store(db.string());
    void SetUp() override { store->migrate(core_migrations()); }
    void TearDown() override {
        store.reset();
        std::filesystem::remove_all(dir);
    }
    std::int64_t count(const char* table) {
        return store->with(Access::Read, [&](Transaction& tx) {
            return tx.query_one(std::string("SELECT COUNT(*) FROM ") + table)->integer(0);
        });
    }
};
}  // namespace

TEST_F(StoreFixture, MigrationsApplyOnceInOrderAndSurviveReopening) {
    std::vector<Migration> steps = {{"t", 1, "CREATE TABLE t (a INTEGER)"}, {"t", 2, "ALTER TABLE t ADD COLUMN b TEXT"}};
    store->migrate(steps);
    store->migrate(steps);  // nothing left to apply
    store.reset();
    store = open_store("sqlite:" + db.string());
    store->migrate(steps);
    store->with(Access::Write, [](Transaction& tx) { tx.exec("INSERT INTO t (a, b) VALUES (?, ?)", 1, "x"); });
    EXPECT_EQ(count("t"), 1);
    EXPECT_EQ(count("schema_migrations"), 3);  // core 1, t 1, t 2
}

TEST_F(StoreFixture, BadMigrationsAreRefusedAndLeaveNothingBehind) {
    EXPECT_THROW(store->migrate({{"u", 2, "CREATE TABLE u (a)"}}), StoreError);
    EXPECT_THROW(store->migrate({{"u", 1, "CREATE TABLE u (a); CREATE TABLE broken ("}}), StoreError);
    EXPECT_THROW(count("u"), StoreError);  // the first statement of the failed step was rolled back
}

TEST_F(StoreFixture, TransactionsRollBackOnThrowAndReadsCannotWrite) {
    store->migrate({{"t", 1, "CREATE TABLE t (a INTEGER)"}});
    EXPECT_THROW(store->with(Access::Write,
                             [](Transaction& tx) {
                                 tx.exec("INSERT INTO t (a) VALUES (?)", 1);
                                 throw std::runtime_error("boom");
                             }),
                 std::runtime_error);
    EXPECT_EQ(count("t"), 0);
    EXPECT_THROW(store->with(Access::Read, [](Transaction& tx) { tx.exec("INSERT INTO t (a) VALUES (1)"); }), StoreError);
    EXPECT_EQ(count("t"), 0);
    EXPECT_THROW(store->with(Access::Read, [](Transaction& tx) { tx.exec("SELECT ?", 1, 2); }), StoreError);
}

TEST_F(StoreFixture, ParametersAreBoundNeverSpliced) {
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
    EXPECT_EQ(a.username.size(), 10u);
    EXPECT_EQ(a.username.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"), std::string::npos);
    EXPECT_EQ(a.referral_code.size(), 20u);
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
    EXPECT_EQ(add(b, c.referral_code), ReferralResult::AlreadyReferred);
    EXPECT_EQ(add(a, a.referral_code), ReferralResult::OwnLink);
    EXPECT_EQ(add(c, "nosuchcode"), ReferralResult::UnknownLink);
    EXPECT_EQ(add(c, a.referral_code), ReferralResult::Credited);
    EXPECT_EQ(store->with(Access::Read, [&](Transaction& tx) { return referral_count(tx, a.id); }), 2);
    EXPECT_EQ(store->with(Access::Read, [&](Transaction& tx) { return referral_count(tx, b.id); }), 0);
}

TEST_F(StoreFixture, NoncesAreSpentOnceAndExpire) {
    const auto n = store->with(Access::Write, [](Transaction& tx) { return issue_nonce(tx, 100, 10); });
    const auto late = store->with(Access::Write, [](Transaction& tx) { return issue_nonce(tx, 100, 10); });
    EXPECT_GE(n.size(), 16u);
    EXPECT_NE(n, late);
    auto consume = [&](const std::string& x, std::int64_t now) {
        return store->with(Access::Write, [&](Transaction& tx) { return consume_nonce(tx, x, now); });
    };
    EXPECT_EQ(consume(n, 105), NonceStatus::Fresh);
    EXPECT_EQ(consume(n, 105), NonceStatus::Used);
    EXPECT_EQ(consume(late, 110), NonceStatus::Expired);
    EXPECT_EQ(consume(late, 111), NonceStatus::Used);
    EXPECT_EQ(consume("never-issued-nonce", 105), NonceStatus::Unknown);
    store->with(Access::Write, [](Transaction& tx) { purge_nonces(tx, 110 + 3601); });
    EXPECT_EQ(count("nonces"), 0);
}

TEST(StoreOpen, AcceptsPathsAndSqliteUrls) {
    auto dir = test::temp_dir("urls");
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
