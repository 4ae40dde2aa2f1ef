/*
 * Checks that a coroutine's body runs at the call itself, without an await or a pump.
 */
#include <gtest/gtest.h>
#include "engine/async/async.hpp"
TEST(Task, StartsEagerly) {
    bool ran = false;
    auto op = [&]() -> kivo::async::Task<> { ran = true; co_return; };
    auto t = op();
    EXPECT_TRUE(ran);
}
