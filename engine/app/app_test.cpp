/*
 * Checks that a 0.1 s tick at half scale gives 0.05 s of game time.
 */
#include <gtest/gtest.h>
#include "engine/app/frame_driver.hpp"
TEST(Clock, Scales) {
    kivo::app::Clock c;
    c.set_time_scale(0.5);
    c.tick(0.1);
    EXPECT_DOUBLE_EQ(c.delta(), 0.05);
}
