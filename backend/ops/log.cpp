/*
 * Sends spdlog's output through one sink that writes each line to standard output or to a file and
 * flushes it at once. setup_logging comes first: it installs the default logger and keeps its sink
 * in g_sink, which is how reopen_log reaches the open file. The level is held by the logger, so
 * changing it does not touch the sink. Writing and swapping the file share the sink's mutex, so a
 * line goes whole into either the old file or the new one.
 */
#include "backend/ops/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <sys/stat.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace kivo::server {
namespace {

// sd-daemon(3) priorities.
int syslog_priority(spdlog::level::level_enum l) {
    // A smaller number is more urgent. Trace and debug share 7 because syslog has nothing below
    // debug.
    switch (l) {
    case spdlog::level::trace:
    case spdlog::level::debug: return 7;
    case spdlog::level::info: return 6;
    case spdlog::level::warn: return 4;
    case spdlog::level::err: return 3;
    default: return 2;
    }
}

// base_sink calls sink_it_ and flush_ with mutex_ already held, so they must not lock it; reopen
// is called from outside and has to.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LineSink(std::FILE* out, bool owned, bool journal, std::string path)
        : out_(out), owned_(owned), journal_(journal), path_(std::move(path)) {}
    ~LineSink() override {
        // Standard output is not owned and stays open.
        if (owned_) std::fclose(out_);
    }
    // Opens the file again by name; the old one stays on a failure.
    void reopen() {
        if (path_.empty()) return;
        // The new file is opened before the old one is closed, so a failure leaves out_ usable,
        // and before the lock is taken, so writers do not wait for the open. "a" keeps existing
        // lines and "e" keeps the descriptor from programs started later.
        std::FILE* f = std::fopen(path_.c_str(), "ae");
        if (!f) throw std::runtime_error("cannot reopen log file " + path_ + ": " + std::strerror(errno));
        std::lock_guard lock(mutex_);
        std::fclose(out_);
        out_ = f;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        // The formatter is bypassed here: an info message "started" becomes "<6>started" and a
        // newline.
        if (journal_) {
            // The journal stamps the time itself.
            fmt::format_to(std::back_inserter(buf), "<{}>", syslog_priority(msg.level));
            buf.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
            buf.push_back('\n');
        } else {
            formatter_->format(msg, buf);
        }
        std::fwrite(buf.data(), 1, buf.size(), out_);
        std::fflush(out_);
    }
    void flush_() override { std::fflush(out_); }

private:
    std::FILE* out_;
    bool owned_;
    bool journal_;
    // Empty for standard output, which makes reopen do nothing.
    std::string path_;
};

std::shared_ptr<LineSink> g_sink;

// The settings' names, in spdlog's order.
const char* const kLevelNames[] = {"trace", "debug", "info", "warn", "error", "critical", "off"};

// The position in kLevelNames is used as spdlog's enum value: "warn" is at 3, which is
// level::warn. Reordering the names would pick wrong levels.
spdlog::level::level_enum parse_level(const std::string& level) {
    for (int i = 0; i < 7; ++i)
        if (level == kLevelNames[i]) return static_cast<spdlog::level::level_enum>(i);
    throw std::runtime_error("log_level: one of trace, debug, info, warn, error, critical, off (not \"" + level + "\")");
}

}  // namespace

bool logging_to_journal() {
    // "DEVICE:INODE" of the stream systemd connected; only that stream is the journal.
    const char* js = std::getenv("JOURNAL_STREAM");
    if (!js) return false;
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(js, "%llu:%llu", &dev, &ino) != 2) return false;
    // JOURNAL_STREAM is inherited by child processes even when their output is redirected, so its
    // presence proves nothing; the device and inode of descriptor 1 must match.
    struct stat st{};
    if (fstat(1, &st) != 0) return false;
    return static_cast<unsigned long long>(st.st_dev) == dev && static_cast<unsigned long long>(st.st_ino) == ino;
}

void setup_logging(const std::string& level, const std::string& file) {
    // Parsed first, so an unknown level throws before a file is created or the current logger
    // replaced.
    const auto l = parse_level(level);
    std::shared_ptr<LineSink> sink;
    if (file.empty()) {
        sink = std::make_shared<LineSink>(stdout, false, logging_to_journal(), "");
    } else {
        std::FILE* f = std::fopen(file.c_str(), "ae");
        if (!f) throw std::runtime_error("cannot open log file " + file + ": " + std::strerror(errno));
        sink = std::make_shared<LineSink>(f, true, false, file);
    }
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%e%z %l %v"));
    auto logger = std::make_shared<spdlog::logger>("kivo-server", sink);
    logger->set_level(l);
    logger->flush_on(spdlog::level::trace);
    g_sink = sink;
    spdlog::set_default_logger(logger);
}

void reopen_log() {
    if (!g_sink) return;
    try {
        g_sink->reopen();
        // Goes to the new file, whereas the error below goes to the old one, which is still open.
        spdlog::info("log: file reopened");
    } catch (const std::exception& e) {
        spdlog::error("log: {}", e.what());
    }
}

void set_log_level(const std::string& level) { spdlog::set_level(parse_level(level)); }

std::string step_log_level(int delta) {
    // Clamped so the result stays a valid index: trace is 0, and a step of -1 from there gives -1
    // and is put back to 0. One step past critical is off, which silences everything.
    int l = static_cast<int>(spdlog::get_level()) + delta;
    if (l < spdlog::level::trace) l = spdlog::level::trace;
    if (l > spdlog::level::off) l = spdlog::level::off;
    spdlog::set_level(static_cast<spdlog::level::level_enum>(l));
    return kLevelNames[l];
}

}  // namespace kivo::server
