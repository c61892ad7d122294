#include <gtest/gtest.h>

#include <regex>

#include "../support/temp_dir.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

const std::string kTokenOffer = std::string("orbitdesk-token.") + kTestLaunchToken;

struct UpgradeCase {
    const char* name;
    Handshake handshake;
    int status;
};

void PrintTo(const UpgradeCase& c, std::ostream* out) { *out << c.name; }

class LaunchTokenTest : public ::testing::TestWithParam<UpgradeCase> {
protected:
    TempDir dir_;
};

TEST_P(LaunchTokenTest, OnlyTheAppPagePresentingTheTokenMayConnect) {
    RunningAgent agent(options_for(dir_.path()));
    EXPECT_EQ(upgrade_status(agent.port(), GetParam().handshake), GetParam().status);
    agent.stop();
    EXPECT_EQ(agent.log_text().find(kTestLaunchToken), std::string::npos) << "the token was logged";
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, LaunchTokenTest,
    ::testing::Values(
        UpgradeCase{"app_page_with_token", Handshake{}, 101},
        UpgradeCase{"token_alone", Handshake{"orbitdesk://localhost", {kTokenOffer}}, 101},
        UpgradeCase{"no_token", Handshake{"orbitdesk://localhost", {"orbitdesk"}}, 401},
        UpgradeCase{"no_subprotocol", Handshake{"orbitdesk://localhost", {}}, 401},
        UpgradeCase{"wrong_token", Handshake{"orbitdesk://localhost", {"orbitdesk", kTokenOffer + "0"}}, 401},
        UpgradeCase{"token_prefix_only", Handshake{"orbitdesk://localhost", {"orbitdesk-token."}}, 401},
        UpgradeCase{"bare_token", Handshake{"orbitdesk://localhost", {kTestLaunchToken}}, 401},
        UpgradeCase{"loopback_page_with_token", Handshake{"http://localhost:5173", {kTokenOffer}}, 403},
        UpgradeCase{"foreign_page_with_token", Handshake{"https://evil.example", {kTokenOffer}}, 403},
        UpgradeCase{"no_origin_with_token", Handshake{std::nullopt, {kTokenOffer}}, 403},
        UpgradeCase{"app_origin_lookalike", Handshake{"orbitdesk://localhost.evil", {kTokenOffer}}, 403}));

TEST(LaunchTokenTest, TheAgentAnswersWithItsOwnSubprotocolNeverTheToken) {
    TempDir dir;
    RunningAgent agent(options_for(dir.path()));
    WsTestClient app(agent.port());
    EXPECT_EQ(app.subprotocol(), "orbitdesk");
    EXPECT_EQ(app.call("ping")["result"]["message"], "pong");
    // A client that offers only the token gets no subprotocol it did not ask for.
    WsTestClient token_only(agent.port(), Handshake{"orbitdesk://localhost", {kTokenOffer}});
    EXPECT_EQ(token_only.subprotocol(), "");
}

TEST(AllowedOriginsTest, WithoutATokenOnlyTheNamedOriginsConnectAndTheAgentSaysItIsUnprotected) {
    TempDir dir;
    auto options = options_for(dir.path());
    options.launch_token.reset();
    options.allowed_origins = {"http://localhost:1440", "HTTP://127.0.0.1:5173"};
    RunningAgent agent(options);
    const auto status = [&](std::optional<std::string> origin) {
        return upgrade_status(agent.port(), Handshake{std::move(origin), {}});
    };
    EXPECT_EQ(status("http://localhost:1440"), 101);
    EXPECT_EQ(status("http://127.0.0.1:5173"), 101);
    EXPECT_EQ(status("http://localhost:1441"), 403);
    EXPECT_EQ(status("orbitdesk://localhost"), 403);
    EXPECT_EQ(status("https://evil.example"), 403);
    EXPECT_EQ(status(std::nullopt), 403);
    // The readiness probe is no WebSocket and keeps working.
    EXPECT_EQ(plain_http_get(agent.port()).first, 200);
    agent.stop();
    EXPECT_NE(agent.log_text().find("unprotected"), std::string::npos) << agent.log_text();
}

TEST(AllowedOriginsTest, ATokenAgentStillAnswersTheReadinessProbe) {
    TempDir dir;
    RunningAgent agent(options_for(dir.path()));
    connect_and_drop(agent.port());
    EXPECT_EQ(plain_http_get(agent.port()).first, 200);
}

// A ping whose id is `size` bytes long: its answer echoes the id, so it is as large.
std::string ping_with_id_of(std::size_t size, int n) {
    return TestJson{
        {"jsonrpc", "2.0"}, {"id", std::to_string(n) + std::string(size, 'i')}, {"method", "ping"}}
        .dump();
}

TEST(SendQueueLimitTest, AClientThatStopsReadingIsClosedWhileOthersAreServed) {
    TempDir dir;
    RunningAgent agent(options_for(dir.path()));
    Handshake stalled_handshake;
    stalled_handshake.receive_buffer_bytes = 64 * 1024;
    WsTestClient stalled(agent.port(), stalled_handshake);
    WsTestClient other(agent.port());

    // Far more answers than the bound plus what the sockets can buffer.
    constexpr int kRequests = 24;
    constexpr std::size_t kAnswerBytes = 900 * 1024;
    for (int i = 0; i < kRequests; ++i) stalled.send_text(ping_with_id_of(kAnswerBytes, i));
    EXPECT_EQ(other.call("ping")["result"]["message"], "pong");

    int answers = 0;
    while (auto frame = stalled.read_text()) ++answers;
    EXPECT_LT(answers, kRequests);
    EXPECT_EQ(stalled.close_code(), 1008);
    EXPECT_EQ(other.call("ping")["result"]["message"], "pong");
    agent.stop();
    EXPECT_NE(agent.log_text().find("not taking its messages"), std::string::npos) << agent.log_text();
}

TEST(SendQueueLimitTest, ANewerConfigurationReplacesOneStillWaiting) {
    TempDir dir;
    RunningAgent agent(options_for(dir.path()));
    Handshake stalled_handshake;
    stalled_handshake.receive_buffer_bytes = 64 * 1024;
    WsTestClient stalled(agent.port(), stalled_handshake);
    stalled.call("login", {{"apiKey", "stalled-key-0001"}});
    stalled.wait_for_event("edge:config_update");
    WsTestClient editor(agent.port());
    editor.call("login", {{"apiKey", "editor-key-0002"}});
    editor.wait_for_event("edge:config_update");

    // Every update pushes the whole record (about 900 KB) to both clients; more of them than the
    // queue's bound could hold if each were kept.
    constexpr int kUpdates = 16;
    const std::string padding(900 * 1024, 'p');
    for (int i = 0; i < kUpdates; ++i) {
        const auto answer =
            editor.call("update_edge_config", {{"name", "edge-" + std::to_string(i)}, {"pad", padding}});
        ASSERT_EQ(answer["result"]["status"], "success") << i;
        editor.wait_for_event("edge:config_update");
    }

    std::vector<std::string> names;
    while (auto frame = stalled.read_text(std::chrono::milliseconds(1500))) {
        const auto message = TestJson::parse(*frame);
        if (message["params"]["type"] == "edge:config_update")
            names.push_back(message["params"]["payload"]["name"]);
    }
    // The reads ended for want of frames, not by a close from the agent.
    EXPECT_EQ(stalled.close_code().value_or(0), 0);
    ASSERT_FALSE(names.empty());
    EXPECT_LT(names.size(), static_cast<std::size_t>(kUpdates));
    EXPECT_EQ(names.back(), "edge-" + std::to_string(kUpdates - 1));
    agent.stop();
    EXPECT_EQ(agent.log_text().find("not taking its messages"), std::string::npos);
}

TEST(LogEscapingTest, ValuesFromClientsCannotForgeLogLines) {
    TempDir dir;
    RunningAgent agent(options_for(dir.path()));
    WsTestClient client(agent.port());
    client.call("no_such\n[2026-01-01][00:00:00][info][orbitdesk_agent] forged method");
    client.call("login",
                {{"apiKey", "forge-key-0001"},
                 {"apiUrl", "api.example\r\n[2026-01-01][00:00:00][info][orbitdesk_agent] forged url"}});
    // HTTP lets no line break or escape through in a header, but a tab and stray bytes pass.
    EXPECT_EQ(upgrade_status(agent.port(), Handshake{"https://evil\tforged\xff", {}}), 403);
    agent.stop();
    const std::string log = agent.log_text();
    EXPECT_EQ(log.find("\n[2026-01-01]"), std::string::npos) << log;
    EXPECT_EQ(log.find('\t'), std::string::npos) << log;
    EXPECT_NE(log.find("no_such\\n[2026-01-01]"), std::string::npos) << log;
    EXPECT_NE(log.find("api.example\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("https://evil\\tforged\xEF\xBF\xBD"), std::string::npos) << log;
}

}  // namespace
}  // namespace orbitdesk::agent
