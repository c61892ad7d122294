#include <gtest/gtest.h>

#include "../platform/fake_app.hpp"
#include "app/wiring.hpp"
#include "config/compiled_config.hpp"
#include "platform/builtin_operations.hpp"
#include "sidecar/sidecar_child.hpp"
#include "sidecar/websocket_state.hpp"

namespace orbitdesk::app {
namespace {

using json = nlohmann::json;

// agent.token under the app's real grant: the page of "main" reads the recorded agent's launch
// token, null while none is recorded, and no other window reads it at all.
TEST(AgentTokenOperation, AnswersTheRecordedAgentsTokenToTheMainWindowOnly) {
    platform::AppBuilder builder;
    manage_wired_state(builder);
    add_wired_builtins(builder);
    platform::AppBuilder::Parts parts = builder.take();
    auto main = std::make_shared<testing::FakeWindow>("main");
    platform::AppHandle app = testing::make_fake_app(main);
    auto state = parts.state->try_get<sidecar::WebSocketState>();
    ASSERT_TRUE(state);
    ASSERT_TRUE(app.state_registry().manage(state));
    const platform::PagePermissions permissions({config::main_window_grant()});
    auto run = [&](platform::Window& window) {
        return platform::run_builtin_operation("agent.token", json::object(), parts.builtins, permissions,
                                               app, window);
    };

    EXPECT_EQ(run(*main).value(), nullptr);
    state->lock()->emplace(nullptr, "0123abcd");
    EXPECT_EQ(run(*main).value(), "0123abcd");
    testing::FakeWindow other("settings");
    EXPECT_FALSE(run(other).ok());
    state->lock()->reset();
    EXPECT_EQ(run(*main).value(), nullptr);
}

}  // namespace
}  // namespace orbitdesk::app
