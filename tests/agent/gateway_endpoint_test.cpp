/*
 * Runs a real agent through the GatewayEndpointTest fixture and drives its /mcp endpoint over
 * HTTP, checking who gets in, how sessions behave, where the access token lives and what the
 * built-in and proxied tools do. Each test signs in a WebSocket link with app(), reads the
 * endpoint's token through token() (which signs in on its own if needed), and then talks to /mcp
 * with McpTestClient, http_request or a raw connection. The token is valid only while some link is
 * signed in, so many tests log out, reset app_ or close a second link to see the endpoint refuse
 * again. State spans the agent's data directory: the secrets file is read directly, and it
 * outlives a restart of the agent.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "../agent_servers/fixture_paths.hpp"
#include "agent/mcp_access_token.hpp"
#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The access token the agent keeps in its secrets file, once it has stored one (it does so on a
// thread of its own after start).
std::string stored_access_token(const fs::path& data_dir) {
    // Polls for up to 20 s, every 20 ms: the token is written by the agent in the background, so
    // the first lookups can find nothing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The store is opened once; only the lookup repeats on each pass.
    auto store = open_secrets_file(data_dir / kSecretsFileName);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found = store->lookup(agent_secret_attributes(kMcpAccessTokenKind));
        // Returns only when the lookup both succeeded and holds a value; either kind of miss just
        // waits and retries.
        if (found && found.value()) return *found.value();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // An empty string on timeout makes the callers' 64-hex-digit match or equality check fail.
    return "";
}

TEST_F(GatewayEndpointTest, RefusesCallersWithoutTheAccessTokenOrFromOutsideLoopback) {
    app();
    McpTestClient signed_in(agent_.port(), token());
    const auto valid = signed_in.headers();
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

    struct Case {
        const char* what;
        HttpHeaders headers;
        int status;
    };
    // Entry 0 is the Authorization header (the cases below replace it), so this copy carries no
    // credential at all.
    HttpHeaders no_key(valid.begin() + 1, valid.end());
    HttpHeaders wrong_key = valid;
    wrong_key[0].second = "Bearer not-the-access-token";
    HttpHeaders signed_in_key = valid;
    // The key the app signs in with is not an endpoint credential; only the access token is.
    signed_in_key[0].second = std::string("Bearer ") + kKey;
    HttpHeaders basic = valid;
    // The right token under the Basic scheme is still refused: the scheme must be Bearer.
    basic[0].second = "Basic " + token();
    HttpHeaders foreign_host = valid;
    foreign_host.emplace_back("Host", "evil.example.com");
    HttpHeaders rebound_host = valid;
    // A name that merely starts with localhost is not loopback and gets 403 like any foreign host.
    rebound_host.emplace_back("Host", "localhost.evil.example.com:9528");
    HttpHeaders foreign_origin = valid;
    foreign_origin.emplace_back("Origin", "https://evil.example.com");
    HttpHeaders null_origin = valid;
    // The literal Origin "null" counts as foreign, not as absent.
    null_origin.emplace_back("Origin", "null");
    const std::vector<Case> cases = {
        {"no key", no_key, 401},
        {"wrong key", wrong_key, 401},
        {"the app's sign-in key", signed_in_key, 401},
        {"basic scheme", basic, 401},
        {"foreign Host", foreign_host, 403},
        {"rebound Host", rebound_host, 403},
        {"foreign Origin", foreign_origin, 403},
        {"null Origin", null_origin, 403},
    };
    for (const auto& c : cases) {
        const auto reply = http_request(agent_.port(), "POST", "/mcp", c.headers, body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.status == 401) {
            EXPECT_TRUE(reply.header("www-authenticate").starts_with("Bearer")) << c.what;
        }
        // No refusal, 401 or 403, may hand out a session id.
        EXPECT_TRUE(reply.header("mcp-session-id").empty()) << c.what;
    }

    // Loopback names with or without a port, IPv6 in brackets included, pass, and so does an
    // Origin from a localhost page.
    for (const std::string host : {"localhost:9528", "127.0.0.1", "[::1]:1234"}) {
        HttpHeaders loopback = valid;
        loopback.emplace_back("Host", host);
        loopback.emplace_back("Origin", "http://localhost:5173");
        const auto reply = http_request(
            agent_.port(), "POST", "/mcp", loopback,
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
        EXPECT_EQ(reply.status, 200) << host;
    }
    // Read before stop(), since token() asks the running agent.
    const std::string access_token = token();
    agent_.stop();
    // After the agent stops, its whole log must hold neither the sign-in key nor the token.
    EXPECT_EQ(agent_.log_text().find(kKey), std::string::npos) << "a key reached the log";
    EXPECT_EQ(agent_.log_text().find(access_token), std::string::npos) << "the token reached the log";
}

TEST_F(GatewayEndpointTest, SessionsFollowTheStreamableHttpRules) {
    app();
    McpTestClient client(agent_.port(), token());
    // The version asked for is echoed in the result when the endpoint supports it.
    const auto initialized = client.initialize("2025-06-18");
    EXPECT_EQ(initialized["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(initialized["result"]["capabilities"]["tools"]["listChanged"], true);
    EXPECT_TRUE(initialized["result"]["capabilities"].contains("logging"));
    ASSERT_FALSE(client.session().empty());

    EXPECT_EQ(client.request("ping")["result"], TestJson::object());
    EXPECT_EQ(client.request("logging/setLevel", {{"level", "warning"}})["result"], TestJson::object());
    // An unknown level gives -32602 (invalid params), an unknown method -32601 (method not found),
    // the standard JSON-RPC codes.
    EXPECT_EQ(client.request("logging/setLevel", {{"level", "loud"}})["error"]["code"], -32602);
    EXPECT_EQ(client.request("no/such/method")["error"]["code"], -32601);

    // A message without an id is a notification: 202 and an empty body, no JSON-RPC answer.
    const auto notification = client.post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(notification.status, 202);
    EXPECT_TRUE(notification.body.empty());

    const HttpHeaders with_session = client.headers();
    // The first three entries are credential, Accept and Content-Type; session id and version
    // header come after them and are left out here.
    HttpHeaders without_session(with_session.begin(), with_session.begin() + 3);
    const std::string ping = R"({"jsonrpc":"2.0","id":9,"method":"ping"})";
    // A missing session id is a bad request (400), a well-formed but unknown one is not found
    // (404).
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp", without_session, ping).status, 400);
    HttpHeaders unknown_session = without_session;
    unknown_session.emplace_back("Mcp-Session-Id", "not-a-session");
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp", unknown_session, ping).status, 404);
    HttpHeaders bad_version = client.headers();
    // The last header entry is the protocol version one.
    bad_version.back().second = "1999-01-01";
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp", bad_version, ping).status, 400);
    // A version that is not UTF-8 is quoted in the answer all the same, not thrown over.
    bad_version.back().second = "2025-\xff\xfe";
    const auto not_utf8 = http_request(agent_.port(), "POST", "/mcp", bad_version, ping);
    EXPECT_EQ(not_utf8.status, 400);
    EXPECT_TRUE(TestJson::parse(not_utf8.body, nullptr, false).contains("error")) << not_utf8.body;
    HttpHeaders json_only = client.headers();
    json_only[1].second = "application/json";
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp", json_only, ping).status, 406);
    // A body that does not parse is 400, a method other than GET, POST or DELETE is 405.
    EXPECT_EQ(http_request(agent_.port(), "POST", "/mcp", client.headers(), "{not json").status, 400);
    EXPECT_EQ(http_request(agent_.port(), "PUT", "/mcp", client.headers(), ping).status, 405);

    // DELETE ends the session, so the client's next request under the same id gets 404.
    EXPECT_EQ(http_request(agent_.port(), "DELETE", "/mcp", client.headers()).status, 200);
    EXPECT_EQ(client.post({{"jsonrpc", "2.0"}, {"id", 10}, {"method", "ping"}}).status, 404);

    // The WebSocket side and the readiness probe are untouched by the endpoint.
    EXPECT_EQ(plain_http_get(agent_.port()).first, 200);
}

// The status the endpoint answers an initialize with this bearer credential: 200 when it lets the
// caller in, 401 when it refuses the credential.
int initialize_status(std::uint16_t port, const std::string& credential) {
    // Each call is a fresh initialize without session headers, so the status depends on the
    // credential alone.
    return http_request(
               port, "POST", "/mcp",
               {{"Authorization", "Bearer " + credential},
                {"Accept", "application/json, text/event-stream"},
                {"Content-Type", "application/json"}},
               R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})")
        .status;
}

// Polls until the endpoint answers this status for the credential (a closed link is noticed a
// moment after the client goes).
bool endpoint_answers_within(std::uint16_t port, const std::string& credential, int status,
                             std::chrono::seconds limit) {
    // Rechecks every 50 ms; false if the status never comes within the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (initialize_status(port, credential) == status) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(GatewayEndpointTest, TheAccessTokenOpensTheEndpointOnlyWhileALinkIsSignedIn) {
    const auto secrets_file = dir_.path() / "data" / kSecretsFileName;
    // The token is in the secrets file right after start, before any link signs in.
    const std::string stored = stored_access_token(dir_.path() / "data");
    EXPECT_THAT(stored, ::testing::MatchesRegex("[0-9a-f]{64}"));
    // symlink_status reads the file's own mode bits; they must be exactly owner read and write,
    // nothing for group or others.
    EXPECT_EQ(fs::symlink_status(secrets_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A stored token opens nothing while no link is signed in.
    EXPECT_EQ(initialize_status(agent_.port(), stored), 401) << "no link is signed in yet";

    const auto access = app().call("get_mcp_access");
    // get_mcp_access gives the loopback URL on the agent's own port and the very token from the
    // secrets file.
    EXPECT_EQ(access["result"],
              (TestJson{{"status", "success"},
                        {"url", "http://127.0.0.1:" + std::to_string(agent_.port()) + "/mcp"},
                        {"token", stored}}));
    EXPECT_EQ(initialize_status(agent_.port(), stored), 200);
    // Near misses are refused: the first 63 of the 64 digits, one extra digit, the sign-in key and
    // plain words.
    for (const std::string& word : std::vector<std::string>{kKey, "local", "Local user", "orbitdesk",
                                                            stored.substr(0, 63), stored + "0"}) {
        EXPECT_EQ(initialize_status(agent_.port(), word), 401) << word;
    }

    EXPECT_EQ(app().call("logout")["result"], (TestJson{{"status", "success"}, {"message", "Signed out"}}));
    EXPECT_EQ(initialize_status(agent_.port(), stored), 401) << "signed out";
    for (const char* method : {"logout", "get_mcp_access", "regenerate_mcp_access", "update_edge_config"}) {
        // A signed-out link gets -32001 for these calls, logout included.
        EXPECT_EQ(app().call(method)["error"]["code"], -32001) << method;
    }
    // A signed-out link gets no more pushes meant for signed-in links.
    WsTestClient other(agent_.port());
    // A second link signs in and changes the config; the signed-out first link must get no frame
    // within 500 ms.
    EXPECT_EQ(other.call("login", {{"apiKey", kKey}})["result"]["status"], "success");
    EXPECT_EQ(other.call("update_edge_config", {{"name", "renamed"}})["result"]["status"], "success");
    EXPECT_FALSE(app().read_text(std::chrono::milliseconds(500)).has_value());
    EXPECT_EQ(other.call("logout")["result"]["status"], "success");
    // With the second link also signed out, no link is signed in and the token is refused again.
    EXPECT_EQ(initialize_status(agent_.port(), stored), 401);

    app_.reset();  // a link that stopped waiting for a frame is not used again
    app();         // signs in anew
    EXPECT_EQ(initialize_status(agent_.port(), stored), 200);
    app_.reset();  // the last signed-in link closes
    // Closing the link is noticed a moment later, so this polls for up to 10 s instead of checking
    // once.
    EXPECT_TRUE(endpoint_answers_within(agent_.port(), stored, 401, std::chrono::seconds(10)));

    agent_.stop();
    EXPECT_EQ(agent_.log_text().find(stored), std::string::npos) << "the token reached the log";
}

TEST_F(GatewayEndpointTest, ANewTokenRefusesTheOldOneAtOnceAndIsKept) {
    // token() signs the app in first, so the old token is valid here.
    const std::string old_token = token();
    McpTestClient old_client(agent_.port(), old_token);
    old_client.initialize();

    const auto renewed = app().call("regenerate_mcp_access")["result"];
    EXPECT_EQ(renewed["status"], "success");
    EXPECT_EQ(renewed["url"], "http://127.0.0.1:" + std::to_string(agent_.port()) + "/mcp");
    const std::string new_token = renewed["token"];
    EXPECT_THAT(new_token, ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_NE(new_token, old_token);
    // Both get_mcp_access and the secrets file now give the new token.
    EXPECT_EQ(token(), new_token);
    EXPECT_EQ(stored_access_token(dir_.path() / "data"), new_token);

    EXPECT_EQ(initialize_status(agent_.port(), old_token), 401);
    // A session opened under the old token is refused at its next request, so the credential is
    // checked on every request, not only at initialize.
    EXPECT_EQ(old_client.post({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}}).status, 401)
        << "a session opened with the old token";
    EXPECT_EQ(initialize_status(agent_.port(), new_token), 200);

    // The next start takes the saved token over.
    app_.reset();
    agent_.stop();
    EXPECT_EQ(agent_.log_text().find(new_token), std::string::npos) << "the token reached the log";
    // make_options() points at the same data directory, so the restarted agent reads the saved
    // token.
    RunningAgent restarted(make_options());
    WsTestClient link(restarted.port());
    // The token opens the endpoint only once a link is signed in, so the new agent needs a sign-in
    // first.
    EXPECT_EQ(link.call("login", {{"apiKey", kKey}})["result"]["status"], "success");
    EXPECT_EQ(link.call("get_mcp_access")["result"]["token"], new_token);
    EXPECT_EQ(initialize_status(restarted.port(), new_token), 200);
}

// A client's open stream ends with the credential it was opened with, not at its next request.
TEST_F(GatewayEndpointTest, WithdrawingTheCredentialEndsTheOpenStreamsAtOnce) {
    // Each round withdraws the credential one way: a new token, or signing out.
    for (const char* withdrawal : {"regenerate_mcp_access", "logout"}) {
        SCOPED_TRACE(withdrawal);
        // token() signs in anew each round, since app_ was reset at the end of the previous one.
        const std::string credential = token();
        McpTestClient client(agent_.port(), credential);
        client.initialize();
        RawConnection stream(agent_.port());
        std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
        for (const auto& [name, value] : client.headers()) {
            // The GET has no body, so Content-Type is dropped; everything else, session id
            // included, is sent.
            if (name != "Content-Type") get += name + ": " + value + "\r\n";
        }
        ASSERT_TRUE(stream.send(get + "\r\n"));
        // Waiting for "200" in the reply's first bytes shows the stream opened.
        ASSERT_TRUE(stream.received("200", std::chrono::seconds(5))) << "the stream did not open";
        // The stream must stay open for 300 ms, so a later close is down to the withdrawal alone.
        EXPECT_FALSE(stream.closed_by_agent(std::chrono::milliseconds(300)));

        EXPECT_EQ(app().call(withdrawal)["result"]["status"], "success");
        EXPECT_TRUE(stream.closed_by_agent(std::chrono::seconds(5))) << "the stream outlived its credential";
        app_.reset();  // the next round signs in anew
    }
}

TEST_F(GatewayEndpointTest, AListedKeyIsAcceptedBesideTheTokenWhileALinkIsSignedIn) {
    const auto keys = dir_.path() / "keys.json";
    // The keys file maps each accepted key to a label; both keys are listed.
    std::ofstream(keys) << TestJson{{"listed-key-123456789", "Listed"}, {"app-key-987654321", "App"}}.dump();
    // A second agent with its own data directory and the keys file, beside the fixture's agent.
    RunningAgent listed_agent(options_for(dir_.path() / "data2", keys));
    // Even a listed key opens nothing until some link is signed in.
    EXPECT_EQ(initialize_status(listed_agent.port(), "listed-key-123456789"), 401) << "no link signed in";

    WsTestClient link(listed_agent.port());
    // Signing in with the other listed key is what opens the endpoint.
    EXPECT_EQ(link.call("login", {{"apiKey", "app-key-987654321"}})["result"]["status"], "success");
    const std::string generated = link.call("get_mcp_access")["result"]["token"];
    EXPECT_EQ(generated, stored_access_token(dir_.path() / "data2"));
    McpTestClient listed(listed_agent.port(), "listed-key-123456789");
    // The listed key works as a bearer credential next to the generated token; the result reports
    // version 2025-11-25.
    EXPECT_EQ(listed.initialize()["result"]["protocolVersion"], "2025-11-25");
    EXPECT_EQ(initialize_status(listed_agent.port(), generated), 200);
    EXPECT_EQ(initialize_status(listed_agent.port(), "some-other-key-1234"), 401);

    EXPECT_EQ(link.call("logout")["result"]["status"], "success");
    // After the only link signs out, the listed key is refused too.
    EXPECT_EQ(initialize_status(listed_agent.port(), "listed-key-123456789"), 401);
}

// The agent runs as this test's user; another local user (a throw-away uid, plain curl) must not
// get in with anything that signs in to the app, nor read the token.
TEST_F(GatewayEndpointTest, AnotherUserCannotDriveTheEndpoint) {
    WsTestClient local_link(agent_.port());
    // A link of its own signs in with "local"; token() below signs in the fixture's link as well,
    // so two links are signed in.
    EXPECT_EQ(local_link.call("login", {{"apiKey", "local"}})["result"]["status"], "success");
    const std::string stored = token();
    const auto token_file = dir_.path() / "data" / kSecretsFileName;
    // setpriv runs the following command as uid and gid 65534 with no extra groups, a user other
    // than the one running the agent.
    const std::string as_other_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

    // Returns the HTTP status that curl prints with -w; "popen failed" if the process could not
    // start, which fails every comparison.
    const auto curl_status = [&](const std::string& credential) {
        const std::string command =
            as_other_user + "curl -s -o /dev/null -w '%{http_code}' -X POST http://127.0.0.1:" +
            std::to_string(agent_.port()) + "/mcp -H 'Authorization: Bearer " + credential +
            "' -H 'Accept: application/json, text/event-stream' -H 'Content-Type: application/json' "
            "--data '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":"
            "{\"protocolVersion\":\"2025-11-25\"}}'";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return std::string("popen failed");
        std::string output;
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
        return output;
    };
    for (const std::string word : {"local", kKey, "Local user", "x"}) {
        // None of the words a user might sign in with opens the endpoint for the other user.
        EXPECT_EQ(curl_status(word), "401") << word;
    }
    // The cat must fail as the other user, since the secrets file's mode bits leave nothing for
    // other users.
    EXPECT_NE(std::system((as_other_user + "cat " + token_file.string() + " >/dev/null 2>&1").c_str()), 0)
        << "another user read the token file";
    // The token is what counts, not who presents it: with it (were it ever leaked) the call goes
    // through while the app is signed in, and not once it has signed out.
    EXPECT_EQ(curl_status(stored), "200");
    // Both signed-in links must sign out before the token is refused.
    EXPECT_EQ(local_link.call("logout")["result"]["status"], "success");
    EXPECT_EQ(app().call("logout")["result"]["status"], "success");
    EXPECT_EQ(curl_status(stored), "401");
}

TEST_F(GatewayEndpointTest, BuiltinToolsAreListedAndOffUntilTheirFlagIsSet) {
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const auto tools = client.request("tools/list")["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    // Three built-in tools, in this order, before any server is added.
    EXPECT_EQ(names, (std::vector<std::string>{"orbitdesk_create_file", "orbitdesk_modify_file",
                                               "orbitdesk_execute_shell"}));
    // The shell tool's input schema requires only command.
    EXPECT_EQ(tools[2]["inputSchema"]["required"], TestJson::array({"command"}));

    const auto file = workspace() / "note.txt";
    const auto existing = workspace() / "existing.txt";
    std::ofstream(existing) << "as it was";
    // A workspace is set, but neither isFileSystemEnabled nor isShellEnabled, so every built-in
    // tool is refused.
    configure({{"workspacepaths", {workspace().string()}}});
    for (const auto& [tool, path] : std::vector<std::pair<std::string, fs::path>>{
             {"orbitdesk_create_file", file}, {"orbitdesk_modify_file", existing}}) {
        const auto refused = client.call_tool(tool, {{"path", path.string()}, {"content", "hi"}});
        EXPECT_EQ(refused["result"]["isError"], true) << tool;
        // The refusal names the flag that is off.
        EXPECT_NE(text_of(refused).find("isFileSystemEnabled"), std::string::npos) << text_of(refused);
    }
    // Refused calls leave the file system as it was.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(file_text(existing), "as it was");
    const auto shell_refused = client.call_tool("orbitdesk_execute_shell", {{"command", "echo no"}});
    EXPECT_NE(text_of(shell_refused).find("isShellEnabled"), std::string::npos) << text_of(shell_refused);

    // Every call, refused or not, shows in the activity of the signed-in app.
    const auto event = app().wait_for_event("mcp_tool_call");
    EXPECT_EQ(event["server_id"], "orbitdesk");
    EXPECT_EQ(event["call_tool"], "create_file");
    EXPECT_EQ(event["arguments"]["content"], "hi");
    EXPECT_EQ(event["success"], false);
    EXPECT_EQ(event["result"]["isError"], true);
}

TEST_F(GatewayEndpointTest, FileToolsWriteOnlyInsideTheWorkspace) {
    app();
    const auto outside = dir_.path() / "outside";
    fs::create_directories(outside);
    // A directory link out of the workspace and, below, a file link out of it.
    fs::create_symlink(outside, workspace() / "link-out");
    std::ofstream(outside / "secret.txt") << "keep";
    fs::create_symlink(outside / "secret.txt", workspace() / "secret-link.txt");
    configure({{"workspacepaths", {workspace().string()}}, {"isFileSystemEnabled", true}});
    McpTestClient client(agent_.port(), token());
    client.initialize();

    const auto created =
        client.call_tool("orbitdesk_create_file", {{"path", "sub/dir/a.txt"}, {"content", "one"}});
    EXPECT_EQ(created["result"]["isError"], false) << created.dump();
    std::string content;
    std::getline(std::ifstream(workspace() / "sub/dir/a.txt"), content);
    EXPECT_EQ(content, "one");
    // create_file refuses a path that already exists.
    EXPECT_EQ(client.call_tool("orbitdesk_create_file",
                               {{"path", "sub/dir/a.txt"}, {"content", "x"}})["result"]["isError"],
              true);
    const auto modified = client.call_tool(
        "orbitdesk_modify_file", {{"path", (workspace() / "sub/dir/a.txt").string()}, {"content", "two"}});
    EXPECT_EQ(modified["result"]["isError"], false) << modified.dump();
    std::getline(std::ifstream(workspace() / "sub/dir/a.txt"), content);
    EXPECT_EQ(content, "two");

    // Refused paths: an absolute one outside, a .. escape, a path through the directory link, the
    // file link and a modify of a missing file.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"orbitdesk_create_file", (outside / "new.txt").string()},
        {"orbitdesk_create_file", "../outside/new.txt"},
        {"orbitdesk_create_file", "link-out/new.txt"},
        {"orbitdesk_modify_file", "link-out/secret.txt"},
        {"orbitdesk_modify_file", "secret-link.txt"},
        {"orbitdesk_modify_file", "missing.txt"},
    };
    for (const auto& [tool, path] : refused) {
        const auto answer = client.call_tool(tool, {{"path", path}, {"content", "pwned"}});
        EXPECT_EQ(answer["result"]["isError"], true) << tool << " " << path << ": " << answer.dump();
    }
    // Nothing outside the workspace is created or changed.
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    std::getline(std::ifstream(outside / "secret.txt"), content);
    EXPECT_EQ(content, "keep");
}

TEST_F(GatewayEndpointTest, ShellRunsInTheFirstWorkspaceWithLimits) {
    app();
    configure({{"workspacepaths", {workspace().string()}}, {"isShellEnabled", true}});
    McpTestClient client(agent_.port(), token());
    client.initialize();

    // The fixture limits each command to 1500 ms and 4096 bytes of output; a nonzero exit (3 here)
    // makes the result an error.
    const auto ran = client.call_tool("orbitdesk_execute_shell", {{"command", "pwd; echo oops >&2; exit 3"}});
    EXPECT_EQ(ran["result"]["isError"], true);
    const std::string text = text_of(ran);
    EXPECT_NE(text.find("Exit code: 3"), std::string::npos) << text;
    // pwd prints the resolved path, so the workspace is compared in canonical form.
    EXPECT_NE(text.find(fs::canonical(workspace()).string()), std::string::npos) << text;
    // Standard error is in the text along with standard output.
    EXPECT_NE(text.find("oops"), std::string::npos) << text;

    const auto flood = text_of(
        client.call_tool("orbitdesk_execute_shell", {{"command", "head -c 100000 /dev/zero | tr '\\0' x"}}));
    EXPECT_NE(flood.find("[output cut at 4096 bytes]"), std::string::npos);
    EXPECT_LT(flood.size(), 4096u + 200u);

    const auto started = std::chrono::steady_clock::now();
    // The 1500 ms limit ends sleep 30 long before it would finish; 10 s is a loose upper bound.
    const auto slow = text_of(client.call_tool("orbitdesk_execute_shell", {{"command", "sleep 30"}}));
    EXPECT_NE(slow.find("Timed out"), std::string::npos) << slow;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    const auto ok = client.call_tool("orbitdesk_execute_shell", {{"command", "echo hi"}});
    EXPECT_EQ(ok["result"]["isError"], false);
    // A clean run reads exactly "Exit code: 0", a newline and the output.
    EXPECT_EQ(text_of(ok), "Exit code: 0\nhi\n");
}

TEST_F(GatewayEndpointTest, ClientsReachTheReferenceServerThroughTheEndpoint) {
    // The reference server has to be installed beforehand.
    ASSERT_TRUE(fs::exists(servers::test::kEverythingServer)) << "run script/bootstrap first";
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    // The session's stream opens before the server is added, so it can hear the list change.
    SseTestStream stream(agent_.port(), client.headers());
    ASSERT_EQ(stream.status(), 200);

    // Adds a server with id "everything", run with node, and marks it INSTALLING.
    configure({{"installedMCPs", {{"everything", {{"serverId", "everything"}, {"status", "INSTALLING"}}}}},
               {"mcp_json",
                {{"mcpServers",
                  {{"everything",
                    {{"command", "node"}, {"args", {servers::test::kEverythingServer.string()}}}}}}}}});
    wait_running("everything");

    // The open stream hears that the list changed.
    const auto changed = stream.next(std::chrono::seconds(10));
    ASSERT_TRUE(changed.has_value()) << "no message on the session's stream";
    EXPECT_EQ((*changed)["method"], "notifications/tools/list_changed");

    const auto tools = client.request("tools/list")["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    // Proxied tools carry their server id and an underscore as prefix, and the built-ins stay
    // listed.
    for (const char* name : {"everything_echo", "everything_get-sum", "orbitdesk_create_file"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }

    const auto echoed = client.call_tool("everything_echo", {{"message", "hi"}});
    EXPECT_EQ(text_of(echoed), "Echo: hi");
    // The activity event gives the server id, the tool name without prefix, the arguments and the
    // whole result.
    const auto event = app().wait_for_event("mcp_tool_call");
    EXPECT_EQ(event, (TestJson{{"server_id", "everything"},
                               {"call_tool", "echo"},
                               {"arguments", {{"message", "hi"}}},
                               {"result", echoed["result"]},
                               {"success", true}}));

    // Progress travels in the call's own SSE answer, ahead of the result, under the client's token.
    const auto reply = client.post({{"jsonrpc", "2.0"},
                                    {"id", "with-progress"},
                                    {"method", "tools/call"},
                                    {"params",
                                     {{"name", "everything_trigger-long-running-operation"},
                                      {"arguments", {{"duration", 0.3}, {"steps", 3}}},
                                      {"_meta", {{"progressToken", 42}}}}}});
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.header("content-type").starts_with("text/event-stream"));
    const auto messages = reply.messages();
    // With 3 steps and progress token 42, the SSE answer carries three progress notifications with
    // progress 1, 2 and 3, then the result, four messages in all.
    ASSERT_EQ(messages.size(), 4u) << reply.body;
    for (int step = 0; step < 3; ++step) {
        const auto& progress = messages[static_cast<std::size_t>(step)];
        EXPECT_EQ(progress["method"], "notifications/progress");
        EXPECT_EQ(progress["params"]["progressToken"], 42);
        EXPECT_EQ(progress["params"]["progress"], step + 1);
    }
    EXPECT_EQ(messages[3]["id"], "with-progress");
    EXPECT_NE(text_of(messages[3]).find("Long running operation completed"), std::string::npos)
        << messages[3].dump();
}

}  // namespace
}  // namespace orbitdesk::agent
