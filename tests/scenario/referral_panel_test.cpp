// The referral panel with a scripted server: the rank titles, the last answer winning, and the
// link going to the clipboard.
#include <gtest/gtest.h>

#include <string>

#include "client/meta/referral_systems.hpp"
#include "engine/ecs/events.hpp"
#include "engine/platform/clipboard.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

const std::string kPanel = "Overlay/Referral/Panel";

class Referral : public GameFixture {
protected:
    void SetUp() override {
        GameFixture::SetUp();
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":80,"Satiety":50,"Mood":80,"Physical":80})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":100})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":5})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetClothLot", Reply::text("\"empty\""));
        server->on("rpcGetReferalsCount", Reply::text("0"));
    }
    std::string count() { return find(kPanel + "/Count/Value")->text->content; }
    std::string rank() { return find(kPanel + "/Rank/Value")->text->content; }
};

// The cases sit on both sides of each limit: 1 to 9, 10 to 24, 25 to 49, 50 to 99, and 100
// upwards. Only exactly 0 gets the first title, so a negative count falls through to Friendly.
TEST(ReferralRank, TitlesByInvitedPlayers) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "The beginning of the way"}, {1, "Friendly"},    {9, "Friendly"},   {-4, "Friendly"},
        {10, "Party-goer"},              {24, "Party-goer"}, {25, "Own guy"},   {49, "Own guy"},
        {50, "Celebrity"},               {99, "Celebrity"},  {100, "Party King"}, {100000, "Party King"},
    };
    // Compares the characters, not the pointers.
    for (auto [n, title] : cases) EXPECT_STREQ(meta::referral_rank(n), title) << n;
}

// The same click opens the panel and asks for the count, and the rank is worked out from the
// answer. That is why the panel is closed and opened again wherever a new reading is needed.
TEST_F(Referral, OpeningThePanelShowsTheCountAndRankAndTheLastAnswerWins) {
    start_game();
    ASSERT_TRUE(click("UpdateReferalInfo"));
    EXPECT_TRUE(find("Overlay/Referral")->active_self());
    ASSERT_TRUE(step_until([&] { return count() == "0"; }));
    EXPECT_EQ(rank(), "The beginning of the way");

    // Two quick taps: two requests; the answer that arrives last decides.
    server->once("rpcGetReferalsCount", Reply::text("12").after(6));
    // One-time replies are used in the order they were added: the first tap gets 12 after the
    // longer delay, the second gets 60 after the shorter one. So 60 is shown first and 12 then
    // overwrites it, although it answers the older request.
    server->once("rpcGetReferalsCount", Reply::text("60").after(1));
    // (The second tap comes in the next frame, raised directly: on screen the open panel covers the button.)
    ASSERT_TRUE(click("CloseReferral"));
    ASSERT_TRUE(click("UpdateReferalInfo"));
    engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, "UpdateReferalInfo", nullptr, {0, 0});
    run_for(0.3);
    // One request from the first opening and one for each quick tap: a request still waiting for
    // its answer does not hold back the next.
    EXPECT_EQ(server->count("rpcGetReferalsCount"), 3);
    EXPECT_EQ(count(), "12");
    // 12 lies between 10 and 24, so the rank has followed the same answer as the count.
    EXPECT_EQ(rank(), "Party-goer");

    // A failed reading keeps the texts.
    server->once("rpcGetReferalsCount", Reply::network_failure());
    ASSERT_TRUE(click("CloseReferral"));
    ASSERT_TRUE(click("UpdateReferalInfo"));
    run_for(0.2);
    EXPECT_EQ(count(), "12");
    ASSERT_TRUE(click("CloseReferral"));
    EXPECT_FALSE(find("Overlay/Referral")->active_self());
}

TEST_F(Referral, TheLinkGoesToTheClipboardAndAFailureLeavesItAsItWas) {
    start_game();
    // A known text, so that an unchanged clipboard can be told from one that was emptied.
    engine::platform::set_clipboard_text("before");
    server->on("rpcGetReferalLink", Reply::fail(500, 13, "store down"));
    ASSERT_TRUE(click("UpdateReferalInfo"));
    ASSERT_TRUE(click("OnGetReferalLink"));
    run_for(0.2);
    EXPECT_EQ(engine::platform::clipboard_text(), "before");
    // The failed request is not repeated by itself; the next one needs another click.
    EXPECT_EQ(server->count("rpcGetReferalLink"), 1);
    server->on("rpcGetReferalLink", Reply::text(R"("https://kivo.local/invite/AbC123")"));
    ASSERT_TRUE(click("OnGetReferalLink"));
    run_for(0.2);
    // The reply is a JSON string, and its quotes must not reach the clipboard.
    EXPECT_EQ(engine::platform::clipboard_text(), "https://kivo.local/invite/AbC123");
}

}  // namespace
}  // namespace kivo::testing
