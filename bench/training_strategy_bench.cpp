// Win rates of the strategy bot's ways of playing Training against the server's bot, on the
// shipped training.json (or the content folder given), for a new pet and a trained one.
#include <cstdio>
#include <cstring>
#include <string>

#include "backend/game/registry.hpp"
#include "bench/training_strategies.hpp"

using namespace kivo::server;

int main(int argc, char** argv) {
    std::string dir = KIVO_SOURCE_DIR "/assets/server";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark", 11) != 0) dir = argv[i];
    const auto content = Content::load(dir);
    const auto rules = training::Rules::from_content(*content);
    constexpr int kFights = 20000;
    std::printf("training strategies: %d seeded fights each, block_break=%lld block_fall_percent=%lld\n", kFights,
                static_cast<long long>(rules.block_break), static_cast<long long>(rules.block_fall_percent));
    std::printf("%-40s %12s %12s\n", "strategy", "strength 5", "strength 50");
    for (auto s : training::all_strategies()) {
        const auto fresh = training::play_fights(rules, s, kFights, 42, 5);
        const auto trained = training::play_fights(rules, s, kFights, 42, 50);
        std::printf("%-40s %11.1f%% %11.1f%%\n", fresh.name, 100 * fresh.win_rate(), 100 * trained.win_rate());
    }
    return 0;
}
