/*
 * Drives a running agent over WebSocket the way its interface does, checking the JSON-RPC 2.0
 * contract end to end. Each test starts a RunningAgent on a data directory inside a fresh TempDir
 * and opens one or more WsTestClient links. It then asserts on responses, on `_event` pushes such
 * as auth_success and edge:config_update, on files the agent writes, and on its log after stop().
 * When the fixture's keys file is passed to options_for, only its two keys can sign in; without
 * it, any non-empty key is accepted.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "../support/temp_dir.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

// The log test expects this key to appear only as its first eight characters, "alice-ke", followed
// by "...".
constexpr const char* kAliceKey = "alice-key-0123456789";
constexpr const char* kBobKey = "bob-key-9876543210";

class AgentProtocolTest : public ::testing::Test {
protected:
    // Writes one JSON object that maps each key to its display name; that name comes back in the
    // auth_success payload.
    std::filesystem::path write_keys_file() {
        const auto path = dir_.path() / "keys.json";
        std::ofstream(path) << TestJson{{kAliceKey, "Alice"}, {kBobKey, "Bob"}}.dump();
        return path;
    }
    // The fixture does not create this directory; a test that writes into it before the agent
    // starts creates it first.
    std::filesystem::path data_dir() const { return dir_.path() / "data"; }

    // Signs a client in and answers the configuration pushed to it.
    static TestJson sign_in(WsTestClient& client, const std::string& key) {
        // The auth_success event arrives between this answer and the configuration push, so the
        // wait below has to pass over it.
        const auto response = client.call("login", {{"apiKey", key}, {"apiUrl", "api.example.test"}});
        EXPECT_EQ(response["result"]["status"], "success") << response.dump();
        return client.wait_for_event("edge:config_update");
    }

    // Each test gets its own directory, so no keys file, data or log carries over from one test to
    // the next.
    TempDir dir_;
};

TEST_F(AgentProtocolTest, ListedKeySignsInAndReceivesTheEdgeConfiguration) {
    RunningAgent agent(options_for(data_dir(), write_keys_file()));
    WsTestClient client(agent.port());

    const auto response =
        client.call("login", {{"apiKey", kAliceKey}, {"apiUrl", "api.example.test"}}, "login-1");
    EXPECT_EQ(response["jsonrpc"], "2.0");
    EXPECT_EQ(response["result"]["status"], "success");
    EXPECT_TRUE(response["result"]["message"].is_string());
    EXPECT_FALSE(response.contains("error"));

    // The auth_success event follows the response on the wire and carries the whole key together
    // with the name the keys file maps it to.
    const auto success = client.read_json();
    EXPECT_EQ(
        success,
        (TestJson{{"jsonrpc", "2.0"},
                  {"method", "_event"},
                  {"params",
                   {{"type", "auth_success"}, {"payload", {{"apiKey", kAliceKey}, {"name", "Alice"}}}}}}));

    const auto config = client.wait_for_event("edge:config_update");
    // The id must be lowercase version-4 UUID text: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(config["id"].get<std::string>(),
                         std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << config["id"];
    EXPECT_EQ(config["status"], "ONLINE");
    EXPECT_FALSE(config["name"].get<std::string>().empty());
    // The built-in server is listed under installedMCPs even though this client has installed
    // nothing.
    EXPECT_EQ(config["installedMCPs"]["orbitdesk"]["id"], "orbitdesk-builtin");
    EXPECT_EQ(config["installedMCPs"]["orbitdesk"]["command"], "builtin");
    // Before anything is saved, the MCP document is an empty mcpServers object, and its path is
    // mcp_config.json in the data directory.
    EXPECT_EQ(config["mcp_json"], (TestJson{{"mcpServers", TestJson::object()}}));
    EXPECT_EQ(config["mcp_config_path"], (data_dir() / "mcp_config.json").string());
    for (const char* field :
         {"workspacepaths", "ownerId", "isShellEnabled", "isFileSystemEnabled", "createdAt"}) {
        EXPECT_TRUE(config.contains(field)) << field;
    }

    // The log is read after stop(). The key may appear only shortened to eight characters plus
    // "...", never whole.
    agent.stop();
    const std::string log = agent.log_text();
    EXPECT_EQ(log.find(kAliceKey), std::string::npos) << "the whole key was logged";
    EXPECT_NE(log.find("alice-ke..."), std::string::npos) << log;
}

TEST_F(AgentProtocolTest, UnlistedKeyGetsAuthErrorAndStaysSignedOut) {
    RunningAgent agent(options_for(data_dir(), write_keys_file()));
    WsTestClient client(agent.port());

    const auto response =
        client.call("login", {{"apiKey", "mallory-key-000000"}, {"apiUrl", "api.example.test"}});
    // A refused key gets a normal result with status "error", not a JSON-RPC error, and then an
    // auth_error event.
    EXPECT_EQ(response["result"]["status"], "error");
    const auto refusal = client.read_json();
    EXPECT_EQ(refusal["method"], "_event");
    EXPECT_EQ(refusal["params"]["type"], "auth_error");
    EXPECT_EQ(refusal["params"]["payload"]["message"], "Invalid API key");

    // No configuration is pushed to a signed-out client, and it may not change anything.
    std::vector<TestJson> before;
    // `before` gathers the frames read ahead of the answer, so an empty vector means no
    // configuration reached this link. The update is refused with -32001.
    const auto update = client.call("update_edge_config", {{"name", "hijacked"}}, "u1", &before);
    EXPECT_TRUE(before.empty()) << before.front().dump();
    EXPECT_EQ(update["error"]["code"], -32001);

    agent.stop();
    // The full rejected key must not appear anywhere in the log.
    EXPECT_EQ(agent.log_text().find("mallory-key-000000"), std::string::npos);
}

TEST_F(AgentProtocolTest, WithoutKeysFileAnyNonEmptyKeySignsInAsLocalUser) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    // apiUrl is left out here, and sign-in still succeeds under the local user's name.
    client.call("login", {{"apiKey", "whatever"}});
    EXPECT_EQ(client.wait_for_event("auth_success")["name"], "Local user");

    WsTestClient other(agent.port());
    // Only the empty key is refused, and it gets its own message.
    other.call("login", {{"apiKey", ""}});
    EXPECT_EQ(other.wait_for_event("auth_error")["message"], "API key is empty");
}

TEST_F(AgentProtocolTest, RequestIdsAreEchoedUnchanged) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it catches an id routed through
    // floating point. "42" must stay a string rather than become a number, and "" must still be
    // echoed as an id.
    for (const TestJson& id :
         {TestJson(42), TestJson(0), TestJson(-7), TestJson(9007199254740993ULL), TestJson(2.5),
          TestJson("42"), TestJson("1734000000000abc1234"), TestJson("")}) {
        const auto response = client.call("ping", TestJson::object(), id);
        // Compared as wire text: a number must come back as that number, a string as that string.
        EXPECT_EQ(response["id"].dump(), id.dump());
        EXPECT_TRUE(response.contains("result")) << response.dump();
    }
}

// One malformed frame, the error code expected for it, and the id the error must carry; the id is
// null when the frame offers none that can be used.
struct BadFrameCase {
    std::string name;
    std::string frame;
    int code;
    TestJson id;
};

// Keeps test names readable and stable for test discovery.
void PrintTo(const BadFrameCase& c, std::ostream* out) { *out << c.name; }

class MalformedFrameTest : public AgentProtocolTest, public ::testing::WithParamInterface<BadFrameCase> {};

// After the error, a ping on the same link must still get "pong", so one bad frame does not close
// the connection.
TEST_P(MalformedFrameTest, GetsAnErrorAndTheLinkStaysUsable) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    client.send_text(GetParam().frame);
    const auto error = client.read_json();
    EXPECT_EQ(error["jsonrpc"], "2.0");
    EXPECT_EQ(error["error"]["code"], GetParam().code) << error.dump();
    EXPECT_TRUE(error["error"]["message"].is_string());
    EXPECT_EQ(error["id"], GetParam().id);
    EXPECT_EQ(client.call("ping")["result"]["message"], "pong");
}

// The codes follow JSON-RPC 2.0: -32700 parse error, -32600 invalid request, -32601 method not
// found, -32602 invalid params. TooDeep is well-formed JSON nested 200 levels deep, yet it must be
// refused as a parse error. An id is echoed only when it is a string or number, so ObjectId gets
// null.
INSTANTIATE_TEST_SUITE_P(
    Frames, MalformedFrameTest,
    ::testing::Values(
        BadFrameCase{"NotJson", "{\"jsonrpc\": \"2.0\", \"id\": 1, \"method\": ", -32700, nullptr},
        BadFrameCase{"Empty", "", -32700, nullptr},
        BadFrameCase{"TooDeep", std::string(200, '[') + std::string(200, ']'), -32700, nullptr},
        BadFrameCase{"NotAnObject", "[1, 2, 3]", -32600, nullptr},
        BadFrameCase{"NoMethod", R"({"jsonrpc": "2.0", "id": "a1"})", -32600, "a1"},
        BadFrameCase{"WrongVersion", R"({"jsonrpc": "1.0", "id": 3, "method": "ping"})", -32600, 3},
        BadFrameCase{"ObjectId", R"({"jsonrpc": "2.0", "id": {"x": 1}, "method": "ping"})", -32600, nullptr},
        BadFrameCase{"UnknownMethod", R"({"jsonrpc": "2.0", "id": "m1", "method": "shutdown_everything"})",
                     -32601, "m1"},
        BadFrameCase{"ArrayParams", R"({"jsonrpc": "2.0", "id": "p1", "method": "ping", "params": [1]})",
                     -32602, "p1"},
        BadFrameCase{"LoginWithoutKey", R"({"jsonrpc": "2.0", "id": "l1", "method": "login", "params": {}})",
                     -32602, "l1"},
        BadFrameCase{"LoginNumericKey",
                     R"({"jsonrpc": "2.0", "id": "l2", "method": "login", "params": {"apiKey": 12345678}})",
                     -32602, "l2"}),
    [](const auto& info) { return info.param.name; });

// Frames without an id are notifications and get no answer, not even for an unknown method. The
// barrier's answer bounds the wait: anything sent for the two notifications would be read into
// `before` ahead of it.
TEST_F(AgentProtocolTest, NotificationsGetNoResponse) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    client.send(TestJson{{"jsonrpc", "2.0"}, {"method", "ping"}});
    client.send(TestJson{{"jsonrpc", "2.0"}, {"method", "no_such_method"}});
    std::vector<TestJson> before;
    client.call("ping", TestJson::object(), "barrier", &before);
    EXPECT_TRUE(before.empty()) << before.front().dump();
}

TEST_F(AgentProtocolTest, OversizedMessageClosesOnlyThatLink) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient bystander(agent.port());
    WsTestClient client(agent.port());
    // One byte over kMaxMessageBytes ends this link with WebSocket close code 1009 (message too
    // big), after which read_text yields nothing.
    client.send_text(std::string(kMaxMessageBytes + 1, 'x'));
    EXPECT_FALSE(client.read_text());
    EXPECT_EQ(client.close_code(), 1009);

    // A link opened before the failure and a link opened after it both still get "pong", so only
    // the offending connection was closed.
    EXPECT_EQ(bystander.call("ping")["result"]["message"], "pong");
    WsTestClient fresh(agent.port());
    EXPECT_EQ(fresh.call("ping")["result"]["message"], "pong");
}

TEST_F(AgentProtocolTest, MessageJustUnderTheLimitIsHandled) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    const std::string prefix = R"({"jsonrpc":"2.0","id":"big","method":"ping","params":{"pad":")";
    const std::string suffix = "\"}}";
    // The prefix is 61 bytes and the suffix 3, so the pad is kMaxMessageBytes - 64 and the frame
    // is exactly kMaxMessageBytes long. A frame at the limit is accepted; the test above shows one
    // byte more is not.
    client.send_text(prefix + std::string(kMaxMessageBytes - prefix.size() - suffix.size(), 'x') + suffix);
    EXPECT_EQ(client.read_json()["id"], "big");
}

TEST_F(AgentProtocolTest, PlainHttpRequestsAndSilentProbesAreAnswered) {
    RunningAgent agent(options_for(data_dir()));
    // connect_and_drop opens a connection and sends nothing. A plain HTTP GET must then get 200
    // with a body, and a WebSocket ping must still work after both.
    connect_and_drop(agent.port());
    const auto [status, body] = plain_http_get(agent.port());
    EXPECT_EQ(status, 200);
    EXPECT_FALSE(body.empty());
    WsTestClient client(agent.port());
    EXPECT_EQ(client.call("ping")["result"]["message"], "pong");
}

TEST_F(AgentProtocolTest, UpdatesReachEverySignedInClientAndSurviveARestart) {
    // "otherMember" checks that members beside mcpServers survive the trip to disk and back.
    const TestJson mcp_json = {
        {"mcpServers",
         {{"github", {{"command", "npx"}, {"args", {"-y", "server-github"}}, {"env", {{"T", "1"}}}}}}},
        {"otherMember", true}};
    // The interface's list carries servers in its own order and need not repeat the built-in one.
    const TestJson installed = {{"zeta", {{"serverId", "zeta"}, {"status", "INSTALLING"}}},
                                {"github", {{"serverId", "github"}, {"status", "INSTALLING"}}}};
    // Captured inside the block so the restarted agent's id can be compared with it.
    std::string edge_id;
    {
        // The block ends this agent and its clients before the file is read and before a second
        // agent opens the same data directory.
        RunningAgent agent(options_for(data_dir()));
        WsTestClient editor(agent.port());
        WsTestClient watcher(agent.port());
        edge_id = sign_in(editor, "editor-key-1")["id"];
        sign_in(watcher, "watcher-key-2");

        const auto renamed = editor.call("update_edge_config", {{"name", "Build box"}});
        EXPECT_EQ(renamed["result"]["status"], "success") << renamed.dump();
        // Other changes (the secret store opening, the built-in server starting) are pushed too;
        // each client must get the renamed record within the wait.
        const auto named = [](const TestJson& record) { return record["name"] == "Build box"; };
        EXPECT_NO_THROW(editor.wait_for_event("edge:config_update", named));
        EXPECT_NO_THROW(watcher.wait_for_event("edge:config_update", named));

        editor.call("update_edge_config", {{"mcp_json", mcp_json}, {"installedMCPs", installed}});
        const auto pushed = editor.wait_for_event(
            "edge:config_update", [&](const TestJson& record) { return record["mcp_json"] == mcp_json; });
        EXPECT_EQ(pushed["name"], "Build box");
        std::vector<std::string> order;
        for (const auto& [key, value] : pushed["installedMCPs"].items()) order.push_back(key);
        // items() follows insertion order here, so this checks that the agent keeps the client's
        // order and adds the built-in orbitdesk entry last.
        EXPECT_EQ(order, (std::vector<std::string>{"zeta", "github", "orbitdesk"}));
    }

    // The MCP document is written to mcp_config.json exactly as sent, otherMember included.
    const auto on_disk = TestJson::parse(std::ifstream(data_dir() / "mcp_config.json"));
    EXPECT_EQ(on_disk, mcp_json);

    RunningAgent restarted(options_for(data_dir()));
    WsTestClient client(restarted.port());
    const auto config = sign_in(client, "editor-key-1");
    // The id, name, MCP document and each server's saved status survive the restart, and the
    // record reports ONLINE again.
    EXPECT_EQ(config["id"], edge_id);
    EXPECT_EQ(config["name"], "Build box");
    EXPECT_EQ(config["mcp_json"], mcp_json);
    EXPECT_EQ(config["installedMCPs"]["github"]["status"], "INSTALLING");
    EXPECT_EQ(config["status"], "ONLINE");
}

TEST_F(AgentProtocolTest, InvalidUpdateChangesNothing) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    const auto before = sign_in(client, "key-1");
    // Each update is wrong in one field. The third pairs a valid name with a bad mcp_json, and the
    // name check at the end shows the whole update was refused, not just that field.
    for (const TestJson& params :
         {TestJson{{"name", 5}}, TestJson{{"name", ""}},
          TestJson{{"name", "ok"}, {"mcp_json", "not an object"}}, TestJson{{"installedMCPs", {{"x", 1}}}},
          TestJson{{"mcp_json", {{"mcpServers", {1, 2}}}}}, TestJson{{"workspacepaths", {"/a", 2}}}}) {
        const auto response = client.call("update_edge_config", params);
        EXPECT_EQ(response["error"]["code"], -32602) << params.dump();
    }
    // Fields the agent owns are not taken from an update.
    client.call("update_edge_config", {{"id", "forged"}, {"status", "OFFLINE"}, {"ownerId", "owner-1"}});
    // ownerId is taken from the update, while id and status keep the agent's values.
    const auto after = client.wait_for_event("edge:config_update");
    EXPECT_EQ(after["id"], before["id"]);
    EXPECT_EQ(after["status"], "ONLINE");
    EXPECT_EQ(after["ownerId"], "owner-1");
    EXPECT_EQ(after["name"], before["name"]);
}

TEST_F(AgentProtocolTest, RefreshRereadsTheMcpConfigurationFile) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    sign_in(client, "key-1");

    const TestJson edited = {{"mcpServers", {{"fs", {{"command", "npx"}, {"args", TestJson::array()}}}}}};
    // The file is changed behind the agent's back; refresh_mcp_config reads it again and pushes
    // what it found.
    std::ofstream(data_dir() / "mcp_config.json") << edited.dump();
    const auto refreshed = client.call("refresh_mcp_config");
    EXPECT_EQ(refreshed["result"]["status"], "success") << refreshed.dump();
    EXPECT_EQ(client.wait_for_event("edge:config_update")["mcp_json"], edited);

    const auto other_path = dir_.path() / "elsewhere.json";
    const TestJson other = {{"mcpServers", TestJson::object()}, {"note", "moved"}};
    std::ofstream(other_path) << other.dump();
    // Refreshing from an absolute path copies that document into the agent's own mcp_config.json.
    // Both the push and the file then show it.
    const auto imported = client.call("refresh_mcp_config", {{"configPath", other_path.string()}});
    EXPECT_EQ(imported["result"]["message"], "MCP configuration reloaded from " + other_path.string());
    // The imported document is kept in the agent's own file from now on.
    EXPECT_EQ(imported["result"]["mcp_config_path"], (data_dir() / "mcp_config.json").string());
    const auto moved = client.wait_for_event("edge:config_update");
    EXPECT_EQ(moved["mcp_json"], other);
    EXPECT_EQ(moved["mcp_config_path"], (data_dir() / "mcp_config.json").string());
    EXPECT_EQ(TestJson::parse(std::ifstream(data_dir() / "mcp_config.json")), other);

    // A relative configPath is refused as invalid params. A file that fails to parse gets -32000
    // and sends no push.
    EXPECT_EQ(client.call("refresh_mcp_config", {{"configPath", "relative.json"}})["error"]["code"], -32602);
    std::ofstream(other_path) << "{ broken";
    std::vector<TestJson> pushed;
    const auto broken =
        client.call("refresh_mcp_config", {{"configPath", other_path.string()}}, "r-broken", &pushed);
    EXPECT_EQ(broken["error"]["code"], -32000);
    EXPECT_TRUE(pushed.empty());
    // The broken file was not taken: a fresh sign-in still gets the last good document.
    WsTestClient second(agent.port());
    EXPECT_EQ(sign_in(second, "key-2")["mcp_json"], other);
}

TEST_F(AgentProtocolTest, CorruptConfigurationFileIsKeptAside) {
    std::filesystem::create_directories(data_dir());
    // A record cut off in the middle of a string is written before the agent starts.
    const std::string corrupt = "{\"id\": \"edge-1\", \"name\": \"Half-writ";
    std::ofstream(data_dir() / "edge_config.json") << corrupt;

    RunningAgent agent(options_for(data_dir()));
    // This is checked right after start, before any client connects. There must be exactly one
    // renamed copy, and its bytes must match the planted text.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
        if (entry.path().filename().string().starts_with("edge_config.json.corrupt-"))
            aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside.front());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), corrupt);

    WsTestClient client(agent.port());
    const auto config = sign_in(client, "key-1");
    // The agent starts a new record with a new id instead of keeping "edge-1", and writes that
    // record back to edge_config.json.
    EXPECT_NE(config["id"], "edge-1");
    EXPECT_EQ(TestJson::parse(std::ifstream(data_dir() / "edge_config.json"))["id"], config["id"]);

    agent.stop();
    EXPECT_NE(agent.log_text().find("corrupt"), std::string::npos);
}

}  // namespace
}  // namespace orbitdesk::agent
