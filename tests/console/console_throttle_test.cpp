// The console's wrong-password throttle on a clock the test moves: the waits it sets, per
// (name, address), the ceiling over everyone, and the memory a flood of names can take.
#include <gtest/gtest.h>

#include "backend/console/throttle.hpp"

namespace kivo::server::console {
namespace {

using namespace std::chrono_literals;

struct Clocked {
    LoginThrottle::Clock::time_point t = LoginThrottle::Clock::time_point{} + 1000h;
    LoginThrottle throttle;
    explicit Clocked(int per_min = 1000) : throttle(per_min, [this] { return t; }) {}
};

TEST(ConsoleThrottle, WaitGrowsToItsDocumentedCeiling) {
    const std::pair<int, std::int64_t> cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 2}, {5, 4}, {10, 128}, {11, 256}, {12, 300}, {40, 300}};
    for (const auto& [failures, wait] : cases) EXPECT_EQ(LoginThrottle::wait_after(failures), wait) << failures;
}

TEST(ConsoleThrottle, CountsPerNameAndAddress) {
    Clocked c;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.9"), 0);
        c.throttle.failed("ops", "127.0.0.9");
    }
    EXPECT_GT(c.throttle.wait_sec("ops", "127.0.0.9"), 0);
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.1"), 0);    // the operator's own machine
    EXPECT_EQ(c.throttle.wait_sec("other", "127.0.0.9"), 0);  // another name from there
    c.t += 2s;
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.9"), 0);
    c.throttle.failed("ops", "127.0.0.9");  // the fourth in a row waits longer
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.9"), 3);
    c.throttle.succeeded("ops", "127.0.0.9");
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.9"), 0);
}

TEST(ConsoleThrottle, CeilingOverEveryoneRefills) {
    Clocked c(10);
    for (int i = 0; i < 10; ++i) c.throttle.failed("ops", "127.0.1." + std::to_string(i));
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.1"), 6);  // one wrong password a 6 s
    c.t += 6s;
    EXPECT_EQ(c.throttle.wait_sec("ops", "127.0.0.1"), 0);
}

TEST(ConsoleThrottle, AFloodOfNamesTakesBoundedMemory) {
    Clocked c(1'000'000);
    const std::string long_name(4096, 'x');
    for (std::size_t i = 0; i < LoginThrottle::kMaxTracked + 500; ++i) {
        c.throttle.failed(long_name + std::to_string(i), "127.0.0.2");
        c.t += 1ms;
    }
    EXPECT_LE(c.throttle.tracked(), LoginThrottle::kMaxTracked);
    // The newest names are the ones kept.
    c.throttle.failed(long_name + "last", "127.0.0.2");
    c.throttle.failed(long_name + "last", "127.0.0.2");
    c.throttle.failed(long_name + "last", "127.0.0.2");
    EXPECT_GT(c.throttle.wait_sec(long_name + "last", "127.0.0.2"), 0);
}

}  // namespace
}  // namespace kivo::server::console
