// kivo-server: the game's authoritative server (a Nakama HTTP API subset on SQLite).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "backend/app.hpp"
#include "backend/console/password.hpp"

int main(int argc, char** argv) {
    using namespace kivo::server;
    if (argc == 2 && std::string_view(argv[1]) == "hash-password") {
        // An operator account line for console_operators: the password from standard input.
        std::string password;
        std::getline(std::cin, password);
        if (password.size() < 12) {
            std::fprintf(stderr, "kivo-server: an operator password needs at least 12 characters\n");
            return 2;
        }
        std::printf("%s\n", console::hash_password(password).c_str());
        return 0;
    }
    CommandLine cl;
    try {
        cl = parse_command_line(argc, argv, [](const char* n) { return std::getenv(n); });
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "kivo-server: %s\n%s", e.what(), usage().c_str());
        return 2;
    }
    if (cl.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %v");
    spdlog::set_level(spdlog::level::from_str(cl.settings.log_level));
    try {
        {
            App app(cl.settings);
            app.stop_on_signals();
            app.start();
            spdlog::info("listening on {}:{}", cl.settings.host, app.port());
            // Machine-readable for scripts and tests that start us with --port 0.
            std::printf("listening on %s:%u\n", cl.settings.host.c_str(), static_cast<unsigned>(app.port()));
            if (app.metrics_port() >= 0)
                std::printf("metrics on %s:%d\n", cl.settings.metrics_host.c_str(), app.metrics_port());
            if (app.console_port() >= 0)
                std::printf("console on http://%s:%d/console/\n", cl.settings.console_host.c_str(), app.console_port());
            std::fflush(stdout);
            app.wait();
        }
        spdlog::info("server: stopped; store closed");
    } catch (const std::exception& e) {
        spdlog::critical("kivo-server: {}", e.what());
        return 1;
    }
    return 0;
}
