// Every screen at the phone and tablet aspects, as a player sees it: PNG artefacts under
// $KIVO_ARTEFACTS/screens (a temporary folder without it) for people to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "client/app/game.hpp"
#include "engine/render/renderer.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"
#include "engine/ui/layout.hpp"
#include "tests/support/game_fixture.hpp"

namespace kivo::testing {
namespace {

struct Aspect {
    const char* name;
    engine::Vec2 size;
};
const std::vector<Aspect> kAspects = {
    {"9x16", {1080, 1920}}, {"9x19.5", {1080, 2340}}, {"9x20", {1080, 2400}}, {"9x21", {1080, 2520}}, {"3x4", {1536, 2048}}};

// The widget that brings each room up, from the living room.
struct Room {
    const char* name;
    const char* open;
};
const std::vector<Room> kRooms = {{"LivingRoom", "OpenLivingRoom"}, {"Cafe", "OpenCafe"},
                                  {"Shop", "OpenShop"},             {"Closet", "OnOpenCloset"},
                                  {"Temple", "OnDampingToMedetation"}, {"Bedroom", "OpenBedroom"},
                                  {"Memory", "OpenMemory"},         {"Training", "OpenTraining"}};

std::filesystem::path artefacts() {
    const char* env = std::getenv("KIVO_ARTEFACTS");
    auto dir = (env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path() / "kivo-artefacts") / "screens";
    std::filesystem::create_directories(dir);
    return dir;
}

// How much wider than tall a sprite is drawn compared with its own shape: 1 is unstretched.
float stretch(const engine::scene::Object& o) {
    const engine::scene::Sprite* sp = o.image->sprite;
    auto [lo, hi] = o.local_rect();
    engine::ui::SpritePlacement at = engine::ui::place_sprite(*o.image, sp, lo, hi);
    engine::Vec2 n = sp->size();
    float sx = (at.hi.x - at.lo.x) / ((at.u1 - at.u0) * n.x), sy = (at.hi.y - at.lo.y) / ((at.v1 - at.v0) * n.y);
    return sy > 0 ? sx / sy : 0;
}

class Screens : public GameFixture {
protected:
    // Sprite stretch per object path at the first aspect; the screen's shape must change none.
    std::map<std::string, float> first_;
    std::vector<std::string> stretched_;
    void check_stretch(const Aspect& a) {
        for (const auto& item : game().layout().ui_items()) {
            const engine::scene::Object& o = *item.object;
            if (!o.image || !o.image->sprite || o.layout.alpha <= 0) continue;
            auto [lo, hi] = o.local_rect();
            if (hi.x - lo.x < 1 || hi.y - lo.y < 1) continue;
            float k = stretch(o);
            auto [it, fresh] = first_.try_emplace(o.path(), k);
            bool keeps = o.image->preserve_aspect || o.image->cover;
            if ((keeps && std::fabs(k - 1) > 0.01f) || (!fresh && std::fabs(k / it->second - 1) > 0.01f))
                stretched_.push_back(o.path() + " at " + a.name + ": " + std::to_string(k));
        }
    }
    void shoot(const Aspect& a, const std::string& what) {
        game().set_screen(a.size);
        step(2);
        auto r = engine::render::SdlRenderer::headless(static_cast<int>(a.size.x), static_cast<int>(a.size.y));
        check_stretch(a);
        r->draw(game().layout());
        auto file = artefacts() / (what + "-" + a.name + ".png");
        ASSERT_TRUE(r->write_png(file.string())) << file;
    }
};

TEST_F(Screens, SignInAndEveryRoomAtEveryAspect) {
    launch();
    for (const Aspect& a : kAspects) shoot(a, "SignIn");
    start_game();
    for (const Room& room : kRooms) {
        if (!find(std::string("Game/") + room.name)->active_self()) {
            // the mini-games open from the living room's play corner
            if (!find("Game/LivingRoom")->active_self()) {
                ASSERT_TRUE(click("OpenLivingRoom"));
            }
            ASSERT_TRUE(click(room.open)) << room.name;
        }
        run_for(0.3);  // past the fade
        for (const Aspect& a : kAspects) shoot(a, room.name);
        if (std::string(room.name) == "Memory" || std::string(room.name) == "Training") {
            ASSERT_TRUE(click(std::string("OnDampingFrom") + room.name));
        }
    }
    ASSERT_TRUE(click("GameSettingsButton"));
    run_for(0.3);
    for (const Aspect& a : kAspects) shoot(a, "Settings");
    // Sprites keep their shape on every screen: backgrounds crop, pictures never squash.
    EXPECT_TRUE(stretched_.empty()) << ::testing::PrintToString(stretched_);
}

}  // namespace
}  // namespace kivo::testing
