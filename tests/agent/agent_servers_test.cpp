/*
 * Exercises how the agent runs MCP server processes, seen through the same WebSocket interface. It
 * covers updates that install a server, the status each push reports, server output relayed as
 * mcp_log events, and which fields are stored versus laid over the record. Tests shorten the
 * agent's timing with fast_server_options and install a fixture server with server_update. They
 * then read pushes with wait_for_record until a server reaches the wanted status. logs_so_far uses
 * a ping's answer as a marker to collect every mcp_log sent to a link up to that point.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "../agent_servers/fake_login_shell.hpp"
#include "../agent_servers/fixture_paths.hpp"
#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using servers::test::fixture_launch;
using std::chrono::milliseconds;
using test::TempDir;

// A 20 ms quiet period and 50 ms push coalescing keep the agent's waits short, so the 300 ms
// sleeps below run well past them.
AgentOptions fast_server_options(const std::filesystem::path& data_dir) {
    AgentOptions options = options_for(data_dir);
    options.servers.quiet_period = milliseconds(20);
    options.servers.push_coalescing = milliseconds(50);
    return options;
}

// The same id keys both the installedMCPs entry and the mcpServers launch spec; the entry starts
// as INSTALLING.
TestJson server_update(const std::string& id, const TestJson& launch) {
    return TestJson{{"installedMCPs", {{id, {{"serverId", id}, {"id", id}, {"status", "INSTALLING"}}}}},
                    {"mcp_json", {{"mcpServers", {{id, launch}}}}}};
}

// Reads frames until an edge:config_update whose record satisfies `check`; the mcp_log payloads
// read on the way are appended to `logs`.
TestJson wait_for_record(WsTestClient& client, const std::function<bool(const TestJson&)>& check,
                         std::vector<TestJson>* logs = nullptr) {
    // The wait is twenty seconds in all. A read that yields nothing is skipped and the deadline
    // checked again; running out throws, which fails the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto text = client.read_text();
        if (!text) continue;
        const TestJson frame = TestJson::parse(*text);
        // Only `_event` frames count, so answers to earlier calls are passed over.
        if (frame.value("method", "") != "_event") continue;
        const auto& params = frame["params"];
        // Logs are gathered from every event read, including those that arrive before the matching
        // push.
        if (params["type"] == "mcp_log" && logs) logs->push_back(params["payload"]);
        if (params["type"] == "edge:config_update" && check(params["payload"])) return params["payload"];
    }
    throw std::runtime_error("no configuration push matched in time");
}

// The mcp_log payloads that arrive before the answer to a "ping" sent now: everything the agent
// sent this link up to that moment.
std::vector<TestJson> logs_so_far(WsTestClient& client) {
    std::vector<TestJson> frames;
    client.call("ping", TestJson::object(), "sentinel", &frames);
    std::vector<TestJson> logs;
    for (const auto& frame : frames) {
        if (frame.value("method", "") == "_event" && frame["params"]["type"] == "mcp_log") {
            logs.push_back(frame["params"]["payload"]);
        }
    }
    return logs;
}

std::vector<std::string> messages(const std::vector<TestJson>& logs) {
    std::vector<std::string> texts;
    // An entry without a message becomes an empty string, so each text stays at the same index as
    // its entry.
    for (const auto& entry : logs) texts.push_back(entry.value("message", ""));
    return texts;
}

TEST(AgentServers, SignedInLinkSeesTheServerRunningAndALaterLinkGetsItsEarlierLinesOnce) {
    TempDir dir;
    RunningAgent agent(fast_server_options(dir.path()));
    WsTestClient first(agent.port());
    first.call("login", {{"apiKey", "first-key-123456"}});
    first.call("update_edge_config", server_update("fix", fixture_launch({"--stderr", "early words"})));

    std::vector<TestJson> first_logs;
    const TestJson record = wait_for_record(
        first, [](const TestJson& r) { return server_status(r, "fix") == "RUNNING"; }, &first_logs);
    // The fixture server lists two tools, and the built-in server, also RUNNING, lists three.
    EXPECT_EQ(record["installedMCPs"]["fix"]["tools"].size(), 2u);
    EXPECT_EQ(record["installedMCPs"]["orbitdesk"]["status"], "RUNNING");
    EXPECT_EQ(record["installedMCPs"]["orbitdesk"]["tools"].size(), 3u);

    // A window that connects later is sent what the server wrote before it came.
    WsTestClient second(agent.port());
    second.call("login", {{"apiKey", "second-key-123456"}});
    const auto replayed = logs_so_far(second);
    const auto texts = messages(replayed);
    // At least three lines are required before indexing. The first replayed line must be the start
    // line, and the fixture's stderr text must be among them.
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Starting /usr/bin/python3 (3 arguments)");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "early words"), texts.end());
    // Every replayed line is tagged with the fix server, none with the built-in one.
    for (const auto& entry : replayed) EXPECT_EQ(entry["server_id"], "fix");

    // Signing in again on the same link repeats nothing.
    second.call("login", {{"apiKey", "second-key-123456"}});
    EXPECT_TRUE(logs_so_far(second).empty());
    // Nor did the first link get a line twice.
    const auto more = logs_so_far(first);
    first_logs.insert(first_logs.end(), more.begin(), more.end());
    auto first_texts = messages(first_logs);
    EXPECT_EQ(std::count(first_texts.begin(), first_texts.end(), "early words"), 1);
}

TEST(AgentServers, LinkThatIsNotSignedInStartsNothingAndGetsNoLogs) {
    TempDir dir;
    RunningAgent agent(fast_server_options(dir.path()));
    WsTestClient stranger(agent.port());
    const TestJson answer = stranger.call("update_edge_config", server_update("fix", fixture_launch({})));
    // A link that has not signed in has the update refused with kNotSignedIn.
    EXPECT_EQ(answer["error"]["code"], rpc_error::kNotSignedIn);

    // Long enough for a start after the quiet period, had the update been taken.
    std::this_thread::sleep_for(milliseconds(300));
    WsTestClient user(agent.port());
    user.call("login", {{"apiKey", "user-key-123456"}});
    // Neither the new link nor the stranger gets any line, so no server was started.
    EXPECT_TRUE(logs_so_far(user).empty());
    EXPECT_TRUE(logs_so_far(stranger).empty());
}

TEST(AgentServers, UpdateLeavesAGivenUpServerAloneWhileARefreshRetriesIt) {
    TempDir dir;
    AgentOptions options = fast_server_options(dir.path());
    // With zero restarts allowed, the first crash leaves the server CRASHED for good.
    options.servers.max_restarts = 0;
    RunningAgent agent(options);
    WsTestClient user(agent.port());
    user.call("login", {{"apiKey", "user-key-123456"}});
    const auto update = server_update("crashy", fixture_launch({"--crash-after", "1000"}));
    user.call("update_edge_config", update);
    const auto status_is = [](const char* wanted) {
        return [wanted](const TestJson& r) { return server_status(r, "crashy") == wanted; };
    };
    wait_for_record(user, status_is("CRASHED"));

    // The same configuration again is no reason to try a given-up server once more.
    user.call("update_edge_config", update);
    std::this_thread::sleep_for(milliseconds(300));
    // No start line follows the repeated update.
    const auto after_update = messages(logs_so_far(user));
    EXPECT_EQ(std::count(after_update.begin(), after_update.end(), "Starting /usr/bin/python3 (3 arguments)"),
              0);

    // A refresh starts the server again, and a new start line appears on the way to RUNNING.
    EXPECT_EQ(user.call("refresh_mcp_config")["result"]["status"], "success");
    std::vector<TestJson> logs;
    wait_for_record(user, status_is("RUNNING"), &logs);
    const auto texts = messages(logs);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Starting /usr/bin/python3 (3 arguments)"), texts.end());
}

TEST(AgentServers, CommandFoundOnlyOnTheLoginShellPathStarts) {
    TempDir dir;
    // A desktop launch has a bare PATH: this command is only where the user's profile puts it.
    const auto tools = dir.path() / "login-tools";
    // The wrapper exists only under login-tools, which is reachable through the fake login shell
    // that SHELL names.
    servers::test::write_executable(
        tools / "profile-only-server",
        "#!/bin/sh\nexec /usr/bin/python3 '" + servers::test::kFixtureServer.string() + "' \"$@\"\n");
    const test::ScopedEnv shell("SHELL", servers::test::fake_login_shell(dir.path(), tools).string());

    AgentOptions options = fast_server_options(dir.path() / "data");
    options.servers.login_shell_limit = milliseconds(5000);
    RunningAgent agent(options);
    WsTestClient user(agent.port());
    user.call("login", {{"apiKey", "user-key-123456"}});
    user.call("update_edge_config", server_update("fix", TestJson{{"command", "profile-only-server"},
                                                                  {"args", TestJson::array()},
                                                                  {"env", TestJson::object()}}));
    // ERROR also ends the wait, so a failed lookup shows its entry at once instead of after the
    // twenty-second timeout.
    const TestJson record = wait_for_record(user, [](const TestJson& r) {
        const auto status = server_status(r, "fix");
        return status == "RUNNING" || status == "ERROR";
    });
    EXPECT_EQ(record["installedMCPs"]["fix"]["status"], "RUNNING") << record["installedMCPs"]["fix"].dump();
}

TEST(AgentServers, ASaveCarryingStaleRuntimeFieldsDoesNotBringThemBack) {
    TempDir dir;
    RunningAgent agent(fast_server_options(dir.path()));
    WsTestClient user(agent.port());
    user.call("login", {{"apiKey", "user-key-123456"}});
    // A command that does not exist puts the server in ERROR.
    const TestJson launch{{"command", (dir.path() / "no-such-server").string()}, {"args", TestJson::array()}};
    user.call("update_edge_config", server_update("gone", launch));
    const auto in_error = [](const TestJson& r) { return server_status(r, "gone") == "ERROR"; };
    wait_for_record(user, in_error);

    // The interface saves the entry as it last showed it, with what an earlier run listed.
    TestJson save = server_update("gone", launch);
    auto& entry = save["installedMCPs"]["gone"];
    entry["tools"] = TestJson::array({{{"name", "stale_tool"}}});
    entry["serverInfo"] = {{"name", "stale"}};
    entry["lastError"] = {{"message", "stale error"}};
    entry["restartCount"] = 41;
    entry["runningSince"] = 1;
    entry["note"] = "kept";
    user.call("update_edge_config", save);
    // The wait also requires "note", a client-owned field, so the record read reflects this save
    // and not the earlier push.
    const TestJson record = wait_for_record(user, [&](const TestJson& r) {
        return in_error(r) && r["installedMCPs"]["gone"].value("note", "") == "kept";
    });
    const TestJson& shown = record["installedMCPs"]["gone"];
    EXPECT_FALSE(shown.contains("tools")) << shown.dump();
    EXPECT_FALSE(shown.contains("serverInfo")) << shown.dump();
    // The agent's own lastError replaces the stale one, and restartCount is reset to 0.
    EXPECT_NE(shown["lastError"]["message"], "stale error");
    EXPECT_EQ(shown["restartCount"], 0);
    EXPECT_FALSE(shown.contains("runningSince")) << "not running";
    // What the agent lays over the entry is its own, never written into the saved record.
    const TestJson stored = TestJson::parse(std::ifstream(dir.path() / "edge_config.json"));
    for (const char* field : {"tools", "serverInfo", "lastError", "restartCount", "runningSince"})
        EXPECT_FALSE(stored["installedMCPs"]["gone"].contains(field)) << field;
    EXPECT_EQ(stored["installedMCPs"]["gone"]["note"], "kept");
}

}  // namespace
}  // namespace orbitdesk::agent
