// No single way of playing Training wins (nearly) every fight against the server's bot: the
// seeded strategy bot plays each strategy on the shipped training.json.
#include <gtest/gtest.h>

#include <algorithm>

#include "backend/game/registry.hpp"
#include "bench/training_strategies.hpp"

namespace kivo::server::training {
namespace {

TEST(TrainingStrategies, NoneWinsMoreThanEightyFivePercent) {
    const auto content = Content::load(std::string(KIVO_SOURCE_DIR) + "/assets/server");
    const auto rules = Rules::from_content(*content);
    double best = 0;
    for (auto s : all_strategies()) {
        const auto r = play_fights(rules, s, 3000, 7, 5);
        EXPECT_LE(r.win_rate(), 0.85) << r.name << ": " << r.wins << " of " << r.fights;
        best = std::max(best, r.win_rate());
    }
    EXPECT_GE(best, 0.6) << "the tuning made the bot too hard to beat";
}

}  // namespace
}  // namespace kivo::server::training
