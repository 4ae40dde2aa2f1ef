/*
 * Moves one private key between memory, disk and the environment. File reads run in two stages:
 * read_secret_file fetches the raw text, then parse_key_text extracts the key and wipes that text.
 * load_or_create_keystore picks between reading and generating, and hands out a generated key only
 * once write_keystore has stored it. The errors thrown here name the path or the variable, not the
 * key text.
 */
#include "walletd/keystore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace kivo::walletd {
namespace fs = std::filesystem;

namespace {

// fix_mode: a keystore found readable by others is put back to 0600 (a key file being imported is
// only warned about: it is not ours to change).
std::string read_secret_file(const fs::path& path, bool fix_mode) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read keystore " + path.string() + ": " + std::strerror(errno));
    // Zero-initialised, so when fstat fails the mode reads as 0, both the file-type and the
    // permission branches are skipped, and the read below decides.
    struct stat st{};
    if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("cannot read keystore " + path.string() + ": not a regular file");
    }
    // 077 selects the group and other bits: mode 0644 gives 044 and enters, 0600 gives 0. fchmod
    // acts on the descriptor, so it changes the very file being read; st is not refreshed, so the
    // log shows the old mode.
    if (st.st_mode & 077) {
        if (fix_mode && ::fchmod(fd, 0600) == 0)
            spdlog::warn("keystore {} was accessible by other users (mode {:o}); set back to 600", path.string(),
                         st.st_mode & 0777);
        else
            spdlog::warn("keystore {} is accessible by other users (mode {:o}); run chmod 600 on it", path.string(),
                         st.st_mode & 0777);
    }
    std::string text;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw std::runtime_error("cannot read keystore " + path.string() + ": " + std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Tested after each append: 64 full reads make exactly 65536 bytes and pass, one byte more
        // throws.
        if (text.size() > 65536) {
            ::close(fd);
            throw std::runtime_error("keystore " + path.string() + " is too large to be a key file");
        }
    }
    explicit_bzero(buf, sizeof buf);
    ::close(fd);
    return text;
}

// clear() only sets the length to 0 and leaves the characters in memory. explicit_bzero overwrites
// them first and, unlike a plain memset, is not optimised away.
void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// Keystore JSON: {"version":1,"address":"0x…","private_key":"<64 hex>"}; a bare hex key is accepted for import.
engine::eth::PrivateKey parse_key_text(std::string& text, const fs::path& path) {
    std::string hex;
    try {
        std::string t = trim(text);
        if (!t.empty() && t.front() == '{') {
            auto j = nlohmann::json::parse(t);
            hex = j.at("private_key").get<std::string>();
            std::string wj = j.dump();
            wipe(wj);
        } else {
            hex = t;
        }
        wipe(t);
        wipe(text);
        auto key = engine::eth::PrivateKey::from_hex(hex);
        wipe(hex);
        return key;
    } catch (const std::exception&) {
        wipe(hex);
        wipe(text);
        // The caught message is dropped because nlohmann's parse errors can quote the input, here
        // possibly key digits. Bad JSON and a missing private_key both end in this one text.
        throw std::runtime_error("keystore " + path.string() +
                                 " is malformed: expected {\"private_key\": \"<64 hex digits>\"} or 64 hex digits");
    }
}

}  // namespace

fs::path default_keystore_path() {
    if (const char* p = std::getenv("KIVO_WALLET_KEYSTORE"); p && *p) return p;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "kivo" / "wallet.key";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "kivo" / "wallet.key";
    return "wallet.key";
}

engine::eth::PrivateKey load_keystore(const fs::path& path) {
    std::string text = read_secret_file(path, true);
    return parse_key_text(text, path);
}

engine::eth::PrivateKey read_key_file(const fs::path& path) {
    std::string text = read_secret_file(path, false);
    return parse_key_text(text, path);
}

engine::eth::PrivateKey load_or_create_keystore(const fs::path& path, bool* created) {
    if (created) *created = false;
    std::error_code ec;
    if (fs::exists(path, ec)) return load_keystore(path);
    auto key = engine::eth::PrivateKey::generate();
    write_keystore(path, key, false);
    // Set only after the write succeeded: if write_keystore throws, *created stays false and the
    // unsaved key is never returned.
    if (created) *created = true;
    return key;
}

void write_keystore(const fs::path& path, const engine::eth::PrivateKey& key, bool overwrite) {
    std::error_code ec;
    if (!overwrite && fs::exists(path, ec))
        throw std::runtime_error("keystore " + path.string() + " already exists (use --force to replace it)");
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    std::string body = R"({"version":1,"address":")" + engine::eth::address_of(key) + R"(","private_key":")" +
                       engine::eth::to_hex(key.secret(), false) + "\"}\n";
    // The temporary file sits beside the target because rename cannot cross file systems. With pid
    // 4242, wallet.key is written as wallet.key.tmp-4242, and O_EXCL makes open fail if that name
    // is taken.
    fs::path tmp = path;
    tmp += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        wipe(body);
        throw std::runtime_error("cannot write keystore " + path.string() + ": " + std::strerror(errno));
    }
    fchmod(fd, 0600);  // the umask may have narrowed it further, never widened; make it exact
    size_t off = 0;
    bool ok = true;
    while (off < body.size()) {
        ssize_t n = ::write(fd, body.data() + off, body.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    wipe(body);
    // The data must be on disk before rename publishes it, or a crash could leave an incomplete
    // keystore under the real name. After a failed write fsync is skipped, so errno still holds
    // the write's error.
    ok = ok && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        // With ok true it was rename that failed, so its errno is taken before unlink can change
        // it.
        if (ok) err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot write keystore " + path.string() + ": " + std::strerror(err));
    }
}

std::optional<engine::eth::PrivateKey> key_from_environment() {
    const char* v = std::getenv("KIVO_WALLET_KEY");
    if (!v || !*v) return std::nullopt;
    std::string text = v;
    // v points into the environment block itself, and unsetenv drops the entry without erasing its
    // characters. The copy must come first, since v is blank afterwards.
    explicit_bzero(const_cast<char*>(v), std::strlen(v));
    ::unsetenv("KIVO_WALLET_KEY");
    try {
        auto key = engine::eth::PrivateKey::from_hex(trim(text));
        wipe(text);
        return key;
    } catch (const std::exception&) {
        wipe(text);
        throw std::runtime_error("KIVO_WALLET_KEY must be 64 hex digits (optionally 0x-prefixed)");
    }
}

}  // namespace kivo::walletd
