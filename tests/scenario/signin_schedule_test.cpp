// The schedule is behaviour: a request seen in the same frame or the next depends on the order.
// The table (client/core/schedule.cpp) numbers its rows; the started game runs it as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/schedule.hpp"
#include "engine/ecs/systems.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using core::game_schedule;
using core::kBetween;
using core::ScheduleRow;

// The numbered rows are 1 to 54, each once and in order; systems placed between rows have no
// number. Renumbering is an edit of the table the docs and this test see.
TEST(ScheduleTable, RowsAreNumberedOnceInOrder) {
    int last = 0;
    for (const ScheduleRow& r : game_schedule()) {
        if (r.number == kBetween) continue;
        EXPECT_EQ(r.number, last + 1) << r.name() << " breaks the numbering after row " << last;
        last = r.number;
    }
    EXPECT_EQ(last, 54);
}

TEST(ScheduleTable, EverySystemIsInTheTableOnce) {
    std::vector<std::string> names;
    for (const ScheduleRow& r : game_schedule()) names.push_back(r.name());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a system has two rows";
}

class Schedule : public GameFixture {};

// The started game runs exactly the table's systems, in the table's order.
TEST_F(Schedule, TheGameRunsTheTableInOrder) {
    start_game();
    step();
    engine::ecs::Systems* systems = game().ecsStartup().systems();
    ASSERT_NE(systems, nullptr);
    std::vector<std::string> running;
    for (std::size_t i = 0; i < systems->size(); ++i) running.push_back(systems->name(i));
    std::vector<std::string> table;
    for (const ScheduleRow& r : game_schedule()) table.push_back(r.name());
    EXPECT_EQ(running, table);
}

}  // namespace
}  // namespace kivo::testing
