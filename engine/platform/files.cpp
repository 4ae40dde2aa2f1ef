/*
 * Reads whole files and replaces them by way of a temp file, using POSIX descriptors directly.
 * Failed system calls go through fail, which turns an errno value into an exception naming the
 * path; errno is saved before any close or unlink that could overwrite it. A write goes in a fixed
 * order: temp file, mode, data, flush, close, rename, folder flush.
 */
#include "engine/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace engine::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int err) {
    throw std::runtime_error(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

std::optional<std::string> read_file_if_exists(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing parent folder also gives ENOENT, so it counts as a missing file.
        if (errno == ENOENT) return std::nullopt;
        fail("cannot read", path, errno);
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            fail("cannot read", path, e);
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

std::string read_file(const fs::path& path) {
    auto r = read_file_if_exists(path);
    if (!r) fail("cannot read", path, ENOENT);
    return std::move(*r);
}

// For saves/a.json in process 42 this gives saves/.a.json.tmp-42. It stays in the same folder
// because rename can't cross file systems.
fs::path atomic_temp_path(const fs::path& path) {
    return path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()));
}

void write_file_atomic(const fs::path& path, std::string_view data, fs::perms mode) {
    if (path.filename().empty()) throw std::runtime_error("cannot write '" + path.string() + "': not a file name");
    // A bare name such as a.json has an empty parent, which can be neither created nor opened; "."
    // stands for it.
    const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create folder " + dir.string() + ": " + ec.message());

    const fs::path tmp = atomic_temp_path(path);
    const mode_t m = mode_t(mode) & 07777;
    // O_NOFOLLOW: a planted symlink at the temp name must not redirect the write.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, m);
    if (fd < 0) fail("cannot write", tmp, errno);
    auto abandon = [&](const char* what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    // The mode given to open is cut by the umask and ignored if the temp file already existed.
    // With umask 077, 0644 would end up as 0600 without this call.
    if (::fchmod(fd, m) != 0) abandon("cannot set the mode of", errno);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon("cannot write", errno);
        }
        // write may take only part of the data: after 6 of 10 bytes, the next round sends the last
        // 4.
        done += size_t(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) abandon("cannot flush", errno);
    // close can still report a write error. abandon isn't used here because it would close the
    // descriptor a second time.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail("cannot write", path, e);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace", path, e);
    }
    // The rename itself must survive a power cut.
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

void make_owner_only_file(const fs::path& path) {
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) throw std::runtime_error("cannot create " + path.parent_path().string() + ": " + ec.message());
    }
    // O_APPEND without O_TRUNC leaves the content of an existing file alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) fail("cannot open", path, errno);
    struct stat st{};
    // Mode 0640 has group bits under 077 and is narrowed to 0600; 0400 has none and stays as it
    // is.
    if (::fstat(fd, &st) != 0 || ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        const int err = errno;
        ::close(fd);
        fail("cannot make owner-only", path, err);
    }
    ::close(fd);
}

}  // namespace engine::platform
