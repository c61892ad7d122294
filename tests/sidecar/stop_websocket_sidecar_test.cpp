#include "sidecar/stop_websocket_sidecar.hpp"

#include <gtest/gtest.h>

#include "sidecar/port_sweep.hpp"
#include "sidecar_port_fixture.hpp"

namespace orbitdesk::sidecar {
namespace {

using test::SidecarPortTest;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

const std::string kAttempt = "info|Attempting to kill process on port 9528";
const std::string kCompleted = "info|WebSocket sidecar cleanup completed";

TEST(PidListingTest, KeepsOnlyPositiveDecimalPids) {
    EXPECT_EQ(parse_pid_listing("123\n456\r\n  789 \n\n"), (std::vector<std::string>{"123", "456", "789"}));
    // Nothing that would make kill -9 reach other processes (-1, a process group, a name).
    EXPECT_TRUE(parse_pid_listing("-1\n0\n00\nabc\n12 34\n-9 1\n\xFF\n").empty());
    EXPECT_TRUE(parse_pid_listing("").empty());
}

TEST_F(SidecarPortTest, StopWithNothingToStopOnlySweeps) {
    stop_websocket_sidecar(state);
    EXPECT_EQ(log.lines(), (Lines{kAttempt, kCompleted}));
}

TEST_F(SidecarPortTest, StopAfterAStartEndsTheSidecarAndASecondStopOnlySweeps) {
    install_packaged_sidecar();
    ASSERT_TRUE(start(locations()));
    const auto pid = wait_for_relayed_pid();
    ASSERT_TRUE(pid);
    const auto lines_before_stop = log.lines().size();

    stop_websocket_sidecar(state);

    const auto after_start = log.lines();
    EXPECT_EQ(Lines(after_start.begin() + static_cast<long>(lines_before_stop), after_start.end()),
              (Lines{"info|Terminated managed WebSocket sidecar process",
                     "info|WebSocket side-car terminated (Drop)", kAttempt, kCompleted}));
    EXPECT_FALSE(state.lock()->has_value());
    EXPECT_FALSE(test::process_exists(*pid));
    EXPECT_FALSE(is_port_in_use(kSidecarPort));

    stop_websocket_sidecar(state);
    const auto after_second = log.lines();
    EXPECT_EQ(Lines(after_second.begin() + static_cast<long>(after_start.size()), after_second.end()),
              (Lines{kAttempt, kCompleted}));
}

TEST_F(SidecarPortTest, SweepKillsAForeignListener) {
    test::HelperProcess listener(test::fixture("listen.py"), {"9528"}, "listening");
    ASSERT_TRUE(listener.ready());

    stop_websocket_sidecar(state);

    EXPECT_TRUE(listener.ended_within(5s));
    EXPECT_EQ(log.lines(), (Lines{kAttempt, "info|Killed process with PID: " + std::to_string(listener.pid()),
                                  kCompleted}));
}

// Clients of the port (a browser tab, the webview's network process) hold a socket on it too;
// only the listener goes.
TEST_F(SidecarPortTest, SweepLeavesClientsOfThePortAlone) {
    test::HelperProcess listener(test::fixture("listen.py"), {"9528"}, "listening");
    ASSERT_TRUE(listener.ready());
    test::HelperProcess client(test::fixture("connect.py"), {"9528"}, "connected");
    ASSERT_TRUE(client.ready());

    stop_websocket_sidecar(state);

    EXPECT_TRUE(listener.ended_within(5s));
    EXPECT_FALSE(client.ended_within(300ms));
    EXPECT_EQ(log.lines(), (Lines{kAttempt, "info|Killed process with PID: " + std::to_string(listener.pid()),
                                  kCompleted}));
}

TEST_F(SidecarPortTest, StopWithoutLsofStillCompletes) {
    test::HelperProcess listener(test::fixture("listen.py"), {"9528"}, "listening");
    ASSERT_TRUE(listener.ready());
    test::TempDir no_tools;
    test::ScopedEnv path("PATH", no_tools.path().string());

    stop_websocket_sidecar(state);

    EXPECT_EQ(log.lines(), (Lines{kAttempt, kCompleted}));
    EXPECT_FALSE(listener.ended_within(300ms));
}

}  // namespace
}  // namespace orbitdesk::sidecar
