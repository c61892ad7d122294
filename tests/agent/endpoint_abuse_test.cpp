#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "../support/temp_dir.hpp"
#include "agent_process.hpp"
#include "http_test_client.hpp"
#include "ws_test_client.hpp"

// Local programs that abuse the agent's port and its MCP endpoint, against the built agent: each
// test checks that the agent lives, that the app's link opens and answers a ping within 100 ms
// during and after the abuse, and that the agent's memory stays under a stated bound.
namespace orbitdesk::agent {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kKey = "abuse-test-key-0123456789";
// A second credential of the endpoint: a key of the keys file, accepted beside the access token.
constexpr const char* kListedKey = "another-key-0123456789";
constexpr std::size_t kMiB = 1024 * 1024;
const fs::path kFloodServer =
    fs::path(ORBITDESK_SOURCE_DIR) / "tests/agent/fixtures/progress_flood_server.py";

// A field of /proc/PID/status in bytes (VmRSS, VmHWM).
std::size_t memory_of(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    throw std::runtime_error("no " + field + " for the agent");
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

std::string post_head(std::size_t content_length, const std::vector<std::string>& headers) {
    std::string head =
        "POST /mcp HTTP/1.1\r\nContent-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\n";
    for (const auto& line : headers) head += line + "\r\n";
    return head + "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
}

class EndpointAbuseTest : public ::testing::Test {
protected:
    void start(ProcessSetup setup = {}) {
        const auto keys = dir_.path() / "keys.json";
        std::ofstream(keys) << TestJson{{kKey, "App"}, {kListedKey, "Other"}}.dump();
        agent_.emplace(std::vector<std::string>{"--port", "0", "--data-dir", (dir_.path() / "data").string(),
                                                "--keys-file", keys.string()},
                       setup);
        port_ = agent_->wait_for_port();
        app_.emplace(port_);
        ASSERT_EQ(app_->call("login", {{"apiKey", kKey}})["result"]["status"], "success");
        app_->wait_for_event("edge:config_update");
        token_ = app_->call("get_mcp_access")["result"]["token"].get<std::string>();
    }

    // The app's open link and a new one both answer a ping within 100 ms. The quickest of three
    // counts: a loop held up by the attack misses every one, a busy test machine only some.
    void expect_app_link_answers(const std::string& when) {
        ASSERT_TRUE(agent_->running()) << when;
        for (int link = 0; link < 2; ++link) {
            std::optional<WsTestClient> fresh;
            if (link == 1) {
                ASSERT_NO_THROW(fresh.emplace(port_)) << when << ": no new link";
            }
            WsTestClient& client = link == 0 ? *app_ : *fresh;
            auto quickest = std::chrono::steady_clock::duration::max();
            for (int i = 0; i < 3; ++i) {
                const auto started = std::chrono::steady_clock::now();
                EXPECT_EQ(client.call("ping")["result"]["message"], "pong") << when;
                quickest = std::min(quickest, std::chrono::steady_clock::now() - started);
            }
            EXPECT_LT(quickest, std::chrono::milliseconds(100))
                << when << (link == 0 ? ": open link" : ": new link");
        }
    }

    void configure(const TestJson& fields) {
        ASSERT_EQ(app_->call("update_edge_config", fields)["result"]["status"], "success");
    }

    std::vector<std::string> auth() const {
        return {"Host: 127.0.0.1:" + std::to_string(port_), "Authorization: Bearer " + token_};
    }

    // A session opened with `key`; its id.
    std::string open_session() { return open_session(token_); }
    std::string open_session(const std::string& key) {
        McpTestClient client(port_, key);
        client.initialize();
        return client.session();
    }

    std::vector<std::string> in_session(const std::string& session) const {
        auto headers = auth();
        headers.push_back("Mcp-Session-Id: " + session);
        return headers;
    }

    TempDir dir_;
    std::optional<AgentProcess> agent_;
    std::uint16_t port_ = 0;
    std::optional<WsTestClient> app_;
    std::string token_;  // the endpoint's access token, as the app reads it
};

TEST_F(EndpointAbuseTest, UnauthenticatedBodiesAreRefusedBeforeAnyOfThemIsRead) {
    start();
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        int status;
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_);
    const std::vector<Case> cases = {
        {"no key", {host}, 401},
        {"unknown key", {host, "Authorization: Bearer not-signed-in-123"}, 401},
        {"foreign host", {"Host: evil.example.com", "Authorization: Bearer " + token_}, 403},
        {"no host", {"Authorization: Bearer " + token_}, 403},
    };
    // Each announces the largest body allowed and sends a part of it, then waits.
    std::vector<std::unique_ptr<RawConnection>> attackers;
    const std::string part(256 * 1024, ' ');
    for (int i = 0; i < 100; ++i) {
        const auto& c = cases[static_cast<std::size_t>(i) % cases.size()];
        auto& attacker = attackers.emplace_back(std::make_unique<RawConnection>(port_));
        attacker->send(post_head(8 * kMiB, c.headers) + part);
    }
    expect_app_link_answers("during");
    for (std::size_t i = 0; i < attackers.size(); ++i) {
        const auto& c = cases[i % cases.size()];
        const auto reply = attackers[i]->read_reply(std::chrono::seconds(5));
        ASSERT_TRUE(reply) << c.what << ": no answer before the body was sent";
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_TRUE(reply->header("mcp-session-id").empty()) << c.what;
    }
    const std::size_t peak = memory_of(agent_->pid(), "VmHWM");
    EXPECT_LT(peak, 64 * kMiB) << "the agent held unauthenticated bodies";
    attackers.clear();
    expect_app_link_answers("after");
}

TEST_F(EndpointAbuseTest, IdleAndSlowConnectionsCannotTakeTheAppsDescriptors) {
    // 512 descriptors: the caps leave 128 for connections other than the app's link.
    start(ProcessSetup{.open_files_limit = 512});
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 700; ++i) {
        auto& connection = idle.emplace_back(std::make_unique<RawConnection>(port_));
        // Half send nothing, half a header that never ends (one field at a time, as slow as allowed).
        if (i % 2 == 1) connection->send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    expect_app_link_answers("with 700 idle connections");
    EXPECT_LT(open_descriptors(agent_->pid()), 400u);

    // The newest are kept; even those hold nothing once the time for a request is up.
    EXPECT_TRUE(idle.back()->closed_by_agent(std::chrono::seconds(20))) << "a slow header was kept";
    expect_app_link_answers("after");
    EXPECT_LT(memory_of(agent_->pid(), "VmHWM"), 64 * kMiB);
}

TEST_F(EndpointAbuseTest, AnyBodyUpToTheLimitWorksFirstOrLaterAndALargerOneGets413) {
    start();
    const std::string padding(200 * 1000, 'p');
    const std::string initialize = TestJson{{"jsonrpc", "2.0"},
                                            {"id", 1},
                                            {"method", "initialize"},
                                            {"params",
                                             {{"protocolVersion", "2025-11-25"},
                                              {"capabilities", TestJson::object()},
                                              {"clientInfo", {{"name", padding}, {"version", "1"}}}}}}
                                       .dump();
    // As the first request on a new connection.
    RawConnection first(port_);
    ASSERT_TRUE(first.send(post_head(initialize.size(), auth()) + initialize));
    const auto opened = first.read_reply();
    ASSERT_TRUE(opened) << "a 200 KB first request was not answered";
    ASSERT_EQ(opened->status, 200) << opened->body;
    const std::string session = opened->header("mcp-session-id");
    ASSERT_FALSE(session.empty());

    // Later on the same kept-alive connection, then on a new one after a pause.
    const std::string ping =
        TestJson{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}, {"params", {{"pad", padding}}}}.dump();
    ASSERT_TRUE(first.send(post_head(ping.size(), in_session(session)) + ping));
    const auto pong = first.read_reply();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    RawConnection later(port_);
    ASSERT_TRUE(later.send(post_head(ping.size(), in_session(session)) + ping));
    const auto later_pong = later.read_reply();
    ASSERT_TRUE(later_pong);
    EXPECT_EQ(later_pong->status, 200);

    // Over the limit, announced or chunked: 413 with a JSON-RPC error, read whole, not a reset.
    const std::string huge(8 * kMiB + 1, ' ');
    std::string chunked_head = post_head(0, in_session(session));
    chunked_head.replace(chunked_head.find("Content-Length: 0"), 17, "Transfer-Encoding: chunked");
    std::ostringstream chunk_size;
    chunk_size << std::hex << huge.size();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"announced", post_head(huge.size(), in_session(session)) + huge},
        {"chunked", chunked_head + chunk_size.str() + "\r\n" + huge + "\r\n0\r\n\r\n"},
    };
    for (const auto& [what, request] : cases) {
        RawConnection too_large(port_);
        too_large.send(request);
        const auto refused = too_large.read_reply();
        ASSERT_TRUE(refused) << what << ": no answer";
        EXPECT_EQ(refused->status, 413) << what;
        const auto body = TestJson::parse(refused->body);
        EXPECT_EQ(body["jsonrpc"], "2.0") << what;
        EXPECT_EQ(body["error"]["code"], -32600) << what;
    }
    expect_app_link_answers("after");
}

TEST_F(EndpointAbuseTest, CallsInFlightAndTheirBytesAreCappedPerKey) {
    start();
    fs::create_directories(dir_.path() / "workspace");
    configure({{"workspacepaths", {(dir_.path() / "workspace").string()}}, {"isShellEnabled", true}});
    const std::string session = open_session();

    // Calls that hold the largest bodies: those past the key's byte budget are refused on their
    // header, before their bodies are read. Each runs long enough that none has ended while the
    // rest are still being sent, even on a busy machine.
    const std::string pad(8 * 1000 * 1000, 'b');
    std::vector<std::unique_ptr<RawConnection>> large;
    for (int i = 0; i < 20; ++i) {
        const std::string call = TestJson{{"jsonrpc", "2.0"},
                                          {"id", i},
                                          {"method", "tools/call"},
                                          {"params",
                                           {{"name", "orbitdesk_execute_shell"},
                                            {"arguments", {{"command", "sleep 10"}, {"pad", pad}}}}}}
                                     .dump();
        auto& connection = large.emplace_back(std::make_unique<RawConnection>(port_));
        connection->send(post_head(call.size(), in_session(session)) + call);
    }
    expect_app_link_answers("with large calls in flight");
    int answered = 0;
    int busy = 0;
    for (auto& connection : large) {
        const auto reply = connection->read_reply(std::chrono::seconds(40));
        ASSERT_TRUE(reply);
        if (reply->status == 503) {
            ++busy;
            EXPECT_EQ(TestJson::parse(reply->body)["error"]["code"], -32000);
        } else {
            EXPECT_EQ(reply->status, 200);
            ++answered;
        }
    }
    EXPECT_GE(answered, 1);
    EXPECT_GE(busy, 10) << "every large call was taken";
    EXPECT_LT(memory_of(agent_->pid(), "VmHWM"), 256 * kMiB);

    // Small calls: those past the key's count of calls in flight are answered with an error at
    // once, and no shell runs for them.
    std::vector<std::unique_ptr<RawConnection>> small;
    for (int i = 0; i < 140; ++i) {
        const std::string call =
            TestJson{{"jsonrpc", "2.0"},
                     {"id", 100 + i},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "orbitdesk_execute_shell"},
                       {"arguments", {{"command", "sleep 4; echo ran-" + std::to_string(i)}}}}}}
                .dump();
        auto& connection = small.emplace_back(std::make_unique<RawConnection>(port_));
        connection->send(post_head(call.size(), in_session(session)) + call);
    }
    // Once every call is taken or refused (its answer has begun), with the calls in flight.
    for (auto& connection : small) ASSERT_TRUE(connection->received("\r\n\r\n", std::chrono::seconds(10)));
    expect_app_link_answers("with small calls in flight");
    int ran = 0;
    int refused = 0;
    for (auto& connection : small) {
        const auto reply = connection->read_reply(std::chrono::seconds(30));
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->status, 200);
        const auto response = reply->messages().back();
        if (response.contains("error")) {
            EXPECT_EQ(response["error"]["code"], -32000);
            EXPECT_NE(response["error"]["message"].get<std::string>().find("in flight"), std::string::npos);
            ++refused;
        } else {
            EXPECT_NE(response["result"]["content"][0]["text"].get<std::string>().find("ran-"),
                      std::string::npos);
            ++ran;
        }
    }
    EXPECT_EQ(ran, 128);
    EXPECT_EQ(refused, 12);
    expect_app_link_answers("after");
}

TEST_F(EndpointAbuseTest, ProgressForAClientThatDoesNotReadIsDroppedButTheAnswerIsNot) {
    start();
    // 800 notifications of 64 KB: some 50 MB for a client that reads nothing.
    configure(
        {{"installedMCPs", {{"flood", {{"serverId", "flood"}, {"status", "INSTALLING"}}}}},
         {"mcp_json",
          {{"mcpServers",
            {{"flood",
              {{"command", "/usr/bin/python3"}, {"args", {kFloodServer.string(), "800", "65536"}}}}}}}}});
    McpTestClient client(port_, token_);
    client.initialize();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool listed = false;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
        const auto tools = client.request("tools/list")["result"]["tools"];
        for (const auto& tool : tools) listed = listed || tool["name"] == "flood_flood";
        if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listed) << "the flood server did not start:\n" << agent_->all_output();

    const std::string call =
        TestJson{{"jsonrpc", "2.0"},
                 {"id", "flood"},
                 {"method", "tools/call"},
                 {"params", {{"name", "flood_flood"}, {"_meta", {{"progressToken", 7}}}}}}
            .dump();
    RawConnection reader(port_);
    ASSERT_TRUE(reader.send(post_head(call.size(), in_session(client.session())) + call));
    ASSERT_TRUE(agent_->wait_for_line(std::regex("not reading its stream"))) << "nothing was dropped";
    expect_app_link_answers("while the stream is not read");
    EXPECT_LT(memory_of(agent_->pid(), "VmHWM"), 96 * kMiB);

    const auto reply = reader.read_reply(std::chrono::seconds(30));
    ASSERT_TRUE(reply) << "the stream did not end:\n" << agent_->all_output();
    const auto messages = reply->messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_LT(messages.size(), 801u);
    EXPECT_EQ(messages.back()["id"], "flood");
    EXPECT_EQ(messages.back()["result"]["content"][0]["text"], "flooded");
    expect_app_link_answers("after");
}

TEST_F(EndpointAbuseTest, AFloodOfSessionsNeverEndsAnotherClientsCallOrItsBusySession) {
    start();
    fs::create_directories(dir_.path() / "workspace");
    configure({{"workspacepaths", {(dir_.path() / "workspace").string()}}, {"isShellEnabled", true}});
    McpTestClient victim(port_, token_);
    victim.initialize();
    const std::string call =
        TestJson{
            {"jsonrpc", "2.0"},
            {"id", "busy"},
            {"method", "tools/call"},
            {"params",
             {{"name", "orbitdesk_execute_shell"}, {"arguments", {{"command", "sleep 3; echo survived"}}}}}}
            .dump();
    RawConnection in_flight(port_);
    auto victim_headers = in_session(victim.session());
    ASSERT_TRUE(in_flight.send(post_head(call.size(), victim_headers) + call));

    // Another program with a key of its own opens sessions without end.
    const std::string other_key = kListedKey;
    std::vector<std::string> flood;
    for (int i = 0; i < 300; ++i) flood.push_back(open_session(other_key));
    expect_app_link_answers("after the flood");

    const auto reply = in_flight.read_reply(std::chrono::seconds(20));
    ASSERT_TRUE(reply);
    const auto response = reply->messages().back();
    ASSERT_TRUE(response.contains("result")) << response.dump();
    EXPECT_NE(response["result"]["content"][0]["text"].get<std::string>().find("survived"),
              std::string::npos);
    EXPECT_EQ(victim.request("ping")["result"], TestJson::object());
    // The flood ended its own oldest sessions only.
    McpTestClient flooder(port_, other_key);
    const auto status_of = [&](const std::string& session) {
        HttpHeaders headers = flooder.headers();
        headers.emplace_back("Mcp-Session-Id", session);
        return http_request(port_, "POST", "/mcp", headers, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")
            .status;
    };
    EXPECT_EQ(status_of(flood.front()), 404);
    EXPECT_EQ(status_of(flood.back()), 200);
    EXPECT_LT(memory_of(agent_->pid(), "VmHWM"), 64 * kMiB);
}

}  // namespace
}  // namespace orbitdesk::agent
