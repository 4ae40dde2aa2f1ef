// The cafe with a scripted server: the plates follow the purchased-food list, eating a portion
// plays its effect, lowers the count and hands the eating face to the pet's face display.
#include <gtest/gtest.h>

#include <string>

#include "client/pet/components.hpp"
#include "client/shared/cafe_components.hpp"
#include "client/rooms/cafe_systems.hpp"
#include "engine/ecs/events.hpp"
#include "engine/scene/sprite.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

using engine::ecs::Entity;
using engine::ecs::Include;

const std::string kCafe = "Game/Cafe/Content/Cafe";

// One entry of the purchased-food list as the server sends it. Name and count vary; price and
// effect are fixed because no test here depends on them. The name goes in unescaped, so it must
// not contain quotes.
std::string food(const std::string& name, int count) {
    return R"({"Name":")" + name + R"(","Price":5,"Effect":8,"IsSoftPrice":true,"Count":)" + std::to_string(count) + "}";
}

class Cafe : public GameFixture {
protected:
    // The replies are set before any test starts the game, so its first requests are already
    // answered. The food list begins empty, and open_cafe replaces it.
    void SetUp() override {
        GameFixture::SetUp();
        server->on("rpcGetKivoState", Reply::text(R"({"Fatigue":80,"Satiety":50,"Mood":80,"Physical":80})"));
        server->on("rpcGetSoftValuta", Reply::text(R"({"coins":100})"));
        server->on("rpcGetHardValuta", Reply::text(R"({"gems":5})"));
        server->on("rpcGetTicketCount", Reply::text("3"));
        server->on("rpcGetClothLot", Reply::text("\"empty\""));
        server->on("rpcGetPurchasedFoodList", Reply::text("[]"));
        server->on("rpcEatFood", Reply::text("58"));
    }
    // Opens the cafe (which refreshes it) and waits for the list's answer.
    void open_cafe(const std::string& list) {
        server->on("rpcGetPurchasedFoodList", Reply::text(list));
        // The list may have been requested before, so the wait looks for a rise over the present
        // count, not for a first request. The rise shows that the request arrived; the two steps
        // after it let the reply reach the plates.
        const int before = server->count("rpcGetPurchasedFoodList");
        ASSERT_TRUE(click("OpenCafe"));
        ASSERT_TRUE(step_until([&] { return server->count("rpcGetPurchasedFoodList") > before; }));
        step(2);
    }
    engine::scene::Object* plate(int i) { return find(kCafe + "/Plates/Plate" + std::to_string(i)); }
    engine::scene::Object* picture(int i) { return find(kCafe + "/Plates/Plate" + std::to_string(i) + "/Food"); }
    // The label hangs below the picture, yet its text can still be read while the picture is
    // hidden, which the last-portion case relies on.
    std::string count(int i) { return find(kCafe + "/Plates/Plate" + std::to_string(i) + "/Food/Count/Value")->text->content; }
    // Finds the food through the entity whose component points at this plate. The "?" stands for a
    // plate no entity refers to, which differs from an empty name.
    std::string name_on(int i) {
        auto& pool = world().pool<rooms::FoodComponent>();
        for (Entity e : world().filter<Include<rooms::FoodComponent>>())
            if (pool.get(e).Plate == plate(i)) return pool.get(e).FoodName;
        return "?";
    }
    bool buy_button_shown() { return find(kCafe + "/BuyFood")->active_self(); }
    // Sends the event straight to the systems without going through the button, so it arrives even
    // when the button is locked or the plate has no food.
    void tap_plate(int i) {
        engine::ecs::emit_widget_event(world(), engine::ecs::EventKind::Click, "EatFood", plate(i), {0, 0});
        step();
    }
};

TEST_F(Cafe, TheListFillsAtMostThreePlatesInOrderAndAnEmptyOneShowsTheBuyButton) {
    start_game();
    // Five foods for three plates: Fish and Pizza find no place and must not push out the earlier
    // ones.
    open_cafe("[" + food("Apple", 2) + "," + food("Cake", 1) + "," + food("Milk", 4) + "," + food("Fish", 1) + "," +
              food("Pizza", 9) + "]");
    EXPECT_FALSE(buy_button_shown());
    const char* names[] = {"Apple", "Cake", "Milk"};
    const char* counts[] = {"2", "1", "4"};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(picture(i)->active_self()) << i;
        EXPECT_EQ(name_on(i), names[i - 1]);
        EXPECT_EQ(count(i), counts[i - 1]);
        EXPECT_EQ(picture(i)->image->sprite, engine::scene::load_sprite(std::string("Food/") + names[i - 1]));
        EXPECT_TRUE(plate(i)->button->interactable);
    }
    // A square sprite takes the whole box and the masked effect keeps its scale.
    EXPECT_EQ(picture(1)->rect_size(), (engine::Vec2{350, 350}));
    EXPECT_EQ(find(kCafe + "/Plates/Plate1/Mask/MaskEatEffect")->scale, (engine::Vec3{1, 1, 1}));

    // A "null" reply after the button was shown changes nothing else.
    open_cafe("null");
    EXPECT_TRUE(buy_button_shown());
    EXPECT_EQ(name_on(1), "Apple");
    EXPECT_TRUE(picture(1)->active_self());

    // A shorter list also clears the plates it no longer reaches, here the second and third.
    open_cafe("[" + food("Fish", 1) + "]");
    EXPECT_FALSE(buy_button_shown());
    EXPECT_EQ(name_on(1), "Fish");
    EXPECT_FALSE(picture(2)->active_self());
    EXPECT_FALSE(picture(3)->active_self());

    // An empty list is a real answer and clears every plate, unlike "null", which leaves the
    // pictures as they were.
    open_cafe("[]");
    EXPECT_TRUE(buy_button_shown());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(picture(i)->active_self()) << i;
}

TEST(CafeFit, PicturesFitTheBoxByTheirLongerSide) {
    struct Case {
        // The picture's own pixel size, then the size it should get in the 350 by 350 box.
        engine::Vec2 sprite, size;
        float scale;
    } cases[] = {
        {{512, 512}, {350, 350}, 1},  // square: the whole box, whatever its pixels
        {{64, 64}, {350, 350}, 1},
        {{700, 350}, {350, 175}, 0.5f},
        {{350, 700}, {175, 350}, 0.5f},
        {{175, 100}, {350, 200}, 2},
    };
    // The scale is the box side over the longer side: 700x350 gives 350 / 700 = 0.5 and so
    // 350x175, while 175x100 gives 2 and so 350x200. Squares are the exception and keep scale 1
    // even when 64 pixels are stretched to 350.
    for (const auto& c : cases) {
        const auto fit = rooms::fit_food(c.sprite, {350, 350});
        EXPECT_EQ(fit.size, c.size) << c.sprite.x << "x" << c.sprite.y;
        EXPECT_FLOAT_EQ(fit.scale, c.scale) << c.sprite.x << "x" << c.sprite.y;
    }
}

TEST_F(Cafe, EatingAPortionLowersTheCountAndShowsTheFaceTheSatietyChooses) {
    // Satiety is the server's reply to the meal. A reply of 10 still earns the loving face and
    // 9.99 the bad one, so the limit lies at 10. In the one-portion row the label stays at "1",
    // since the picture is hidden instead of the count going to 0.
    struct Case {
        int portions;
        const char* satiety;
        bool picture_after, interactable_after;
        const char* count_after;
        const char* face;
    } cases[] = {
        {3, "58", true, true, "2", "Emotion/EmoLove"},
        {1, "10", false, false, "1", "Emotion/EmoLove"},  // the last portion leaves the plate dead
        {2, "9.99", true, true, "1", "Emotion/BadFood"},
    };
    start_game();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.satiety);
        // Opening the cafe again refreshes the plate, which the one-portion round leaves hidden
        // and locked.
        open_cafe("[" + food("Apple", c.portions) + "]");
        server->on("rpcEatFood", Reply::text(c.satiety));
        // The server keeps counting across the rounds, so each round compares with its own start.
        const int before = server->count("rpcEatFood");
        ASSERT_TRUE(click("EatFood"));
        // The lock comes with the click, before the server has answered.
        EXPECT_FALSE(plate(1)->button->interactable);
        // This tap bypasses the locked button, so the eating system itself has to refuse it; the
        // single request counted below proves that it does.
        tap_plate(1);  // a second tap while eating is ignored
        step(2);
        EXPECT_EQ(server->count("rpcEatFood"), before + 1);
        // The request carries the bare food name, not a JSON object.
        EXPECT_EQ(server->last("rpcEatFood")->payload, "Apple");
        EXPECT_TRUE(find(kCafe + "/Plates/Plate1/Mask/MaskEatEffect")->active_self());
        EXPECT_TRUE(find(kCafe + "/Plates/Plate1/EatEffect")->particles->is_playing());
        EXPECT_TRUE(find(kCafe + "/Plates/Plate1/EatEffect")->audio->is_playing());
        // Long enough for the eating effect to end; the count, the picture and the lock are
        // settled by then.
        run_for(1.8);
        EXPECT_FALSE(find(kCafe + "/Plates/Plate1/Mask/MaskEatEffect")->active_self());
        EXPECT_EQ(picture(1)->active_self(), c.picture_after);
        EXPECT_EQ(plate(1)->button->interactable, c.interactable_after);
        EXPECT_EQ(count(1), c.count_after);
        auto& faces = world().pool<pet::EatingEmotionComponent>();
        auto& emotions = world().filter<Include<pet::EmotionComponent>>();
        // With no pet face in the world the loop below would check nothing and still pass.
        ASSERT_FALSE(emotions.empty());
        for (Entity e : emotions) {
            ASSERT_TRUE(faces.has(e));
            EXPECT_EQ(faces.get(e).Emotion, engine::scene::load_sprite(c.face));
            // The face must still have more than 2.5 s to show once the meal is over, so it was
            // not used up while the effect played.
            EXPECT_GT(faces.get(e).Time, 2.5f);
        }
    }
}

TEST_F(Cafe, AFailedMealLeavesThePlateLockedUntilTheNextRefresh) {
    start_game();
    open_cafe("[" + food("Apple", 3) + "]");
    server->on("rpcEatFood", Reply::fail(400, 9, "No Apple left to eat"));
    ASSERT_TRUE(click("EatFood"));
    // Longer than the 1.8 s in which a successful meal finishes, so an unlock at the end of the
    // effect would have shown by now.
    run_for(2);
    EXPECT_FALSE(plate(1)->button->interactable);
    EXPECT_EQ(count(1), "3");
    // No face is handed over either: a refused meal leaves the pet's display as it was.
    EXPECT_TRUE(world().filter<Include<pet::EatingEmotionComponent>>().empty());
    // The same list again: it is the refresh that unlocks the plate, not a change in the food.
    open_cafe("[" + food("Apple", 3) + "]");
    EXPECT_TRUE(plate(1)->button->interactable);
}

TEST_F(Cafe, TappingAPlateWithoutFoodSendsNothing) {
    start_game();
    open_cafe("[" + food("Apple", 3) + "]");
    // The list holds one food, so the second plate is empty. The direct event makes sure the
    // system sees the tap.
    tap_plate(2);
    step(3);
    // No meal was asked for earlier in this test, so the total itself must be 0.
    EXPECT_EQ(server->count("rpcEatFood"), 0);
}

}  // namespace
}  // namespace kivo::testing
