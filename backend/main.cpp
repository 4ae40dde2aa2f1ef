// kivo-server: the game's authoritative server (a Nakama HTTP API subset on SQLite or PostgreSQL),
// and its operator commands: migrate, backup, restore, hash-password.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>
#include <spdlog/spdlog.h>

#include "backend/app.hpp"
#include "backend/console/password.hpp"
#include "backend/ops/log.hpp"
#include "backend/ops/systemd.hpp"
#include "backend/store/backup.hpp"

namespace {
using namespace kivo::server;

// What the command line holds besides settings. The pointers in args lead into argv, so nothing is
// copied or freed.
struct Command {
    std::string name;  // empty: serve
    std::string file;  // backup/restore
    bool check = false;
    std::vector<const char*> args;  // argv[0] and the settings flags
};

Command split_command(int argc, char** argv) {
    Command c;
    c.args.push_back(argv[0]);
    int i = 1;
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (first == "migrate" || first == "backup" || first == "restore") {
            c.name = first;
            i = 2;
        }
    }
    for (; i < argc; ++i) {
        const std::string_view a = argv[i];
        // --check means something only to migrate, and only the first word without a dash becomes
        // the file. Anything else, a second file name included, goes to the settings parser to
        // judge.
        if (c.name == "migrate" && a == "--check") c.check = true;
        else if ((c.name == "backup" || c.name == "restore") && c.file.empty() && !a.starts_with("-")) c.file = a;
        else c.args.push_back(argv[i]);
    }
    if ((c.name == "backup" || c.name == "restore") && c.file.empty())
        throw SettingsError("kivo-server " + c.name + " needs a FILE");
    return c;
}

// migrate: 0 up to date (or brought up to date), 3 steps pending (--check), 1 refused.
int run_migrate(const Settings& s, bool check) {
    const auto steps = program_migrations(s);
    // Answered before open_store, so a check does not open a store for a database file that is not
    // there.
    if (check && !is_postgres_location(s.db) && !std::filesystem::exists(sqlite_path_of(s.db))) {
        std::printf("no database at %s: every step is pending\n", sqlite_path_of(s.db).c_str());
        return 3;
    }
    auto store = open_store(s.db);
    if (!check) {
        const auto before = store->schema_versions();
        store->migrate(steps, true);
        const auto after = store->schema_versions();
        int applied = 0;
        // The versions are compared per area: one going from 2 to 5 adds 3, and an area the
        // database did not have counts from 0.
        for (const auto& [area, v] : after) applied += v - (before.count(area) ? before.at(area) : 0);
        std::printf("schema up to date (%d step%s applied)\n", applied, applied == 1 ? "" : "s");
        return 0;
    }
    const auto db = store->schema_versions();
    // Comes before the sum below, where an area further along in the database than in the program
    // would give a negative difference and hide steps pending elsewhere.
    refuse_newer_schema(db, steps, true);
    SchemaVersions known;
    // A later step of the same area overwrites the earlier one, so known ends up with the highest
    // version as long as each area's steps come in rising order.
    for (const auto& m : steps) known[m.area] = m.version;
    int pending = 0;
    for (const auto& [area, v] : known) {
        const int at = db.count(area) ? db.at(area) : 0;
        pending += v - at;
        std::printf("%-12s database %d, program %d%s\n", area.c_str(), at, v, at < v ? "  (pending)" : "");
    }
    std::printf("%d step%s pending\n", pending, pending == 1 ? "" : "s");
    return pending ? 3 : 0;
}

// Answers 2 when the store is not SQLite; a failed copy arrives in main as an exception and
// becomes 1.
int run_backup(const Settings& s, const std::string& file) {
    if (is_postgres_location(s.db)) {
        std::fprintf(stderr,
                     "kivo-server: backup copies SQLite databases; back PostgreSQL up with "
                     "pg_dump --format=custom (backend/README.md, \"Backups\")\n");
        return 2;
    }
    const auto db = sqlite_path_of(s.db);
    // The steady clock keeps the printed duration right when the system time is changed during the
    // copy.
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = backup_sqlite(db, file);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("backup: %s -> %s (%llu pages, %llu bytes, %.2f s, integrity ok)\n", db.c_str(), file.c_str(),
                static_cast<unsigned long long>(r.pages), static_cast<unsigned long long>(r.bytes), sec);
    return 0;
}

int run_restore(const Settings& s, const std::string& file) {
    if (is_postgres_location(s.db)) {
        std::fprintf(stderr,
                     "kivo-server: restore replaces SQLite databases; restore PostgreSQL with pg_restore into a "
                     "new database (backend/README.md, \"Backups\")\n");
        return 2;
    }
    const auto db = sqlite_path_of(s.db);
    // The source comes first, as in backup_sqlite, so the file and the database change places
    // here.
    const auto r = restore_sqlite(file, db, program_migrations(s));
    std::printf("restore: %s -> %s\n", file.c_str(), db.c_str());
    if (!r.previous.empty()) std::printf("restore: the replaced database was kept as %s\n", r.previous.c_str());
    return 0;
}

// SIGHUP: reopen the log file and read log_level again; SIGUSR1/SIGUSR2: one level more/less.
// Blocked in every thread and taken here by sigtimedwait, so no handler runs inside a log call.
class SignalThread {
public:
    // Must be built before the threads of the server start. A thread without the mask could be
    // handed one of these signals, whose default action ends the process.
    SignalThread(int argc, char** argv) : argc_(argc), argv_(argv) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGHUP);
        sigaddset(&set_, SIGUSR1);
        sigaddset(&set_, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);  // threads started later inherit the mask
        // Started last, when set_ is filled; stop_ is ready too, since members are initialised
        // before the constructor's body.
        thread_ = std::thread([this] { run(); });
    }
    // Waits for the loop to see the flag, which takes up to one tick of 0.2 s when no signal
    // arrives.
    ~SignalThread() {
        stop_ = true;
        thread_.join();
    }

private:
    void run() {
        const timespec tick{0, 200'000'000};
        while (!stop_) {
            // On a timeout this answers -1, which matches no branch below, so the loop just looks
            // at stop_ again.
            const int sig = sigtimedwait(&set_, nullptr, &tick);
            if (sig == SIGHUP) {
                // Reopened first, so that the outcome of reading the level lands in the new file.
                reopen_log();
                reload_level();
            } else if (sig == SIGUSR1 || sig == SIGUSR2) {
                const auto name = step_log_level(sig == SIGUSR1 ? -1 : 1);
                // Logged as a warning so that it still shows when the new level hides info lines.
                spdlog::warn("log: level {} ({})", name, sig == SIGUSR1 ? "SIGUSR1" : "SIGUSR2");
            }
        }
    }
    // Repeats the parsing main did at the start but applies only log_level; other changed settings
    // wait for a restart. It also undoes earlier SIGUSR1 and SIGUSR2 steps. An exception leaves
    // the level as it was, because set_log_level checks the name before it changes anything.
    void reload_level() {
        try {
            const auto c = split_command(argc_, argv_);
            auto cl = parse_command_line(static_cast<int>(c.args.size()), c.args.data(),
                                         [](const char* n) { return std::getenv(n); });
            set_log_level(cl.settings.log_level);
            spdlog::warn("log: level {} (SIGHUP: settings read again)", cl.settings.log_level);
        } catch (const std::exception& e) {
            spdlog::error("log: settings not read again, level kept: {}", e.what());
        }
    }

    int argc_;
    char** argv_;
    sigset_t set_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    // Handled before the settings are parsed, so it works without a valid configuration. Reading
    // standard input keeps the password out of the process list.
    if (argc == 2 && std::string_view(argv[1]) == "hash-password") {
        // An operator account line for console_operators: the password from standard input.
        std::string password;
        std::getline(std::cin, password);
        // Counts bytes, not characters.
        if (password.size() < 12) {
            std::fprintf(stderr, "kivo-server: an operator password needs at least 12 characters\n");
            return 2;
        }
        std::printf("%s\n", console::hash_password(password).c_str());
        return 0;
    }
    Command command;
    CommandLine cl;
    // A mistake in the arguments or settings shows the usage and exits with 2; failures after this
    // point exit with 1.
    try {
        command = split_command(argc, argv);
        cl = parse_command_line(static_cast<int>(command.args.size()), command.args.data(),
                                [](const char* n) { return std::getenv(n); });
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "kivo-server: %s\n%s", e.what(), usage().c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    // Runs before any command, so their log lines go to the configured place too. A failure here
    // goes to stderr, as the logger is not installed yet.
    try {
        setup_logging(cl.settings.log_level, cl.settings.log_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kivo-server: %s\n", e.what());
        return 1;
    }
    if (!command.name.empty()) {
        try {
            if (command.name == "migrate") return run_migrate(cl.settings, command.check);
            if (command.name == "backup") return run_backup(cl.settings, command.file);
            // Only restore is left, since split_command sets no other names.
            return run_restore(cl.settings, command.file);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kivo-server %s: %s\n", command.name.c_str(), e.what());
            return 1;
        }
    }
    try {
        // Declared outside the inner block so that it outlives App: the threads App starts inherit
        // the signal mask, and signals are still taken while App shuts down.
        SignalThread signals(argc, argv);
        {
            App app(cl.settings);
            app.stop_on_signals();
            app.start();
            spdlog::info("listening on {}:{}", cl.settings.host, app.port());
            // Machine-readable for scripts and tests that start us with --port 0.
            std::printf("listening on %s:%u\n", cl.settings.host.c_str(), static_cast<unsigned>(app.port()));
            // A negative port stands for a listener that is not running, so its line is left out.
            if (app.metrics_port() >= 0)
                std::printf("metrics on %s:%d\n", cl.settings.metrics_host.c_str(), app.metrics_port());
            if (app.console_port() >= 0)
                std::printf("console on http://%s:%d/console/\n", cl.settings.console_host.c_str(), app.console_port());
            // Standard output is fully buffered when it is a pipe, so without this a waiting
            // script would not see the ports.
            std::fflush(stdout);
            // Sent only after start() has returned and the port is known.
            notify_service_manager("READY=1");
            app.wait();
            notify_service_manager("STOPPING=1");
        }
        // Logged after the inner block, when App has been destroyed.
        spdlog::info("server: stopped; store closed");
    } catch (const std::exception& e) {
        spdlog::critical("kivo-server: {}", e.what());
        return 1;
    }
    return 0;
}
