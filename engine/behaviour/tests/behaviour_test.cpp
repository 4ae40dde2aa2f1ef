/*
 * Checks the order of lifecycle hooks by having probe behaviours write to a shared log. The first
 * test drives one host by hand through activation, disabling and destruction. The second covers
 * injection, then lets a scene manager's loads build and destroy behaviours through attach. The
 * log is cleared between steps, so each comparison holds just the calls made since the last clear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "engine/scene/scene.hpp"

using namespace engine;
using behaviour::Behaviour;
using behaviour::Behaviours;

namespace {
std::vector<std::string> g_log;

struct Probe : Behaviour {
    explicit Probe(std::string n, int order = 0) : name(std::move(n)), order(order) {}
    std::string name;
    int order;
    int updates = 0;
    int execution_order() const override { return order; }
    void awake() override { g_log.push_back(name + " awake"); }
    void on_enable() override { g_log.push_back(name + " enable"); }
    void start() override { g_log.push_back(name + " start"); }
    // Counted instead of logged, so the expected logs hold lifecycle calls alone.
    void update() override { ++updates; }
    void on_disable() override { g_log.push_back(name + " disable"); }
    void on_destroy() override { g_log.push_back(name + " destroy"); }
};

struct Service {
    int value = 5;
};
struct Needs : Behaviour, di::Injectable {
    Service* service = nullptr;
    // Stays -1 if awake runs before construct; the service would give 5.
    int seen_at_awake = -1;
    void construct(di::Container& c) override { service = &c.resolve<Service>(); }
    void awake() override { seen_at_awake = service ? service->value : -1; }
};
}  // namespace

TEST(Behaviours, LifecycleFollowsActiveStateAndOrder) {
    g_log.clear();
    scene::Scene s("test");
    auto& a = s.add_root("A");
    auto& b = s.add_root("B");
    b.set_active(false);
    Behaviours host;
    {
        // "late" is added first, yet "early" wakes first, as -5 sorts before 5. "hidden" stays
        // asleep because B is inactive.
        Behaviours::Batch batch(host);
        host.add<Probe>(a, "late", 5);
        host.add<Probe>(a, "early", -5);
        host.add<Probe>(b, "hidden");
    }
    EXPECT_EQ(g_log, (std::vector<std::string>{"early awake", "early enable", "late awake", "late enable"}));
    g_log.clear();
    host.update(0.016, 0.016);
    EXPECT_EQ(g_log, (std::vector<std::string>{"early start", "late start"}));
    g_log.clear();
    b.set_active(true);
    a.set_active(false);
    host.update(0.016, 0.016);
    // The sync pass goes by order -5, 0, 5, mixing disables and wakes. Starts have their own pass
    // afterwards, so "hidden start" comes last.
    EXPECT_EQ(g_log, (std::vector<std::string>{"early disable", "hidden awake", "hidden enable", "late disable",
                                               "hidden start"}));
    g_log.clear();
    host.get<Probe>(b)->set_enabled(false);
    // set_enabled takes effect at once, without an update.
    EXPECT_EQ(g_log, (std::vector<std::string>{"hidden disable"}));
    g_log.clear();
    a.set_active(true);
    host.update(0.016, 0.016);
    // get searches in order of adding, so this is "late".
    EXPECT_EQ(host.get<Probe>(a)->updates, 2);  // frames 1 and 3; frame 2 it was inactive
    a.destroy();
    host.update(0.016, 0.016);
    // No second "start" after reactivation, because started_ survives being disabled. Each probe
    // gets disable and destroy together before the next one's turn.
    EXPECT_EQ(g_log, (std::vector<std::string>{"early enable", "late enable", "early disable", "early destroy",
                                               "late disable", "late destroy"}));
    EXPECT_EQ(host.get<Probe>(a), nullptr);
}

TEST(Behaviours, InjectionComesBeforeWakingAndSceneFilesBuildBehaviours) {
    di::Container c;
    c.bind<Service>();
    c.start();
    Behaviours host;
    host.set_container(&c);
    scene::Scene s("test");
    auto& o = s.add_root("O");
    // Outside a batch add wakes the behaviour before returning, so the value can be read straight
    // away.
    EXPECT_EQ(host.add<Needs>(o).seen_at_awake, 5);

    scene::SceneManager scenes;
    Behaviours h2(&scenes);
    h2.attach();
    h2.register_type("Probe", [](Behaviours& h, scene::Object& obj, const nlohmann::json& v) -> Behaviour& {
        // at throws when the name is absent, while a missing order falls back to 0.
        return h.add<Probe>(obj, v.at("name").get<std::string>(), v.value("order", 0));
    });
    g_log.clear();
    scenes.add(scene::Scene::parse("file", R"({"objects": [
        {"name": "X", "behaviours": [{"type": "Probe", "values": {"name": "x", "order": 3}}]},
        {"name": "Y", "behaviours": [{"type": "Probe", "values": {"name": "y", "order": -3}}, {"type": "Nope"}]}]})"));
    // y has order -3 and x has 3, so y wakes first although X is listed first. The unknown "Nope"
    // is logged and doesn't stop the others.
    EXPECT_EQ(g_log, (std::vector<std::string>{"y awake", "y enable", "x awake", "x enable"}));
    g_log.clear();
    // A single load replaces the scene: its behaviours go; one kept across loads stays.
    auto& kept = h2.add<Probe>(*scenes.active()->find("X"), "kept");
    // Moves the whole root X, so the probe "x" from the file survives along with "kept". Only "y"
    // goes in the next load.
    ASSERT_TRUE(h2.dont_destroy_on_load(kept.object()));
    g_log.clear();
    scenes.add(scene::Scene::parse("next", R"({"objects": []})"));
    EXPECT_EQ(g_log, (std::vector<std::string>{"y disable", "y destroy"}));
    EXPECT_EQ(scenes.active()->name(), "next");
    EXPECT_NE(scenes.persistent().find("X"), nullptr);
    EXPECT_FALSE(kept.destroyed());
}
