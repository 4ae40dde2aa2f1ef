#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/di/container.hpp"

using namespace engine::di;

namespace {
std::vector<std::string> g_log;

struct IClock {
    virtual ~IClock() = default;
    virtual int now() = 0;
};
struct Clock : IClock, Initializable, Disposable {
    Clock() { g_log.push_back("make clock"); }
    int now() override { return 7; }
    void initialize() override { g_log.push_back("init clock"); }
    void dispose() override { g_log.push_back("dispose clock"); }
};
struct Alarm : Initializable, Disposable {
    explicit Alarm(IClock& c) : clock(c) { g_log.push_back("make alarm"); }
    IClock& clock;
    void initialize() override { g_log.push_back("init alarm"); }
    void dispose() override { g_log.push_back("dispose alarm"); }
};
struct Loop {
    explicit Loop(Container& c) { c.resolve<Loop>(); }
};
}  // namespace

TEST(Container, EagerSinglesUnderClassAndInterfacesWithInitialiseAndDispose) {
    g_log.clear();
    {
        Container c;
        // Bound first, but needs the clock: the clock is made (and initialised) first.
        c.bind<Alarm>([](Container& c) { return std::make_unique<Alarm>(c.resolve<IClock>()); });
        c.bind<Clock, IClock>();
        EXPECT_TRUE(g_log.empty());  // nothing before start
        c.start();
        EXPECT_EQ(&c.resolve<IClock>(), static_cast<IClock*>(&c.resolve<Clock>()));
        EXPECT_EQ(&c.resolve<Alarm>().clock, &c.resolve<IClock>());
        EXPECT_EQ(c.resolve<IClock>().now(), 7);
        EXPECT_EQ(c.try_resolve<Loop>(), nullptr);
        EXPECT_THROW(c.resolve<Loop>(), ResolveError);
    }
    EXPECT_EQ(g_log, (std::vector<std::string>{"make clock", "make alarm", "init clock", "init alarm", "dispose alarm",
                                               "dispose clock"}));
}

// Several services may share an interface (their initialise step, a base class): resolve_all
// gives them in binding order, resolve refuses to pick one.
TEST(Container, SharedInterfacesResolveAll) {
    g_log.clear();
    Container c;
    c.bind<Clock, IClock, Initializable, Disposable>();
    c.bind<Alarm, Initializable, Disposable>([](Container& c) { return std::make_unique<Alarm>(c.resolve<IClock>()); });
    c.start();
    const auto all = c.resolve_all<Initializable>();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], static_cast<Initializable*>(&c.resolve<Clock>()));
    EXPECT_EQ(all[1], static_cast<Initializable*>(&c.resolve<Alarm>()));
    EXPECT_THROW(c.resolve<Initializable>(), ResolveError);
    EXPECT_EQ(c.resolve_all<IClock>().size(), 1u);
    EXPECT_TRUE(c.resolve_all<Loop>().empty());
    EXPECT_THROW((c.bind<Clock, Initializable>()), ResolveError);  // its own class still binds once
}

TEST(Container, ErrorsAreClear) {
    Container c;
    c.bind<Clock, IClock>();
    EXPECT_THROW((c.bind<Clock>()), ResolveError);  // a second binding under one class
    c.bind<Loop>([](Container& c) { return std::make_unique<Loop>(c); });
    EXPECT_THROW(c.start(), ResolveError);  // a circle
}
