#include "sidecar/websocket_state.hpp"

#include <gtest/gtest.h>

#include "runtime/async_runtime.hpp"
#include "sidecar/sidecar_spawn.hpp"
#include "sidecar_test_support.hpp"

namespace orbitdesk::sidecar {
namespace {

constexpr const char* kDropLine = "info|WebSocket side-car terminated (Drop)";

std::unique_ptr<SidecarChild> sleeping_child(runtime::AsyncRuntime& runtime) {
    auto spawned = spawn_sidecar(SidecarCommand{"sleep", {"30"}}, "", runtime.context());
    EXPECT_TRUE(spawned) << spawned.error();
    return std::move(spawned).value().child;
}

TEST(WebSocketSidecarTest, DropKillsTheChildAndLogs) {
    runtime::AsyncRuntime runtime;
    test::LogCapture log;
    auto child = sleeping_child(runtime);
    const pid_t pid = child->pid();
    ASSERT_TRUE(test::process_exists(pid));

    std::optional<WebSocketSidecar> record;
    record.emplace(std::move(child), "");
    record.reset();

    // Killed and reaped: the pid is gone, not a zombie.
    EXPECT_FALSE(test::process_exists(pid));
    EXPECT_EQ(log.lines(), std::vector<std::string>{kDropLine});
}

TEST(WebSocketSidecarTest, DropLogsEvenWithoutAChild) {
    test::LogCapture log;
    { WebSocketSidecar empty; }
    runtime::AsyncRuntime runtime;
    {
        WebSocketSidecar taken(sleeping_child(runtime), "");
        auto child = taken.take_child();
        EXPECT_FALSE(taken.has_child());
        child->kill();
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{kDropLine, kDropLine}));
}

TEST(WebSocketStateTest, CopiesShareOneSlotAndAReplacedRecordKillsItsChild) {
    runtime::AsyncRuntime runtime;
    test::LogCapture log;
    WebSocketState state;
    const WebSocketState shared = state;
    EXPECT_FALSE(shared.lock()->has_value());

    auto older = sleeping_child(runtime);
    const pid_t older_pid = older->pid();
    auto newer = sleeping_child(runtime);
    const pid_t newer_pid = newer->pid();
    state.lock()->emplace(std::move(older), "");
    ASSERT_TRUE(shared.lock()->has_value());

    shared.lock()->emplace(std::move(newer), "");
    EXPECT_FALSE(test::process_exists(older_pid));
    EXPECT_TRUE(test::process_exists(newer_pid));
    EXPECT_EQ(log.lines(), std::vector<std::string>{kDropLine});

    state.lock()->reset();
    EXPECT_FALSE(test::process_exists(newer_pid));
}

}  // namespace
}  // namespace orbitdesk::sidecar
