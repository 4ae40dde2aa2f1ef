/*
 * Exercises the wallet's key storage on real files: creating, importing, reloading and refusing
 * malformed ones. Each test works in a temporary directory of its own, which is removed when the
 * test's scope ends. Keys are compared through the addresses derived from them, and refusals are
 * expected as std::runtime_error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "walletd/keystore.hpp"

using namespace kivo;
namespace fs = std::filesystem;

namespace {
// The process id and the running test's name keep directories apart. It must be constructed inside
// a test, since current_test_info() is null elsewhere.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("kivo-keystore-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};
// The temporary stream closes at the end of the statement, so the content is on file before the
// next read.
void write(const fs::path& p, const std::string& s) { std::ofstream(p) << s; }
}  // namespace

TEST(Keystore, CreatedOwnerOnlyAndReloaded) {
    TempDir dir;
    // "sub" does not exist yet, so creating the keystore has to create its parent directory as
    // well.
    fs::path ks = dir.path / "sub" / "wallet.key";
    bool created = false;
    auto key = walletd::load_or_create_keystore(ks, &created);
    EXPECT_TRUE(created);
    struct stat st{};
    ASSERT_EQ(stat(ks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = walletd::load_or_create_keystore(ks, &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(engine::eth::address_of(again), engine::eth::address_of(key));
    // Widened by hand (a copy, an editor): loading puts it back.
    ASSERT_EQ(chmod(ks.c_str(), 0644), 0);
    EXPECT_EQ(engine::eth::address_of(walletd::load_keystore(ks)), engine::eth::address_of(key));
    ASSERT_EQ(stat(ks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Keystore, ImportFormsAndOverwriteGuard) {
    TempDir dir;
    const std::string hex = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
    // The import form may carry a 0x prefix and a trailing newline.
    write(dir.path / "plain", "0x" + hex + "\n");
    auto key = walletd::read_key_file(dir.path / "plain");
    EXPECT_EQ(engine::eth::address_of(key), "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266");
    fs::path ks = dir.path / "wallet.key";
    walletd::write_keystore(ks, key, false);
    // A different key is offered here, so an overwrite would show as a changed address below.
    EXPECT_THROW(walletd::write_keystore(ks, engine::eth::PrivateKey::generate(), false), std::runtime_error);
    EXPECT_EQ(engine::eth::address_of(walletd::load_keystore(ks)), engine::eth::address_of(key)) << "JSON keystore form reads back";
}

TEST(Keystore, ErrorsNameTheFileAndNeverTheKey) {
    TempDir dir;
    // 63 hex digits, one short of a 32-byte key.
    const std::string almost = "ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff8";
    for (std::string bad : {almost, std::string("{\"private_key\": 5}"), std::string("")}) {
        write(dir.path / "bad", bad);
        try {
            walletd::load_keystore(dir.path / "bad");
            ADD_FAILURE() << "accepted " << bad;
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_NE(what.find((dir.path / "bad").string()), std::string::npos) << what;
            EXPECT_NE(what.find("malformed"), std::string::npos) << what;
            // Looks for the first 16 digits, so a shortened quote of the key is caught too.
            EXPECT_EQ(what.find(almost.substr(0, 16)), std::string::npos) << "key material in an error";
        }
    }
    EXPECT_THROW(walletd::load_keystore(dir.path / "missing"), std::runtime_error);
}
