#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "../agent/http_test_client.hpp"
#include "../agent/running_agent.hpp"
#include "../agent/ws_test_client.hpp"
#include "../agent_servers/fixture_paths.hpp"
#include "../support/temp_dir.hpp"

namespace orbitdesk::agent {
namespace {

using servers::test::fixture_launch;
using std::chrono::milliseconds;
using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kKey = "panel-test-key-0123456789";

std::vector<std::string> tool_names(const TestJson& tools) {
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"].get<std::string>());
    return names;
}

bool lists(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The agent with a signed-in app link, as the server panel drives it.
class ServerPanelTest : public ::testing::Test {
protected:
    ServerPanelTest() : agent_(make_options()) {}

    AgentOptions make_options() {
        auto options = options_for(dir_.path() / "data");
        // As shipped: a switch must not wait for the quiet period of launch changes.
        options.servers.quiet_period = milliseconds(400);
        options.servers.push_coalescing = milliseconds(50);
        options.servers.stdin_close_grace = milliseconds(300);
        options.servers.terminate_grace = milliseconds(300);
        options.gateway.call_timeout = milliseconds(20'000);
        return options;
    }

    WsTestClient& app() {
        if (!app_) {
            app_ = std::make_unique<WsTestClient>(agent_.port());
            EXPECT_EQ(app_->call("login", {{"apiKey", kKey}})["result"]["status"], "success");
            app_->wait_for_event("edge:config_update");
        }
        return *app_;
    }

    std::string token() { return app().call("get_mcp_access")["result"]["token"].get<std::string>(); }

    void update(const TestJson& fields) {
        EXPECT_EQ(app().call("update_edge_config", fields)["result"]["status"], "success");
    }

    // The installed entries, launch records and record fields the test has set so far.
    void install(const std::string& id, const TestJson& launch, TestJson extra = TestJson::object()) {
        TestJson entry{{"serverId", id}, {"id", id}, {"status", "INSTALLING"}};
        for (auto& [key, value] : extra.items()) entry[key] = value;
        installed_[id] = entry;
        launches_[id] = launch;
        update({{"installedMCPs", installed_}, {"mcp_json", {{"mcpServers", launches_}}}});
    }
    void set_entry_field(const std::string& id, const std::string& field, const TestJson& value) {
        installed_[id][field] = value;
        update({{"installedMCPs", installed_}});
    }

    // Waits for a pushed record whose entry for the server satisfies `wanted`.
    TestJson wait_entry(const std::string& id, const std::function<bool(const TestJson&)>& wanted,
                        const std::string& what) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = app().read_text();
            if (!text) continue;
            const TestJson frame = TestJson::parse(*text);
            if (frame.value("method", "") != "_event" || frame["params"]["type"] != "edge:config_update")
                continue;
            const auto& entry = frame["params"]["payload"]["installedMCPs"][id];
            if (wanted(entry)) return entry;
        }
        ADD_FAILURE() << id << " never " << what;
        return {};
    }

    TestJson wait_status(const std::string& id, const std::string& status) {
        return wait_entry(
            id, [&](const TestJson& entry) { return entry.value("status", "") == status; },
            "reached " + status);
    }

    // Pushes are coalesced, so a restart's STARTING may never be seen on its own: this waits for
    // the restarted server RUNNING and offering (or lacking) a tool.
    void wait_running_with_tool(const std::string& id, const std::string& tool, bool offered) {
        const auto offers_tool = [&](const TestJson& entry) {
            if (entry.value("status", "") != "RUNNING" || !entry.contains("tools")) return false;
            bool found = false;
            for (const auto& listed : entry["tools"]) {
                found = found ||
                        (listed.is_object() ? listed.value("name", "") : listed.get<std::string>()) == tool;
            }
            return found == offered;
        };
        wait_entry(id, offers_tool, std::string(offered ? "ran with " : "ran without ") + tool);
    }

    TestJson features(const std::string& id) { return app().call("get_server_features", {{"serverId", id}}); }

    TestJson call_tool(const std::string& server, const std::string& tool, const TestJson& arguments,
                       const std::string& call_id) {
        return app().call(
            "call_server_tool",
            {{"serverId", server}, {"tool", tool}, {"arguments", arguments}, {"callId", call_id}});
    }

    TempDir dir_;
    RunningAgent agent_;
    std::unique_ptr<WsTestClient> app_;
    TestJson installed_ = TestJson::object();
    TestJson launches_ = TestJson::object();
};

TEST_F(ServerPanelTest, ASwitchedOffToolIsHiddenRefusedAndAnnouncedAndKeptAcrossARestart) {
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    install("fix", fixture_launch({"--tools", "3"}));
    wait_status("fix", "RUNNING");
    ASSERT_TRUE(lists(tool_names(client.request("tools/list")["result"]["tools"]), "fix_tool_1"));
    SseTestStream stream(agent_.port(), client.headers());
    ASSERT_EQ(stream.status(), 200);

    set_entry_field("fix", "disabledTools", {"tool_1"});
    const auto changed = stream.next(std::chrono::seconds(10));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ((*changed)["method"], "notifications/tools/list_changed");
    auto names = tool_names(client.request("tools/list")["result"]["tools"]);
    EXPECT_FALSE(lists(names, "fix_tool_1"));
    EXPECT_TRUE(lists(names, "fix_tool_0"));

    // Refused exactly as a tool that does not exist.
    const auto refused = client.call_tool("fix_tool_1", TestJson::object());
    const auto unknown = client.call_tool("fix_no_such_tool", TestJson::object());
    EXPECT_EQ(refused["error"]["code"], -32602);
    EXPECT_EQ(refused["error"]["message"], "Unknown tool: fix_tool_1");
    EXPECT_EQ(unknown["error"]["message"], "Unknown tool: fix_no_such_tool");
    EXPECT_EQ(call_tool("fix", "tool_1", TestJson::object(), "c1")["error"]["message"],
              "Unknown tool: tool_1");
    // The panel still lists it, to switch it back on.
    EXPECT_TRUE(lists(tool_names(features("fix")["result"]["tools"]), "tool_1"));

    EXPECT_EQ(app().call("restart_server", {{"serverId", "fix"}})["result"]["message"], "Restarting fix");
    wait_status("fix", "RUNNING");
    names = tool_names(client.request("tools/list")["result"]["tools"]);
    EXPECT_FALSE(lists(names, "fix_tool_1"));
    EXPECT_TRUE(lists(names, "fix_tool_2"));

    // Gone from the server and back: still off, for the switch names what the server lists.
    launches_["fix"] = fixture_launch({"--tools", "1"});
    update({{"mcp_json", {{"mcpServers", launches_}}}});
    wait_running_with_tool("fix", "tool_2", false);
    launches_["fix"] = fixture_launch({"--tools", "3"});
    update({{"mcp_json", {{"mcpServers", launches_}}}});
    wait_running_with_tool("fix", "tool_2", true);
    names = tool_names(client.request("tools/list")["result"]["tools"]);
    EXPECT_FALSE(lists(names, "fix_tool_1"));
    EXPECT_TRUE(lists(names, "fix_tool_2"));

    // Switched on again: listed as soon as the update is answered.
    set_entry_field("fix", "disabledTools", TestJson::array());
    EXPECT_TRUE(lists(tool_names(client.request("tools/list")["result"]["tools"]), "fix_tool_1"));
}

TEST_F(ServerPanelTest, TheBuiltInServersToolsHaveSwitchesToo) {
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    SseTestStream stream(agent_.port(), client.headers());
    update({{"isShellEnabled", true}, {"workspacepaths", {(dir_.path()).string()}}});
    ASSERT_TRUE(
        lists(tool_names(client.request("tools/list")["result"]["tools"]), "orbitdesk_execute_shell"));

    update({{"installedMCPs",
             {{"orbitdesk",
               {{"serverId", "orbitdesk"},
                {"id", "orbitdesk-builtin"},
                {"command", "builtin"},
                {"disabledTools", {"execute_shell"}}}}}}});
    const auto changed = stream.next(std::chrono::seconds(10));
    ASSERT_TRUE(changed.has_value());
    EXPECT_EQ((*changed)["method"], "notifications/tools/list_changed");
    const auto names = tool_names(client.request("tools/list")["result"]["tools"]);
    EXPECT_FALSE(lists(names, "orbitdesk_execute_shell"));
    EXPECT_TRUE(lists(names, "orbitdesk_create_file"));
    EXPECT_EQ(client.call_tool("orbitdesk_execute_shell", {{"command", "echo hi"}})["error"]["message"],
              "Unknown tool: orbitdesk_execute_shell");
    EXPECT_EQ(call_tool("orbitdesk", "execute_shell", {{"command", "echo hi"}}, "c1")["error"]["code"],
              -32602);

    const auto builtin = features("orbitdesk")["result"];
    EXPECT_EQ(builtin["serverStatus"], "RUNNING");
    EXPECT_EQ(tool_names(builtin["tools"]),
              (std::vector<std::string>{"create_file", "modify_file", "execute_shell"}));
}

TEST_F(ServerPanelTest, FeaturesAreListedAndAnnouncedAndEmptyWhenNotRunning) {
    install("fix", fixture_launch({"--prompts", "2", "--resources", "1"}));
    const auto announced = app().wait_for_event("mcp_server_features");
    EXPECT_EQ(announced, (TestJson{{"serverId", "fix"}}));
    TestJson result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        result = features("fix")["result"];
    } while (result["resourceTemplates"].empty() && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(result["status"], "success");
    EXPECT_EQ(result["serverId"], "fix");
    EXPECT_EQ(result["serverStatus"], "RUNNING");
    EXPECT_EQ(tool_names(result["tools"]), (std::vector<std::string>{"tool_0", "tool_1"}));
    EXPECT_EQ(tool_names(result["prompts"]), (std::vector<std::string>{"prompt_0", "prompt_1"}));
    ASSERT_EQ(result["resources"].size(), 1u);
    EXPECT_EQ(result["resources"][0]["uri"], "fixture://res/0");
    EXPECT_EQ(result["resourceTemplates"][0]["uriTemplate"], "fixture://res/{n}");

    set_entry_field("fix", "enabled", false);
    wait_status("fix", "STOPPED");
    const auto stopped = features("fix")["result"];
    EXPECT_EQ(stopped["serverStatus"], "STOPPED");
    EXPECT_EQ(stopped["tools"], TestJson::array());
    EXPECT_EQ(stopped["prompts"], TestJson::array());

    EXPECT_EQ(features("nobody")["error"]["code"], -32602);
    EXPECT_EQ(features("")["error"]["code"], -32602);
    EXPECT_EQ(app().call("get_server_features", TestJson::object())["error"]["code"], -32602);
}

TEST_F(ServerPanelTest, AStoppedServerHasNoProcessRefusesRestartAndStartsAgain) {
    install("fix", fixture_launch({}));
    wait_status("fix", "RUNNING");
    set_entry_field("fix", "enabled", false);
    const auto entry = wait_status("fix", "STOPPED");
    EXPECT_FALSE(entry.contains("lastError"));
    // Its process is gone: the agent has no child left but the watchdog.
    const auto restart = app().call("restart_server", {{"serverId", "fix"}});
    EXPECT_EQ(restart["error"]["code"], -32602);
    EXPECT_EQ(restart["error"]["data"], "fix is stopped");
    EXPECT_EQ(call_tool("fix", "tool_0", TestJson::object(), "c1")["error"]["code"], -32000);

    set_entry_field("fix", "enabled", true);
    wait_status("fix", "RUNNING");
    EXPECT_EQ(app().call("restart_server", {{"serverId", "orbitdesk"}})["error"]["code"], -32602);
    EXPECT_EQ(app().call("restart_server", {{"serverId", "nobody"}})["error"]["code"], -32602);
}

TEST_F(ServerPanelTest, ThePanelCallsTheReferenceServersToolsAndTheCallsReachTheActivityLog) {
    ASSERT_TRUE(fs::exists(servers::test::kEverythingServer)) << "run script/bootstrap first";
    install("everything", {{"command", "node"}, {"args", {servers::test::kEverythingServer.string()}}});
    wait_status("everything", "RUNNING");

    const auto sum = call_tool("everything", "get-sum", {{"a", 2}, {"b", 3}}, "sum-1");
    ASSERT_EQ(sum["result"]["status"], "success") << sum.dump();
    EXPECT_EQ(sum["result"]["result"]["content"][0]["text"], "The sum of 2 and 3 is 5.");
    EXPECT_TRUE(sum["result"]["durationMs"].is_number_integer());
    const auto event = app().wait_for_event("mcp_tool_call");
    EXPECT_EQ(event["server_id"], "everything");
    EXPECT_EQ(event["call_tool"], "get-sum");
    EXPECT_EQ(event["success"], true);

    const auto echoed = call_tool("everything", "echo", {{"message", "hi"}}, "echo-1");
    EXPECT_EQ(echoed["result"]["result"]["content"][0]["text"], "Echo: hi");

    const auto image = call_tool("everything", "get-tiny-image", TestJson::object(), "image-1");
    bool has_image = false;
    for (const auto& part : image["result"]["result"]["content"]) {
        has_image = has_image || (part["type"] == "image" && part["mimeType"] == "image/png" &&
                                  !part["data"].get<std::string>().empty());
    }
    EXPECT_TRUE(has_image) << image.dump();

    // A tool's own failure is still an answer of the call.
    const auto bad = call_tool("everything", "get-sum", {{"a", "two"}}, "sum-2");
    ASSERT_EQ(bad["result"]["status"], "success") << bad.dump();
    EXPECT_EQ(bad["result"]["result"]["isError"], true);

    const struct {
        TestJson params;
        int code;
    } refusals[] = {
        {{{"serverId", "nobody"}, {"tool", "echo"}, {"arguments", TestJson::object()}, {"callId", "r1"}},
         -32602},
        {{{"serverId", "everything"}, {"tool", "nope"}, {"arguments", TestJson::object()}, {"callId", "r2"}},
         -32602},
        {{{"serverId", "everything"}, {"tool", "echo"}, {"arguments", TestJson::array()}, {"callId", "r3"}},
         -32602},
        {{{"serverId", "everything"}, {"tool", "echo"}, {"arguments", TestJson::object()}}, -32602},
        {{{"serverId", 7}, {"tool", "echo"}, {"callId", "r5"}}, -32602},
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(app().call("call_server_tool", refusal.params)["error"]["code"], refusal.code)
            << refusal.params.dump();
    }
}

TEST_F(ServerPanelTest, ACallCanBeCancelledAndIsWithdrawnFromItsServer) {
    install("fix", fixture_launch({"--slow-tool", "15000"}));
    wait_status("fix", "RUNNING");
    app().send({{"jsonrpc", "2.0"},
                {"id", "slow"},
                {"method", "call_server_tool"},
                {"params",
                 {{"serverId", "fix"},
                  {"tool", "tool_1"},
                  {"arguments", TestJson::object()},
                  {"callId", "c-slow"}}}});
    // The link reads on while the call is in flight.
    EXPECT_EQ(app().call("ping")["result"]["message"], "pong");
    // The call is answered at once, ahead of the cancel request itself.
    std::vector<TestJson> frames;
    const auto cancel = app().call("cancel_server_tool_call", {{"callId", "c-slow"}}, "cancel", &frames);
    EXPECT_EQ(cancel["result"]["status"], "success");
    // The answer, the activity entry and the server's word that it was told, in whatever order.
    TestJson answer;
    TestJson activity;
    bool told = false;
    for (std::size_t read = 0; read < 200 && (answer.is_null() || activity.is_null() || !told); ++read) {
        if (read >= frames.size()) frames.push_back(app().read_json());
        const auto& frame = frames[read];
        if (frame.value("id", TestJson()) == "slow") answer = frame;
        if (frame.value("method", "") != "_event") continue;
        const auto& event = frame["params"];
        if (event["type"] == "mcp_tool_call") activity = event["payload"];
        told = told || (event["type"] == "mcp_log" &&
                        event["payload"]["message"].get<std::string>().starts_with("cancelled"));
    }
    EXPECT_EQ(answer["error"]["code"], -32800) << answer.dump();
    EXPECT_EQ(activity["success"], false);
    EXPECT_TRUE(told);
    // An unknown or finished call is no error.
    EXPECT_EQ(app().call("cancel_server_tool_call", {{"callId", "c-slow"}})["result"]["status"], "success");
}

TEST_F(ServerPanelTest, AResultOver8MBIsRefusedWithAClearErrorAndTheLinkStaysUp) {
    install("big", fixture_launch({}));
    wait_status("big", "RUNNING");
    // Past the size the link takes, and past the size a server's message is read at.
    for (const int bytes : {8'100'000, 9'000'000}) {
        SCOPED_TRACE(bytes);
        const auto refused = call_tool("big", "tool_1", {{"bytes", bytes}}, "big-" + std::to_string(bytes));
        EXPECT_EQ(refused["error"]["code"], -32000) << refused.dump().substr(0, 300);
        EXPECT_EQ(refused["error"]["message"], "The result is larger than 8 MB");
    }
    const auto fits = call_tool("big", "tool_1", {{"bytes", 3'000'000}}, "fits");
    ASSERT_EQ(fits["result"]["status"], "success");
    EXPECT_EQ(fits["result"]["result"]["content"][0]["text"].get<std::string>().size(), 3'000'000u);
    EXPECT_EQ(app().call("ping")["result"]["message"], "pong");
}

TEST_F(ServerPanelTest, PanelRequestsNeedASignedInLink) {
    WsTestClient stranger(agent_.port());
    for (const char* method :
         {"get_server_features", "call_server_tool", "cancel_server_tool_call", "restart_server"}) {
        EXPECT_EQ(stranger.call(method, {{"serverId", "orbitdesk"}, {"callId", "x"}})["error"]["code"],
                  -32001)
            << method;
    }
}

}  // namespace
}  // namespace orbitdesk::agent
