/*
 * Checks that a value written through add() is read back.
 */
#include <gtest/gtest.h>
#include "engine/ecs/ecs.hpp"
struct A { int v; };
TEST(World, AddGet) {
    kivo::ecs::World w;
    auto e = w.new_entity();
    w.pool<A>().add(e).v = 3;
    EXPECT_EQ(w.pool<A>().get(e).v, 3);
}
