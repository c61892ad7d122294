// /mcp/<serverId>: one running server through the endpoint, as that server is.
#include <gtest/gtest.h>

#include <algorithm>

#include "../agent_servers/fixture_paths.hpp"
#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const TestJson& list) {
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry["name"]);
    return names;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

class OneServerEndpointTest : public GatewayEndpointTest {
protected:
    // The reference server as "everything" and the fixture server as "fx".
    void install_servers() {
        ASSERT_TRUE(fs::exists(servers::test::kEverythingServer)) << "run script/bootstrap first";
        configure(
            {{"installedMCPs",
              {{"everything", {{"serverId", "everything"}, {"status", "INSTALLING"}}},
               {"fx", {{"serverId", "fx"}, {"status", "INSTALLING"}}}}},
             {"mcp_json",
              {{"mcpServers",
                {{"everything", {{"command", "node"}, {"args", {servers::test::kEverythingServer.string()}}}},
                 {"fx", servers::test::fixture_launch({})}}}}}});
        wait_until_running({"everything", "fx"});
    }

    void wait_until_running(std::vector<std::string> ids) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ids.empty() && std::chrono::steady_clock::now() < deadline) {
            const auto record = app().wait_for_event("edge:config_update");
            std::erase_if(ids, [&](const std::string& id) {
                if (server_status(record, id) != "RUNNING") return false;
                server_info_[id] = record["installedMCPs"][id]["serverInfo"];
                return true;
            });
        }
        ASSERT_TRUE(ids.empty()) << ids.front() << " did not reach RUNNING";
    }

    std::map<std::string, TestJson> server_info_;
};

TEST_F(OneServerEndpointTest, ASessionOfOneServerSeesThatServerAsItIs) {
    install_servers();
    McpTestClient client(agent_.port(), token(), "/mcp/everything");
    const auto initialized = client.initialize()["result"];
    EXPECT_EQ(initialized["serverInfo"]["name"], server_info_["everything"]["name"]) << initialized.dump();
    for (const char* capability : {"prompts", "resources", "tools", "logging", "completions"}) {
        EXPECT_TRUE(initialized["capabilities"].contains(capability)) << capability << initialized.dump();
    }

    const auto tools = names_of(client.request("tools/list")["result"]["tools"]);
    EXPECT_TRUE(holds(tools, "echo"));
    EXPECT_FALSE(holds(tools, "everything_echo"));
    EXPECT_FALSE(holds(tools, "create_file"));
    EXPECT_FALSE(holds(tools, "orbitdesk_create_file"));
    const auto echoed = client.call_tool("echo", {{"message", "one"}});
    EXPECT_EQ(text_of(echoed), "Echo: one");
    EXPECT_EQ(app().wait_for_event("mcp_tool_call")["server_id"], "everything");

    const auto prompts = names_of(client.request("prompts/list")["result"]["prompts"]);
    EXPECT_TRUE(holds(prompts, "simple-prompt"));
    const auto prompt =
        client.request("prompts/get", {{"name", "args-prompt"}, {"arguments", {{"city", "Oslo"}}}});
    EXPECT_NE(prompt["result"]["messages"][0]["content"]["text"].get<std::string>().find("Oslo"),
              std::string::npos)
        << prompt.dump();
    const auto read = client.request("resources/read", {{"uri", "demo://resource/dynamic/text/1"}});
    EXPECT_EQ(read["result"]["contents"][0]["uri"], "demo://resource/dynamic/text/1") << read.dump();
    const auto templates = client.request("resources/templates/list");
    EXPECT_FALSE(templates["result"]["resourceTemplates"].empty()) << templates.dump();
    // The server's own errors come back as it gave them.
    const auto missing = client.request("prompts/get", {{"name", "no-such-prompt"}});
    EXPECT_EQ(missing["error"]["code"], -32602) << missing.dump();
}

TEST_F(OneServerEndpointTest, SessionsBelongToTheirEndpointAndUnknownServersHaveNone) {
    install_servers();
    McpTestClient everything(agent_.port(), token(), "/mcp/everything");
    everything.initialize();
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    for (const std::string path : {"/mcp", "/mcp/fx"}) {
        EXPECT_EQ(http_request(agent_.port(), "POST", path, everything.headers(), ping).status, 404) << path;
    }
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp/everything", everything.headers(), ping).status, 200);

    // No session for a server that is not running, the built-in one, or a malformed id.
    for (const std::string path :
         {"/mcp/not-installed", "/mcp/orbitdesk", "/mcp/%zz", "/mcp/fx/tools", "/mcp/"}) {
        McpTestClient client(agent_.port(), token(), path);
        EXPECT_THROW(client.initialize(), std::runtime_error) << path;
    }
    // An id is matched whole, %-escapes decoded.
    McpTestClient escaped(agent_.port(), token(), "/mcp/%66x");
    EXPECT_EQ(escaped.initialize()["result"]["serverInfo"]["name"], "fixture");

    // The same key, Host and Origin rules as /mcp.
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})";
    HttpHeaders wrong_key = McpTestClient(agent_.port(), "not-the-token").headers();
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp/fx", wrong_key, initialize).status, 401);
    HttpHeaders foreign = McpTestClient(agent_.port(), token()).headers();
    foreign.emplace_back("Origin", "https://evil.example.com");
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp/fx", foreign, initialize).status, 403);
}

TEST_F(OneServerEndpointTest, ASwitchedOffToolIsAbsentAndRefusedOnTheServersEndpointAsOnTheAggregate) {
    configure({{"installedMCPs",
                {{"fx", {{"serverId", "fx"}, {"status", "INSTALLING"}, {"disabledTools", {"tool_1"}}}}}},
               {"mcp_json", {{"mcpServers", {{"fx", servers::test::fixture_launch({"--tools", "3"})}}}}}});
    wait_until_running({"fx"});
    struct Endpoint {
        std::string path;
        std::string prefix;  // of the tools' names there
    };
    for (const Endpoint& endpoint : {Endpoint{"/mcp/fx", ""}, Endpoint{"/mcp", "fx_"}}) {
        SCOPED_TRACE(endpoint.path);
        McpTestClient client(agent_.port(), token(), endpoint.path);
        client.initialize();
        const auto tools = names_of(client.request("tools/list")["result"]["tools"]);
        EXPECT_TRUE(holds(tools, endpoint.prefix + "tool_0"));
        EXPECT_TRUE(holds(tools, endpoint.prefix + "tool_2"));
        EXPECT_FALSE(holds(tools, endpoint.prefix + "tool_1"));
        const auto refused = client.call_tool(endpoint.prefix + "tool_1", TestJson::object());
        EXPECT_EQ(refused["error"],
                  (TestJson{{"code", -32602}, {"message", "Unknown tool: " + endpoint.prefix + "tool_1"}}))
            << refused.dump();
        EXPECT_FALSE(text_of(client.call_tool(endpoint.prefix + "tool_0", TestJson::object())).empty());
    }
}

TEST_F(OneServerEndpointTest, LogMessagesReachTheSessionsWhoseLevelAdmitsThemAndTheActivityLog) {
    install_servers();
    McpTestClient fx(agent_.port(), token(), "/mcp/fx");
    fx.initialize();
    fx.request("logging/setLevel", {{"level", "warning"}});
    SseTestStream fx_stream(agent_.port(), fx.headers(), "/mcp/fx");
    McpTestClient all(agent_.port(), token());
    all.initialize();
    all.request("logging/setLevel", {{"level", "debug"}});
    SseTestStream all_stream(agent_.port(), all.headers());
    McpTestClient everything(agent_.port(), token(), "/mcp/everything");
    everything.initialize();
    everything.request("logging/setLevel", {{"level", "debug"}});
    SseTestStream everything_stream(agent_.port(), everything.headers(), "/mcp/everything");
    ASSERT_EQ(fx_stream.status(), 200);
    ASSERT_EQ(all_stream.status(), 200);

    const TestJson log = TestJson::array(
        {{{"level", "debug"}, {"data", "quiet detail"}}, {{"level", "error"}, {"data", "loud failure"}}});
    fx.call_tool("tool_0", {{"log", log}});

    // The session of fx at "warning" gets only the error, as fx sent it.
    const auto to_fx = fx_stream.next(std::chrono::seconds(10));
    ASSERT_TRUE(to_fx.has_value());
    EXPECT_EQ(*to_fx,
              (TestJson{{"jsonrpc", "2.0"},
                        {"method", "notifications/message"},
                        {"params", {{"level", "error"}, {"logger", "fixture"}, {"data", "loud failure"}}}}));
    // The session of every server at "debug" gets both, each naming its server (the reference
    // server may say things of its own meanwhile).
    std::vector<std::string> to_all;
    while (to_all.size() < 2) {
        const auto message = all_stream.next(std::chrono::seconds(10));
        ASSERT_TRUE(message.has_value()) << to_all.size();
        if ((*message)["params"].value("logger", "").starts_with("fx")) {
            EXPECT_EQ((*message)["params"]["logger"], "fx/fixture");
            to_all.push_back((*message)["params"]["data"]);
        }
    }
    EXPECT_EQ(to_all, (std::vector<std::string>{"quiet detail", "loud failure"}));
    EXPECT_FALSE(fx_stream.next(std::chrono::milliseconds(500)).has_value()) << "the debug line passed";
    // Another server's session hears nothing of fx (for a while: the reference server keeps
    // talking of its own).
    const auto listened_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < listened_until) {
        if (const auto message = everything_stream.next(std::chrono::milliseconds(500))) {
            EXPECT_NE((*message)["params"].value("logger", ""), "fixture") << message->dump();
        }
    }

    // The activity log still gets every message.
    std::vector<std::string> logged;
    while (logged.size() < 2) {
        const auto entry = app().wait_for_event("mcp_log");
        if (entry["server_id"] == "fx" && entry["type"] == "notification") logged.push_back(entry["message"]);
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"quiet detail", "loud failure"}));
}

}  // namespace
}  // namespace orbitdesk::agent
