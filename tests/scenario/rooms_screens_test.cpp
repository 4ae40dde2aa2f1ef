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
    {"9x16", {1080, 1920}}, {"9x19.5", {1080, 2340}}, {"9x20", {1080, 2400}}, {"9x21", {1080, 2520}}, {"3x4", {1536, 2048}},
    // a desktop or landscape window: the portrait game in a centred column
    {"16x9", {1920, 1080}}, {"1280x720", {1280, 720}}};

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
    // What a player would trip over: a control whose centre another control covers, and a text
    // drawn past its box (or past the screen).
    std::vector<std::string> layout_faults_;
    static bool interactive(const engine::scene::Object& o) {
        return (o.button && o.button->interactable) || (o.toggle && o.toggle->interactable) || (o.input && o.input->interactable);
    }
    static const engine::scene::Object* control_of(const engine::scene::Object* o) {
        for (; o; o = o->parent())
            if (o->button || o->toggle || o->input || !o->widget.empty()) return o;
        return nullptr;
    }
    static bool related(const engine::scene::Object* a, const engine::scene::Object* b) {
        for (const engine::scene::Object* o = a; o; o = o->parent())
            if (o == b) return true;
        for (const engine::scene::Object* o = b; o; o = o->parent())
            if (o == a) return true;
        return false;
    }
    void check_layout(const Aspect& a, const std::string& what, engine::render::SdlRenderer& r) {
        const auto& layout = game().layout();
        for (const auto& item : layout.ui_items()) {
            const engine::scene::Object& o = *item.object;
            if (o.layout.alpha <= 0.01f) continue;
            auto [lo, hi] = o.local_rect();
            const engine::Vec2 c = o.layout.to_screen.apply((lo + hi) * 0.5f);
            if (interactive(o) && o.image && o.image->raycast_target) {
                const engine::scene::Object* top = control_of(layout.hit_test(c));
                // A higher canvas (the overlay's dialogs) is modal: only a control of the same canvas is a fault.
                if (top && top != &o && !related(top, &o) && interactive(*top) && top->canvas_root() == o.canvas_root())
                    layout_faults_.push_back(what + " at " + a.name + ": " + o.path() + " is covered by " + top->path());
            }
            if (o.text && !o.text->content.empty() && !o.input) {
                const engine::Vec2 e = r.text_extent(o);
                const float slack = 4;  // canvas units: antialiasing and the font's own bearings
                if (e.x > hi.x - lo.x + slack || e.y > hi.y - lo.y + o.text->font_size * 0.35f)
                    layout_faults_.push_back(what + " at " + a.name + ": " + o.path() + " \"" + o.text->content.substr(0, 30) +
                                             "\" needs " + std::to_string(int(e.x)) + "x" + std::to_string(int(e.y)) +
                                             " in " + std::to_string(int(hi.x - lo.x)) + "x" + std::to_string(int(hi.y - lo.y)));
                const engine::Vec2 p0 = o.layout.to_screen.apply(lo), p1 = o.layout.to_screen.apply(hi);
                if (item.clip >= 0) {  // a mask shows only part: a page of a strip outside it is not on screen
                    const auto& k = layout.clips()[static_cast<std::size_t>(item.clip)];
                    if (std::max(p0.x, p1.x) <= k.x0 || std::min(p0.x, p1.x) >= k.x1 || std::max(p0.y, p1.y) <= k.y0 ||
                        std::min(p0.y, p1.y) >= k.y1)
                        continue;
                }
                if (std::min(p0.x, p1.x) < -1 || std::max(p0.x, p1.x) > a.size.x + 1 || std::min(p0.y, p1.y) < -1 ||
                    std::max(p0.y, p1.y) > a.size.y + 1)
                    layout_faults_.push_back(what + " at " + a.name + ": " + o.path() + " is off the screen");
            }
        }
    }
    void shoot(const Aspect& a, const std::string& what) {
        game().set_screen(a.size);
        step(2);
        auto r = engine::render::SdlRenderer::headless(static_cast<int>(a.size.x), static_cast<int>(a.size.y));
        check_stretch(a);
        r->draw(game().layout());
        check_layout(a, what, *r);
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
    std::string faults;
    for (const auto& f : layout_faults_) faults += f + "\n";
    EXPECT_TRUE(layout_faults_.empty()) << layout_faults_.size() << " layout faults:\n" << faults;
}

}  // namespace
}  // namespace kivo::testing
