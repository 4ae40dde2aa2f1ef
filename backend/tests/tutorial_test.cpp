// The tutorial's steps: forward by one only, each station paid once, nothing else changes anything.
#include <gtest/gtest.h>

#include "backend/tests/testkit.hpp"

using namespace kivo::server::test;
using nlohmann::json;

namespace {

TEST(TutorialServer, StepsGoForwardByOneAndPayEachStationOnce) {
    TestServer s;
    auto p = sign_in(s);
    auto payload = [&](const Reply& r) { return json::parse(r.json()["payload"].get<std::string>()); };
    auto coins = [&] { return payload(rpc(s, "rpcGetSoftValuta", p.token, ""))["coins"].get<int>(); };
    auto step = [&] { return payload(rpc(s, "rpcGetTutorialStep", p.token, "")); };
    EXPECT_EQ(step(), "Satiety");
    const int start = coins();

    // Each row: the step sent, the Nakama error code (0: accepted), the step after, the coins gained so far.
    struct Row { const char* sent; int code; const char* after; int gained; };
    const std::vector<Row> rows = {
        {"Train", 9, "Satiety", 0},       // skipped
        {"End", 9, "Satiety", 0},
        {"mood", 3, "Satiety", 0},        // unknown: steps are case-sensitive
        {"Satiety", 3, "Satiety", 0},     // the first station is never sent
        {"Mood", 0, "Mood", 50},
        {"Mood", 0, "Mood", 50},          // repeated: nothing more
        {"Train", 0, "Train", 60},
        {"Medetation", 0, "Medetation", 85},
        {"Train", 0, "Medetation", 85},   // backwards: nothing
        {"End", 0, "End", 100},
        {"End", 0, "End", 100},
        {"Whatever", 3, "End", 100},
    };
    for (const auto& r : rows) {
        auto reply = rpc(s, "rpcSetTutorialStep", p.token, r.sent);
        EXPECT_EQ(reply.status == 200 ? 0 : reply.json()["code"].get<int>(), r.code) << r.sent << ": " << reply.body;
        EXPECT_EQ(step(), r.after) << r.sent;
        EXPECT_EQ(coins() - start, r.gained) << r.sent;
    }
}

TEST(TutorialServer, TheTutorialPlateIsFreeOnlyAtTheFirstStation) {
    TestServer s;
    auto p = sign_in(s);
    auto eat = [&](const char* food) {
        auto r = rpc(s, "rpcEatFood", p.token, food);
        return r.status == 200 ? 0 : r.json()["code"].get<int>();
    };
    EXPECT_EQ(eat("Carrot"), 9) << "only the plate's food is free";
    EXPECT_EQ(eat("Cookie"), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eat("Cookie"), 9) << "the free plate serves once";
    ASSERT_EQ(rpc(s, "rpcSetTutorialStep", p.token, "Mood").status, 200);
    EXPECT_EQ(eat("Cookie"), 9) << "past the first station the cookie must be bought";
}

}  // namespace
