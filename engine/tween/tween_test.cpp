/*
 * Tweens a float to 1 over 70 updates of 1/60 and expects it to land there.
 */
#include <gtest/gtest.h>
#include "engine/tween/tween.hpp"
TEST(Tween, Reaches) {
    kivo::tween::TweenManager m;
    float x = 0;
    m.to(&x, 1.f, 1.0);
    for (int i = 0; i < 70; ++i) m.update(1.0 / 60, 1.0 / 60);
    EXPECT_FLOAT_EQ(x, 1.f);
}
