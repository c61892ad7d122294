// What real MCP clients trip over: the answers on paths beside the endpoint, the words of a 401,
// the id of a refused request and the start of an SSE answer.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "gateway_endpoint_fixture.hpp"

namespace orbitdesk::agent {
namespace {

// Paths beside /mcp, OAuth discovery and registration among them, answer 404 with no body even to
// a valid credential.
TEST_F(GatewayEndpointTest, OtherPathsAnswer404WithAnEmptyBodyAndTheProbeStill200) {
    app();
    McpTestClient client(agent_.port(), token());
    for (const std::string path :
         {"/.well-known/oauth-protected-resource/mcp", "/.well-known/oauth-protected-resource",
          "/.well-known/oauth-authorization-server", "/register", "/favicon.ico", "/mcpx", "/api/mcp"}) {
        const auto reply = http_request(agent_.port(), "GET", path, client.headers());
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_TRUE(reply.body.empty()) << path << ": " << reply.body;
    }
    // The readiness probe needs only a Host header, no credential.
    const auto probe = http_request(agent_.port(), "GET", "/", {{"Host", "127.0.0.1"}});
    EXPECT_EQ(probe.status, 200);
    EXPECT_FALSE(probe.body.empty());
}

TEST_F(GatewayEndpointTest, A401SaysWhyInItsChallenge) {
    app();
    McpTestClient client(agent_.port(), token());
    const HttpHeaders valid = client.headers();
    // Entry 0 is the Authorization header, the one wrong_key below rewrites, so this copy has no
    // credential.
    HttpHeaders no_key(valid.begin() + 1, valid.end());
    HttpHeaders wrong_key = valid;
    wrong_key[0].second = "Bearer not-the-access-token";
    // The challenge must start with Bearer, carry error="invalid_token" and end with a non-empty
    // quoted error_description.
    const std::regex challenge(R"(^Bearer .*error="invalid_token", error_description="[^"]+"$)");
    for (const auto& [what, headers] : {std::pair{"no key", no_key}, std::pair{"wrong key", wrong_key}}) {
        const auto reply = http_request(agent_.port(), "POST", "/mcp", headers,
                                        R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
        EXPECT_EQ(reply.status, 401) << what;
        EXPECT_TRUE(std::regex_match(reply.header("www-authenticate"), challenge))
            << what << ": " << reply.header("www-authenticate");
    }
}

TEST_F(GatewayEndpointTest, ARefusedRequestIsAnsweredUnderItsOwnId) {
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    const HttpHeaders with_session = client.headers();
    // The first three entries, credential, Accept and Content-Type, without the session id and
    // version header that follow them.
    HttpHeaders without_session(with_session.begin(), with_session.begin() + 3);
    HttpHeaders unknown_session = without_session;
    unknown_session.emplace_back("Mcp-Session-Id", "not-a-session");
    HttpHeaders bad_version = with_session;
    // The last entry is the protocol version header.
    bad_version.back().second = "1999-01-01";
    HttpHeaders json_only = with_session;
    json_only[1].second = "application/json";
    HttpHeaders text_body = with_session;
    text_body[2].second = "text/plain";

    struct Case {
        const char* what;
        HttpHeaders headers;
        std::string body;
        int status;
        // The id the error answer must carry; nullptr (JSON null) where no usable id can be read
        // from the body.
        TestJson id;
    };
    const std::vector<Case> cases = {
        {"no session", without_session, R"({"jsonrpc":"2.0","id":"req-7","method":"ping"})", 400, "req-7"},
        {"unknown session", unknown_session, R"({"jsonrpc":"2.0","id":71,"method":"ping"})", 404, 71},
        {"unknown version", bad_version, R"({"jsonrpc":"2.0","id":72,"method":"tools/list"})", 400, 72},
        {"JSON not accepted", json_only, R"({"jsonrpc":"2.0","id":"a","method":"ping"})", 406, "a"},
        {"not JSON", text_body, R"({"jsonrpc":"2.0","id":"b","method":"ping"})", 415, "b"},
        {"not JSON-RPC 2.0", with_session, R"({"jsonrpc":"1.0","id":73,"method":"ping"})", 400, 73},
        {"unreadable body", with_session, R"({"jsonrpc":"2.0","id":74,)", 400, nullptr},
        {"id of no JSON-RPC type", with_session, R"({"jsonrpc":"2.0","id":{"x":1},"method":"ping"})", 400,
         nullptr},
    };
    for (const auto& c : cases) {
        const auto reply = http_request(agent_.port(), "POST", "/mcp", c.headers, c.body);
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Parsed without throwing, so a body that is not JSON fails the ASSERT below with the body
        // shown.
        const auto answer = TestJson::parse(reply.body, nullptr, false);
        ASSERT_TRUE(answer.contains("error")) << c.what << ": " << reply.body;
        EXPECT_EQ(answer["id"], c.id) << c.what << ": " << reply.body;
    }
}

// The events of an SSE text, each as its field lines.
std::vector<std::string> sse_events(const std::string& text) {
    std::vector<std::string> events;
    std::size_t start = 0;
    // Splits on blank lines: "id: a\nretry: 9\ndata: \n\ndata: x\n\n" gives two events; text after
    // the last blank line, or a text with none, yields nothing.
    for (std::size_t end; (end = text.find("\n\n", start)) != std::string::npos; start = end + 2) {
        events.push_back(text.substr(start, end - start));
    }
    return events;
}

TEST_F(GatewayEndpointTest, SseAnswersStartWithAPrimingEvent) {
    app();
    McpTestClient client(agent_.port(), token());
    client.initialize();
    // The priming event is exactly an id line, a retry line and an empty data line.
    const std::regex priming(R"(^id: (\S+)\nretry: (\d+)\ndata: $)");
    const auto call = [&](int id) {
        return client.post({{"jsonrpc", "2.0"},
                            {"id", id},
                            {"method", "tools/call"},
                            {"params", {{"name", "orbitdesk_execute_shell"}}}});
    };

    // A tool call is answered as a stream: the priming event first, then the response. Event ids
    // differ between streams, so a client may resume by them.
    std::set<std::string> ids;
    for (const int id : {5, 6}) {
        const auto reply = call(id);
        ASSERT_TRUE(reply.header("content-type").starts_with("text/event-stream")) << reply.body;
        const auto events = sse_events(reply.body);
        // Exactly two events: the priming one and then the response.
        ASSERT_EQ(events.size(), 2u) << reply.body;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(events[0], match, priming)) << events[0];
        // The retry delay must be positive.
        EXPECT_GT(std::stoi(match[2]), 0);
        ids.insert(match[1]);
        EXPECT_EQ(reply.messages().back()["id"], id);
    }
    // Two calls yield two different event ids.
    EXPECT_EQ(ids.size(), 2u);

    // The session's GET stream starts the same way.
    RawConnection stream(agent_.port());
    // Accept here is only text/event-stream, so the client's own Accept and its Content-Type are
    // not copied.
    std::string request = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : client.headers()) {
        if (name != "Content-Type" && name != "Accept") request += name + ": " + value + "\r\n";
    }
    ASSERT_TRUE(stream.send(request + "\r\n"));
    // The first event follows a CRLF and starts with its id line.
    EXPECT_TRUE(stream.received("\r\nid: ", std::chrono::seconds(10)));
    // On this stream the priming event asks for a 1000 ms retry and ends with an empty data line.
    EXPECT_TRUE(stream.received("\nretry: 1000\ndata: \n\n", std::chrono::seconds(10)));
}

}  // namespace
}  // namespace orbitdesk::agent
