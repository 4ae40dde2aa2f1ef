// The living room with a scripted server: start-up requests, the reading loops with their
// threshold markers and reminders, change requests, the characteristics refresh, the pet's
// face and the touch record.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "client/core/schedule.hpp"
#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/pet/systems.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/scene/scene.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using namespace kivo::pet;
using engine::ecs::Entity;
using engine::ecs::Include;

constexpr const char* kRoom = "Game/LivingRoom";

// Builds the reply of rpcGetKivoState. The arguments are fatigue, satiety, mood and physical
// activity, in that order, so state_json(80, 15, 80, 80) is a pet whose satiety alone is low.
std::string state_json(int fatigue, int satiety, int mood, int physical) {
    return "{\"Fatigue\":" + std::to_string(fatigue) + ",\"Satiety\":" + std::to_string(satiety) +
           ",\"Mood\":" + std::to_string(mood) + ",\"Physical\":" + std::to_string(physical) + "}";
}

// SetUp scripts a default answer for each request these tests depend on but does not start the
// game. A test first replaces the answers it cares about, since a later on() for the same id takes
// over, and then calls start_game itself. Answers replaced after that count only for the requests
// still to come.
class Pet : public GameFixture {
protected:
    void SetUp() override {
        // A new server on every SetUp: the table tests call TearDown and SetUp for each row, and
        // call counts or scripted replies left from the previous row would spoil the next one.
        server = std::make_shared<ScriptedServer>();
        GameFixture::SetUp();
        server->on("rpcGetKivoState", Reply::text(state_json(80, 80, 80, 80)));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":120})"));
        // The gems come as a quoted number and the coins as a bare one, as do Agility and its
        // neighbours below, so the tests cover both forms of a number in a reply.
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":"7"})"));
        server->on("rpcGetTicketCount", Reply::text("0"));
        server->on("rpcGetKivoCharacteristics",
                   Reply::text(R"({"Strength":11,"Agility":"12","Stamina":13,"Intellect":14})"));
        for (const char* id : {"rpcChangeMood", "rpcChangeSatiety", "rpcChangeFatigue", "rpcChangePhysicalActivity",
                               "rpcChangeStrength", "rpcChangeAgility", "rpcChangeStamina", "rpcChangeIntellect"})
            server->on(id, Reply::text("50"));
    }

    // Each reading answers the next reply of the list; the last one repeats.
    void script_states(std::vector<std::string> replies) {
        // The list and the position are held by shared pointers because the reply function
        // outlives this call, and copies of it must go on counting from the same position.
        auto list = std::make_shared<std::vector<std::string>>(std::move(replies));
        auto at = std::make_shared<std::size_t>(0);
        server->on("rpcGetKivoState", Reply::fn([list, at](const std::string&) {
            // The index stops at the last entry: with three replies, calls one to four read
            // entries 0, 1, 2 and 2. The list must hold at least one reply.
            const auto& r = (*list)[std::min(*at, list->size() - 1)];
            ++*at;
            return r;
        }));
    }
    // Steps until `n` state readings have been answered and applied.
    void await_readings(int n) {
        // A loop sends its next request only after the previous one is answered, so request n + 1
        // proves that n readings are in: await_readings(2) waits for the third request. A failed
        // ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetKivoState") > n; }, 10)) << "readings stalled";
    }

    // The filter must hold at least one entity. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value, so with two matches the test is marked failed but still gets
    // the first.
    Entity only(engine::ecs::Filter& f) {
        EXPECT_EQ(f.size(), 1u);
        return f[0];
    }
    Entity state_display() { return only(world().filter<Include<DisplayStateKivoComponent>>()); }
    Entity player() { return only(world().filter<Include<PlayerComponent>>()); }
    template <class M>
    bool marked() {
        // The threshold markers sit on the state display entity, while the values and the change
        // requests sit on the player.
        return world().pool<M>().has(state_display());
    }
    // The fill runs from 0 to 1 for readings of 0 to 100, so a reading of 15 is expected as 0.15.
    float fill(const char* bar) { return find(std::string(kRoom) + "/StateBars/" + bar + "/Frame/Fill")->image->fill_amount; }
    std::string text(const std::string& path) { return find(std::string(kRoom) + "/" + path)->text->content; }
    // The balances sit in the top bar, seen from every room.
    std::string balance(const std::string& which) { return find("Game/TopBar/Balances/" + which + "/Value")->text->content; }
    // Faces are compared by pointer, which works as long as load_sprite gives the same pointer for
    // the same name.
    const engine::scene::Sprite* face() { return find(std::string(kRoom) + "/Kivo/Emotion")->image->sprite; }
    std::vector<std::string> reminders() {
        std::vector<std::string> titles;
        // Without a sink the list is empty. Titles come in order of delivery, and a reminder still
        // waiting for its time is not among them.
        if (notifications_sink)
            for (const auto& d : notifications_sink->delivered) titles.push_back(d.notification.title);
        return titles;
    }
};

TEST_F(Pet, StartUpGivesThePlayerItsValuesZeroRequestsAndTheTickets) {
    // Differs from the 50 of the other change replies and from the 11 of the characteristics
    // reply, so a 9 on screen can only have come from the answer to the zero request.
    server->on("rpcChangeStrength", Reply::text("9"));
    start_game();
    Entity p = player();
    EXPECT_TRUE(world().pool<ValutaComponent>().has(p));
    EXPECT_TRUE(world().pool<KivoStateComponent>().has(p));
    EXPECT_TRUE(world().pool<KivoCharacteristicsComponent>().has(p));
    // The tutorial state entity (the cafe's tutorial plate carries the marker too, with its food).
    EXPECT_EQ((world().filter<Include<TutorialMarker>, engine::ecs::Exclude<rooms::FoodComponent>>().size()), 1u);
    step(3);
    // Every zero request went out once as "0" and is gone.
    for (const char* id : {"rpcChangeMood", "rpcChangeSatiety", "rpcChangeFatigue", "rpcChangePhysicalActivity",
                           "rpcChangeStrength", "rpcChangeAgility", "rpcChangeStamina", "rpcChangeIntellect"}) {
        EXPECT_EQ(server->count(id), 1) << id;
        ASSERT_NE(server->last(id), nullptr);
        EXPECT_EQ(server->last(id)->payload, "0") << id;
    }
    // A request is a component on the player, and it has to be removed once handled, or the same
    // change would go out again in later frames.
    EXPECT_FALSE(world().pool<ChangeStrengthComponent>().has(p));
    EXPECT_FALSE(world().pool<ChangeSoftValutaComponent>().has(p));
    EXPECT_EQ(server->count("rpcGetTicketCount"), 1);
    EXPECT_EQ(balance("Tickets"), "0");
    EXPECT_EQ(text("Characteristics/Strength/Value"), "9");
    EXPECT_EQ(world().pool<KivoCharacteristicsComponent>().get(p).Strength, 9);
    // Balances show the replies' texts as they are.
    EXPECT_EQ(balance("Coins"), "120");
    EXPECT_EQ(balance("Gems"), "7");
}

TEST_F(Pet, ThePetIsSadUntilTheFirstReading) {
    // No reading ever arrives here, but the start-up change requests are still answered with 50.
    // The test therefore also shows that those answers do not lift the markers.
    server->on("rpcGetKivoState", Reply::hang());
    start_game();
    step(10);
    EXPECT_TRUE(marked<FatigueMarker>() && marked<HungryMarker>() && marked<UpsetMarker>() &&
                marked<PhysicalActivityLowMarker>());
    EXPECT_EQ(face(), engine::scene::load_sprite("Emotion/EmoSad"));
}

TEST_F(Pet, AFirstReadingAtTwentyRemovesAllFourMarkers) {
    // The markers are present from the start, so this checks their removal and not just their
    // absence. Twenty is the lowest value that counts as fine: the comparison is strictly below
    // 20.
    script_states({state_json(20, 20, 20, 20)});
    start_game();
    await_readings(2);  // past the replies to the start-up zero requests
    EXPECT_FALSE(marked<FatigueMarker>() || marked<HungryMarker>() || marked<UpsetMarker>() ||
                 marked<PhysicalActivityLowMarker>());
    EXPECT_FLOAT_EQ(fill("Mood"), 0.2f);
    EXPECT_EQ(face(), engine::scene::load_sprite("Emotion/EmoStandart"));
}

// Any one marker makes the face sad: each bar low on its own, then none.
TEST_F(Pet, EachLowBarAloneMakesTheFaceSad) {
    struct Case {
        const char* name;
        std::string reading;
        bool fatigue, hungry, upset, low_activity;
    };
    // The values stand on either side of the threshold: 19 sets the marker of its own bar and
    // leaves the other three alone, and 20 in all bars sets none.
    for (const auto& c : {Case{"fatigue", state_json(19, 80, 80, 80), true, false, false, false},
                          Case{"satiety", state_json(80, 19, 80, 80), false, true, false, false},
                          Case{"mood", state_json(80, 80, 19, 80), false, false, true, false},
                          Case{"physical", state_json(80, 80, 80, 19), false, false, false, true},
                          Case{"none", state_json(20, 20, 20, 20), false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        // Every row needs a fresh game and server. The framework has already called SetUp before
        // the first row and calls TearDown after the last, so this order keeps the pairs balanced.
        TearDown();
        SetUp();
        script_states({c.reading});
        start_game();
        await_readings(2);
        step();
        EXPECT_EQ(marked<FatigueMarker>(), c.fatigue);
        EXPECT_EQ(marked<HungryMarker>(), c.hungry);
        EXPECT_EQ(marked<UpsetMarker>(), c.upset);
        EXPECT_EQ(marked<PhysicalActivityLowMarker>(), c.low_activity);
        const bool sad = c.fatigue || c.hungry || c.upset || c.low_activity;
        EXPECT_EQ(face(), engine::scene::load_sprite(sad ? "Emotion/EmoSad" : "Emotion/EmoStandart"));
    }
}

// Satiety, mood and physical activity over a series of readings: the bar, the marker after
// the last reading, and the reminders sent.
TEST_F(Pet, ThresholdsAndReminders) {
    // Two limits are at work. Below 20 the marker is set, and a fall below 10 also creates a
    // reminder, once per fall: 9, 5, 8 gives one, while 9, 10, 9 gives two because 10 ends the
    // first spell. Fatigue is the exception, as a reading of 5 sets its marker but reminds nobody.
    struct Case {
        const char* name;
        std::vector<std::string> readings;
        // The last satiety reading divided by 100. The rows about other values leave satiety at 80
        // and so expect 0.8.
        float satiety_fill;
        bool hungry, fatigued;
        std::vector<std::string> reminders;
    } cases[] = {
        {"satiety 15", {state_json(80, 15, 80, 80)}, 0.15f, true, false, {}},
        {"satiety 9", {state_json(80, 9, 80, 80)}, 0.09f, true, false, {"Kivo is hungry"}},
        {"staying below 10", {state_json(80, 9, 80, 80), state_json(80, 5, 80, 80), state_json(80, 8, 80, 80)},
         0.08f, true, false, {"Kivo is hungry"}},
        {"rising to 10 and falling again",
         {state_json(80, 9, 80, 80), state_json(80, 10, 80, 80), state_json(80, 9, 80, 80)}, 0.09f, true, false,
         {"Kivo is hungry", "Kivo is hungry"}},
        {"exactly 20", {state_json(80, 15, 80, 80), state_json(80, 20, 80, 80)}, 0.2f, false, false, {}},
        {"exactly 10", {state_json(80, 10, 80, 80)}, 0.1f, true, false, {}},
        {"fatigue below 10", {state_json(5, 80, 80, 80)}, 0.8f, false, true, {}},
        {"mood and physical", {state_json(80, 80, 3, 4)}, 0.8f, false, false, {"Kivo is bored", "Kivo is unhappy"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        script_states(c.readings);
        start_game();
        // One more (the last repeats): past the replies to the start-up zero requests.
        await_readings(static_cast<int>(c.readings.size()) + 1);
        EXPECT_FLOAT_EQ(fill("Satiety"), c.satiety_fill);
        EXPECT_EQ(marked<HungryMarker>(), c.hungry);
        EXPECT_EQ(marked<FatigueMarker>(), c.fatigued);
        // The last reading keeps coming in during this wait. If a reminder were created for each
        // low reading and not for each fall, those of the first half second would be delivered too
        // and the list would be too long.
        run_for(5.5);  // reminders fire 5 s after they are created
        // The whole list is compared, so an extra reminder or a different order fails as well as a
        // missing one.
        EXPECT_EQ(reminders(), c.reminders);
    }
}

// A loop ends at its failure and its display keeps the last value. A lost connection is the
// one failure it comes back from: once the server answers, after a back-off (0.5 s, then 1 s...).
TEST_F(Pet, AFailedLoopEndsQuietlyAndKeepsItsDisplay) {
    struct Case {
        const char* name;
        Reply failure;
        bool restarts;
    };
    // The first failure is a successful reply without the coins field, the second an error from
    // the server, the third no reply at all. Only the third may start the loop again.
    for (const auto& c : {Case{"unreadable reply", Reply::text("{}"), false},
                          Case{"server error", Reply::fail(500, 13, "internal"), false},
                          Case{"lost connection", Reply::network_failure(), true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        start_game();
        // The loop must have succeeded once before it fails, otherwise there would be no last
        // value for the display to keep.
        ASSERT_TRUE(step_until([&] { return balance("Coins") == "120"; }));
        // Only the next request fails. Later ones get the standing 120 again, so a loop that comes
        // back finds a working server.
        server->once("rpcGetSoftValuta", c.failure);
        step(8);  // the next reading goes out 0.1 s after the last reply and fails
        // Both counts are taken after the failure, so they are the base for what follows: the
        // coins count must stand still while the state count goes on rising.
        const int calls = server->count("rpcGetSoftValuta");
        const int states = server->count("rpcGetKivoState");
        step(15);  // 1/4 s: within the back-off
        EXPECT_EQ(server->count("rpcGetSoftValuta"), calls);
        EXPECT_EQ(balance("Coins"), "120");
        EXPECT_GT(server->count("rpcGetKivoState"), states + 1) << "the other loops go on";
        // Together with the 15 frames above this makes 1.25 s, well past the first back-off of 0.5
        // s. At roughly one reading every 0.1 s, the time left is ample for the three further
        // calls expected of a restarted loop.
        run_for(1);
        if (c.restarts) {
            EXPECT_GT(server->count("rpcGetSoftValuta"), calls + 2) << "the loop came back";
            EXPECT_TRUE(logged("UpdateStateSystem: coins loop starts again"));
        } else {
            EXPECT_EQ(server->count("rpcGetSoftValuta"), calls) << "not restarted";
        }
    }
}

TEST_F(Pet, OneRefreshRequestGivesOneReading) {
    start_game();
    step(2);
    // With false as the second argument the click does not step the game, so both clicks fall into
    // the same frame and must merge into one request.
    ASSERT_TRUE(click("OnUpdateCharacteristics", false));
    ASSERT_TRUE(click("OnUpdateCharacteristics", false));
    step(3);
    // A count of one also shows that start-up does not ask for the characteristics by itself.
    EXPECT_EQ(server->count("rpcGetKivoCharacteristics"), 1);
    EXPECT_EQ(text("Characteristics/Agility/Value"), "12");
    EXPECT_EQ(text("Characteristics/Intellect/Value"), "14");
}

TEST_F(Pet, StrengthShowsTheServersReplyNotTheOldValuePlusOne) {
    start_game();
    // The start-up zero request has to be answered with 50 before the reply changes. Strength then
    // stands at 50, and a display that added the delta itself would show 51 and not 42.
    step(3);
    server->on("rpcChangeStrength", Reply::text("42"));
    ASSERT_TRUE(click("OpenTuning"));
    ASSERT_TRUE(click("TapPlusStrenght"));
    step(2);
    EXPECT_EQ(server->last("rpcChangeStrength")->payload, "1");
    EXPECT_EQ(text("Characteristics/Strength/Value"), "42");
    EXPECT_FALSE(world().pool<ChangeStrengthComponent>().has(player()));
}

TEST_F(Pet, TuningButtonsSendTheirDeltasAndShowTheReplies) {
    start_game();
    step(3);
    ASSERT_TRUE(click("OpenTuning"));
    server->on("rpcChangeSatiety", Reply::text("33"));
    server->on("rpcChangeIntellect", Reply::text("4"));
    // Two clicks in one frame: the second request replaces the first, one call goes out.
    ASSERT_TRUE(click("TapPlusSatiety", false));
    // The request is a single component on the player, so the minus click overwrites the plus
    // click: the payload is \"-1\", not a sum of 0 and not two calls.
    ASSERT_TRUE(click("TapMinusSatiety", false));
    ASSERT_TRUE(click("TapMinusIntellect"));
    ASSERT_TRUE(click("TapPlusSoft"));
    step(2);
    EXPECT_EQ(server->count("rpcChangeSatiety"), 2);  // the start-up zero and this one
    EXPECT_EQ(server->last("rpcChangeSatiety")->payload, "-1");
    EXPECT_EQ(server->last("rpcChangeIntellect")->payload, "-1");
    EXPECT_EQ(world().pool<KivoStateComponent>().get(player()).Satiety, 33);
    EXPECT_EQ(text("Characteristics/Intellect/Value"), "4");
    // A coin click sends nothing of its own and its request is gone.
    EXPECT_FALSE(world().pool<ChangeSoftValutaComponent>().has(player()));
    // The coins still show what the reading loop last brought, as the click does not change the
    // balance locally.
    EXPECT_EQ(balance("Coins"), "120");
}

// Every one of the panel's 20 plus and minus widgets: the call it makes with its delta, or
// none for the currencies (their request is cleared in the same frame).
TEST_F(Pet, EveryTuningWidgetSendsItsDelta) {
    struct Row {
        const char* widget;
        const char* rpc;  // nullptr: nothing is sent
        const char* payload;
    };
    // Widget names do not always match what they change: the Toilet pair changes physical activity
    // and the Sleep pair changes fatigue. The spelling Strenght is the widget's real name and has
    // to stay as it is for the click to find it.
    const Row rows[] = {
        {"TapPlusMood", "rpcChangeMood", "1"},           {"TapMinusMood", "rpcChangeMood", "-1"},
        {"TapPlusSatiety", "rpcChangeSatiety", "1"},     {"TapMinusSatiety", "rpcChangeSatiety", "-1"},
        {"TapPlusToilet", "rpcChangePhysicalActivity", "1"}, {"TapMinusToilet", "rpcChangePhysicalActivity", "-1"},
        {"TapPlusSleep", "rpcChangeFatigue", "1"},       {"TapMinusSleep", "rpcChangeFatigue", "-1"},
        {"TapPlusStrenght", "rpcChangeStrength", "1"},   {"TapMinusStrenght", "rpcChangeStrength", "-1"},
        {"TapPlusAgility", "rpcChangeAgility", "1"},     {"TapMinusAgility", "rpcChangeAgility", "-1"},
        {"TapPlusStamina", "rpcChangeStamina", "1"},     {"TapMinusStamina", "rpcChangeStamina", "-1"},
        {"TapPlusIntellect", "rpcChangeIntellect", "1"}, {"TapMinusIntellect", "rpcChangeIntellect", "-1"},
        {"TapPlusSoft", nullptr, nullptr},               {"TapMinusSoft", nullptr, nullptr},
        {"TapPlusHard", nullptr, nullptr},               {"TapMinusHard", nullptr, nullptr},
    };
    start_game();
    run_for(1);  // the outfit's start-up calls are done
    ASSERT_TRUE(click("OpenTuning"));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.widget);
        // Start-up calls and those of earlier rows are dropped, so the list holds only what this
        // click causes, plus the polling.
        server->calls.clear();
        ASSERT_TRUE(click(r.widget));
        step();
        // The reading loops keep calling in the background, so only ids that begin with rpcChange
        // are kept. Comparing the whole list then proves that exactly one change went out.
        std::vector<std::string> changes;
        for (const auto& c : server->calls)
            if (c.id.rfind("rpcChange", 0) == 0) changes.push_back(c.id + " " + c.payload);
        if (r.rpc)
            EXPECT_EQ(changes, (std::vector<std::string>{std::string(r.rpc) + " " + r.payload}));
        else
            EXPECT_TRUE(changes.empty());
        // Checked after every row, so a currency request left behind by any widget is noticed at
        // once.
        EXPECT_FALSE(world().pool<ChangeSoftValutaComponent>().has(player()));
        EXPECT_FALSE(world().pool<ChangeHardValutaComponent>().has(player()));
    }
}

TEST_F(Pet, PlusAgilityNotifiesTest) {
    start_game();
    ASSERT_TRUE(click("OpenTuning"));
    ASSERT_TRUE(click("TapPlusAgility"));
    // The readings stay at 80 and create no reminders, so the one delivered after 5 s can only
    // come from the click.
    run_for(5.5);
    ASSERT_FALSE(reminders().empty());
    EXPECT_EQ(reminders().front(), "test");
    EXPECT_EQ(notifications_sink->delivered.front().notification.text, "test body");
    EXPECT_EQ(server->last("rpcChangeAgility")->payload, "1");
}

TEST_F(Pet, EatingFaceCountsDownAndWinsOverTheMarkers) {
    start_game();
    // One reading of 80 lifts the start-up markers, so the face to return to afterwards is
    // EmoStandart and not EmoSad.
    await_readings(1);
    const auto* love = engine::scene::load_sprite("Emotion/EmoLove");
    Entity emotion = only(world().filter<Include<EmotionComponent>>());
    world().pool<EatingEmotionComponent>().add(emotion) = {love, 3.0f};
    step();
    EXPECT_EQ(face(), love);
    // With the frame before it this makes about 2.92 s of the 3 s, so the eating face must still
    // be there with less than 0.1 s to go.
    run_for(2.9);
    EXPECT_EQ(face(), love);
    ASSERT_TRUE(world().pool<EatingEmotionComponent>().has(emotion));
    ASSERT_TRUE(step_until([&] { return !world().pool<EatingEmotionComponent>().has(emotion); }, 0.2));
    // The component is gone, but the face is checked one frame later so that it has had a frame to
    // be chosen from the markers again.
    step();
    EXPECT_EQ(face(), engine::scene::load_sprite("Emotion/EmoStandart"));
}

TEST_F(Pet, SeveralEmotionEntitiesEachTakeAFrameFromTheEatingFace) {
    start_game();
    Entity second = world().new_entity();
    // The second emotion entity draws on the eyes, so that its sprite does not hide what the first
    // one does to the face.
    world().pool<EmotionComponent>().add(second).Display = find(std::string(kRoom) + "/Kivo/Eyes");
    Entity meal = world().new_entity();
    // The eating component sits on an entity of its own, without an EmotionComponent, and still
    // has to reach the emotion entities.
    world().pool<EatingEmotionComponent>().add(meal) = {engine::scene::load_sprite("Emotion/BadFood"), 3.0f};
    step(30);  // half a second of frames, two emotion entities
    // Each emotion entity takes its own frame time off the one shared countdown: 30 frames at 1/60
    // s, twice, is 1 s, so 3 s becomes 2 s. With a single emotion entity 2.5 s would be left.
    EXPECT_NEAR(world().pool<EatingEmotionComponent>().get(meal).Time, 2.0f, 0.05f);
    EXPECT_EQ(face(), engine::scene::load_sprite("Emotion/BadFood"));
}

// A small schedule like the real one around the touch record: the finger (standing in for
// the platform pump of that frame), 4 ... probe ... 54.
struct Finger final : engine::ecs::System {
    // Not owned: it belongs to the game.
    engine::ui::EventSystem* events;
    std::function<void(engine::ui::EventSystem&)> next;
    explicit Finger(engine::ui::EventSystem* e) : events(e) {}
    void run(engine::ecs::Systems&) override {
        // The action is taken out of next before it is called, so it runs in one frame only and
        // the following frames do nothing until a test sets a new one.
        if (next) std::exchange(next, nullptr)(*events);
    }
};
struct TouchProbe final : engine::ecs::System {
    // Belongs to the test and must live as long as the schedule runs.
    std::vector<engine::Vec3>* seen;
    explicit TouchProbe(std::vector<engine::Vec3>* s) : seen(s) {}
    void run(engine::ecs::Systems& s) override {
        auto& pool = s.world().pool<PlayerInputTouchComponent>();
        // Positions are copied out because the records are removed later in the same frame. One
        // entry is added per record per frame, so a record that lived for two frames would appear
        // twice.
        for (Entity e : s.world().filter<Include<PlayerInputTouchComponent>>()) seen->push_back(pool.get(e).TouchPointer);
    }
};

TEST_F(Pet, OnlyAReleaseMakesATouchRecordForOneFrame) {
    std::vector<engine::Vec3> seen;
    Finger* finger = nullptr;
    // The hook has to be set before start_game, which runs it while building the systems.
    on_ecs_startup = [&](core::EcsStartup& e) {
        e.set_schedule([&](engine::ecs::Systems& s) {
            // The order is what the test depends on: the finger acts first, the handler turns it
            // into a record, the probe reads it, and ClearSystem removes it last. With ClearSystem
            // ahead of the probe nothing would ever be seen.
            finger = &s.emplace<Finger>(&game().events());
            s.emplace<TouchHandlerSystem>();
            s.emplace<KivoInitSystem>();
            s.emplace<TouchProbe>(&seen);
            s.emplace<ClearSystem>();
            s.share(&game().events());
            s.share(&game().layout());
        });
    };
    start_game();
    ASSERT_NE(finger, nullptr);
    // Pressing alone must leave no record. The release two lines further on, at the same point,
    // makes it.
    finger->next = [](engine::ui::EventSystem& ev) { ev.pointer_down(0, {540, 1500}); };
    step();
    EXPECT_TRUE(seen.empty());
    finger->next = [](engine::ui::EventSystem& ev) { ev.pointer_up(0, {540, 1500}); };
    step();
    // ASSERT and not EXPECT, because the lines below read the first entry.
    ASSERT_EQ(seen.size(), 1u);
    // Screen (540, 1500) of 1080 x 1920 is 5.4 units below the camera at 100 px per unit.
    EXPECT_NEAR(seen[0].x, 0.0f, 1e-3);
    // The middle of the screen is (540, 960), so x is 0 and y is 1500 - 960 = 540 px below it.
    // World y points up, which makes that -5.4.
    EXPECT_NEAR(seen[0].y, -5.4f, 1e-3);
    step();
    // The size stays at one because this frame had no record for the probe to find.
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(world().filter<Include<PlayerInputTouchComponent>>().empty());
}

}  // namespace
}  // namespace kivo::testing
