// Global events.
#include <gtest/gtest.h>

#include "engine/behaviour/behaviour.hpp"
#include "engine/scene/scene.hpp"
#include "engine/ui/event_system.hpp"
#include "engine/ui/layout.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/tests/support.hpp"

using namespace velmora;
using velmora::testing::LogCapture;
using velmora::testing::TempHome;

namespace {
// A target for handlers made from an object and a method. Two such handlers built separately
// compare equal, which is what lets a caller unsubscribe without keeping the original.
struct Counter {
    int hits = 0;
    void Hit() { ++hits; }
};
}  // namespace

TEST(GlobalEvents, SubscribeInvokeUnsubscribeAndClear) {
    TempHome home;
    // The system logs its activity only when this switch is on, so the log checks below depend on
    // it.
    velmora::testing::set_debug_settings(R"({"enableVelmoraMessages": true})");
    LogCapture log;
    GlobalEventsSystem events;
    // Initialize creates the entries for the known events. Until then even a valid type is
    // unknown, and raising it throws.
    EXPECT_THROW(events.Invoke(GlobalEventType::XPChanged), GlobalEventNotFound);  // before Initialize
    events.Initialize();
    EXPECT_TRUE(log.has("info|DEBUG : [GlobalEventsSystem] - System initialized"));
    EXPECT_NO_THROW(events.Invoke(GlobalEventType::None));
    EXPECT_EQ(events.HandlerCount(GlobalEventType::None), 1u);  // only the do-nothing handler
    // Initialize covers only the enumeration's members, so a value cast from an arbitrary number
    // still throws afterwards.
    EXPECT_THROW(events.Invoke(static_cast<GlobalEventType>(5)), GlobalEventNotFound);

    Counter c;
    events.Subscribe(GlobalEventType::XPChanged, Action<>(&c, &Counter::Hit));
    // Equal handlers are not merged: the second subscription adds another entry, and one raise
    // calls Hit twice.
    events.Subscribe(GlobalEventType::XPChanged, Action<>(&c, &Counter::Hit));
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(c.hits, 2);
    // Removes one matching entry, not both, so the next raise takes hits from 2 to 3.
    events.Unsubscribe(GlobalEventType::XPChanged, Action<>(&c, &Counter::Hit));  // a new, equal handler
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(c.hits, 3);
    EXPECT_TRUE(log.has("[GlobalEventsSystem] - Invoke Global Event (XPChanged)"));
    EXPECT_TRUE(log.has("[GlobalEventsSystem] - Unsubscribe (XPChanged)"));

    std::vector<GlobalEventType> all;
    // A handler for all events is told which one was raised, so one function can serve the whole
    // enumeration.
    events.SubscribeToAll([&](GlobalEventType t) { all.push_back(t); });
    events.Invoke(GlobalEventType::ProgressLevelChanged);
    EXPECT_EQ(all, std::vector<GlobalEventType>{GlobalEventType::ProgressLevelChanged});

    // Clearing removes the handlers but leaves the events known: the raise below does not throw,
    // and subscribing again works without another Initialize.
    events.ClearAllEvents();
    // Emptied so that the later check cannot be met by an XPChanged line from before the clear.
    log.clear();
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(c.hits, 3);
    EXPECT_TRUE(log.has("Invoke Global Event (XPChanged)"));  // still logged
    events.Subscribe(GlobalEventType::XPChanged, Action<>(&c, &Counter::Hit));
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(c.hits, 4);

    // Messages off: nothing logged.
    velmora::testing::set_debug_settings(R"({})");
    log.clear();
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_TRUE(log.lines().empty());
}

TEST(GlobalEvents, ChangesDuringARaiseTakeEffectNextTimeAndFailuresReachTheCaller) {
    TempHome home;
    GlobalEventsSystem events;
    events.Initialize();
    std::vector<std::string> order;
    // Kept in a variable because the first handler must pass this same action to Unsubscribe. It
    // is declared before that handler, which captures it by reference.
    Action<> second([&] { order.push_back("second"); });
    Action<> first([&] {
        order.push_back("first");
        events.Unsubscribe(GlobalEventType::XPChanged, second);
        events.Subscribe(GlobalEventType::XPChanged, Action<>([&] { order.push_back("added"); }));
    });
    events.Subscribe(GlobalEventType::XPChanged, first);
    events.Subscribe(GlobalEventType::XPChanged, second);
    // The raise works through the handlers as they stood when it began. Although "first" removes
    // "second" and adds "added", this round still records first, second; both changes show from
    // the next raise on.
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    order.clear();
    // Removed before raising again; otherwise it would run once more, record "first" and subscribe
    // another "added".
    events.Unsubscribe(GlobalEventType::XPChanged, first);
    events.Invoke(GlobalEventType::XPChanged);
    EXPECT_EQ(order, (std::vector<std::string>{"added"}));

    int after = 0;
    // Handlers run in subscription order, and an exception is neither caught nor delayed. The
    // counter behind this one therefore stays at 0.
    events.Subscribe(GlobalEventType::ProgressLevelChanged, Action<>([] { throw std::runtime_error("boom"); }));
    events.Subscribe(GlobalEventType::ProgressLevelChanged, Action<>([&] { ++after; }));
    EXPECT_THROW(events.Invoke(GlobalEventType::ProgressLevelChanged), std::runtime_error);
    EXPECT_EQ(after, 0);
    // Counts the do-nothing handler from Initialize plus the two added here. A handler that throws
    // stays subscribed.
    EXPECT_EQ(events.HandlerCount(GlobalEventType::ProgressLevelChanged), 3u);
}

TEST(GlobalEvents, InvokerAndListenerInScenes) {
    TempHome home;
    engine::di::Container c;
    c.bind<GlobalEventsSystem>();
    // The system has to be started before the listener wakes, as subscribing relies on its entries
    // being there.
    c.start();
    engine::behaviour::Behaviours host;
    // Set before components are added, since they obtain the event system from this container.
    host.set_container(&c);
    engine::scene::Scene s("test");
    auto& button = s.add_root("Button");
    auto& panel = s.add_root("Panel");
    auto& invoker = host.add<GlobalEventInvoker>(button);
    invoker.globalEventType = GlobalEventType::XPChanged;
    int runs = 0;
    // A lambda called on the spot limits the batch to its body. The listener wakes when the batch
    // is destroyed on return, so it subscribes with the event type set inside; added without a
    // batch, it would wake before that field was set.
    auto& listener = [&]() -> GlobalEventListener& {
        engine::behaviour::Behaviours::Batch b(host);  // fields set before it wakes
        auto& l = host.add<GlobalEventListener>(panel);
        l.globalEventType = GlobalEventType::XPChanged;
        l.onGlobalEventInvoke.push_back([&] { ++runs; });
        return l;
    }();
    invoker.Invoke();
    EXPECT_EQ(runs, 1);
    listener.set_enabled(false);
    invoker.Invoke();
    EXPECT_EQ(runs, 1);
    listener.set_enabled(true);
    invoker.Invoke();
    EXPECT_EQ(runs, 2);  // re-enabled: once per event
    // The do-nothing handler and one for the listener. A count of 3 would mean that enabling it
    // again had added a second subscription.
    EXPECT_EQ(c.resolve<GlobalEventsSystem>().HandlerCount(GlobalEventType::XPChanged), 2u);
    c.resolve<GlobalEventsSystem>().dispose();  // the container's teardown step clears the lists
    // Zero, not one: disposal removes the do-nothing handler as well.
    EXPECT_EQ(c.resolve<GlobalEventsSystem>().HandlerCount(GlobalEventType::XPChanged), 0u);
    // Built outside a host, so nothing has supplied it with an event system.
    GlobalEventInvoker loose;
    loose.Invoke();  // without a system: nothing

    // Enabled without a system: a clear error instead of a crash.
    engine::behaviour::Behaviours bare;
    LogCapture log;
    bare.add<GlobalEventListener>(s.add_root("Orphan"));
    EXPECT_TRUE(log.has("Orphan was enabled without a GlobalEventsSystem"));
}

// A button built from a scene file raises its event when a pointer clicks it; a disabled invoker,
// another button and a press without a release raise nothing.
TEST(GlobalEvents, InvokerOnAButtonRaisesOnItsClick) {
    TempHome home;
    engine::di::Container c;
    c.bind<GlobalEventsSystem>();
    c.start();
    engine::behaviour::Behaviours host;
    host.set_container(&c);
    // Makes the behaviour type names known to the host; this must come before instantiate, which
    // looks up "GlobalEventInvoker" from the scene text.
    RegisterBehaviours(host, nullptr);
    auto scene = engine::scene::Scene::parse("bell", R"({"objects": [
        {"name": "Canvas", "canvas": {}, "rect": {"size": [1080, 1920]}, "children": [
          {"name": "Bell", "widget": "BellButton", "position": [0, 300], "rect": {"size": [400, 150]}, "image": {}, "button": {},
           "behaviours": [{"type": "GlobalEventInvoker", "values": {"globalEventType": "XPChanged"}}],
           "children": [{"name": "Label", "rect": {"size": [300, 100]}, "text": {"text": "Ring"}}]},
          {"name": "Other", "widget": "OtherButton", "position": [0, -300], "rect": {"size": [400, 150]}, "image": {}, "button": {}}
        ]}]})");
    host.instantiate(*scene);
    host.update(1.0 / 60, 1.0 / 60);
    engine::ui::Layout layout;
    engine::ui::EventSystem events(layout);
    std::vector<std::string> sunk;
    // Installed before ConnectClicks, so the test can show that connecting the invokers keeps a
    // sink that is already there.
    events.set_sink([&](const engine::ui::WidgetEvent& e) {
        if (e.kind == engine::ui::EventKind::Click) sunk.emplace_back(e.widget);
    });
    ConnectClicks(host, events);
    engine::scene::Scene* list[] = {scene.get()};
    // Gives the objects their screen rectangles, which the pointer events below are tested
    // against.
    layout.update(list, {1080, 1920});
    int rang = 0;
    c.resolve<GlobalEventsSystem>().Subscribe(GlobalEventType::XPChanged, Action<>([&] { ++rang; }));

    engine::scene::Object& bell = *scene->find("Canvas/Bell");
    ASSERT_TRUE(events.click(*scene->find("Canvas/Bell/Label")));  // a click on its label is the button's
    EXPECT_EQ(rang, 1);
    EXPECT_EQ(sunk, std::vector<std::string>{"BellButton"});  // the program's own sink still hears it
    // This button handles its click, but it carries no invoker, so the count stays at 1.
    ASSERT_TRUE(events.click(*scene->find("Canvas/Other")));
    EXPECT_EQ(rang, 1);
    // Scene y grows upwards from the canvas centre and screen y downwards from the top, so +300
    // becomes 960 - 300 = 660. The button is 400 by 150, which puts its area at x 340 to 740 and y
    // 585 to 735.
    const engine::Vec2 at{540, 960 - 300};  // the bell's centre on a 1080 x 1920 screen
    events.pointer_down(-1, at);
    EXPECT_EQ(rang, 1);  // a press is not a click
    // The release uses the same pointer id over the same button, which completes the click.
    events.pointer_up(-1, at);
    EXPECT_EQ(rang, 2);
    host.get<GlobalEventInvoker>(bell)->set_enabled(false);
    host.update(1.0 / 60, 1.0 / 60);
    // The button itself still accepts the click; only the disabled invoker stays silent.
    ASSERT_TRUE(events.click(bell));
    EXPECT_EQ(rang, 2);
}
