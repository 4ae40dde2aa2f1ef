/*
 * Starts a program with its stdin and stdout on two pipes and lets a test talk to it in lines. The
 * usual order is construct, write_stdin, close_stdin, read_line, then wait for the exit status.
 * read_line keeps bytes that arrived past a newline in buf_ for the next call. wait and stop both
 * reap the child and set pid_ to -1, so the destructor, which calls stop, does not signal a
 * process that is already gone.
 */
#pragma once
// Test helper: run a program with argv (no shell), feed stdin, read stdout line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace engine::testing {

class ChildProcess {
public:
    // env entries ("K=V") are added to the current environment.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
        int in[2], out[2];
        // O_CLOEXEC keeps the raw pipe ends out of the child; the dup2 actions below give it plain
        // copies as 0 and 1. If the child inherited in[1], it would hold its own stdin open and
        // not see end of input after close_stdin.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) envs.emplace_back(*e);
        for (auto& e : env) envs.push_back(e);
        std::vector<char*> envp;
        for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // The parent drops the child's ends. While it held out[1] open, read_line would not get
        // end of file when the child exits.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        stop();
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }

    void write_stdin(const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            // A pipe may take only part of the data, so the loop goes on from off.
            ssize_t n = ::write(in_, s.data() + off, s.size() - off);
            if (n <= 0) throw std::runtime_error("write to child failed");
            off += static_cast<size_t>(n);
        }
    }
    void close_stdin() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    // Next stdout line (without "\n"), or nullopt on end of output or timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        // One deadline covers the whole line, however many reads it takes. On timeout a partial
        // line stays in buf_ for a later call.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char tmp[4096];
            ssize_t n = ::read(out_, tmp, sizeof tmp);
            if (n <= 0) {
                if (buf_.empty()) return std::nullopt;
                // At end of output an unterminated last line is still returned once; the next call
                // finds buf_ empty and gives nullopt.
                std::string rest = std::move(buf_);
                buf_.clear();
                return rest;
            }
            buf_.append(tmp, static_cast<size_t>(n));
        }
    }

    // Waits for the child to end on its own; returns its exit status.
    int wait() {
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by a signal has no exit status and gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        // 200 rounds of 10 ms give the child about 2 seconds to act on SIGTERM before SIGKILL,
        // after which the blocking waitpid reaps it.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_;
};

// Peer tests need Node and the pinned npm packages under tests/peers (run from the repo root).
inline bool peers_installed() {
    return std::filesystem::exists("tests/peers/node_modules/ethers") && system("node --version >/dev/null 2>&1") == 0;
}

}  // namespace engine::testing
