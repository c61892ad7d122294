/*
 * Runs a real McpHttpEndpoint on a loopback port, with a background thread driving the io_context,
 * so McpTestClient and RawConnection talk to it over HTTP. Each accepted socket has its first
 * request header read here and is then passed to serve_mcp_connection. The fixture sets a total
 * limit of six sessions and three per key, checks keys against accepted_, and uses a backend with
 * no servers. That leaves the built-in shell tool as the slow work that keeps a call in flight.
 * Tests check which sessions the limits end and what withdrawing a key does.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <set>
#include <thread>

#include "../support/temp_dir.hpp"
#include "agent/gateway/mcp_http_connection.hpp"
#include "http_test_client.hpp"

// The MCP endpoint alone, with small limits and a key check the test controls, served on a port of
// its own: sessions beyond the limits and sessions whose key is withdrawn.
namespace orbitdesk::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using agent::HttpHeaders;
using agent::McpTestClient;
using agent::RawConnection;
using agent::TestJson;
using tcp = asio::ip::tcp;

// Every tool call and forward fails at once, and no server, tools or facts exist, so only the
// built-in tools can do real work.
class NoServers : public ToolBackend {
public:
    [[nodiscard]] std::vector<ServerTools> running_tools() const override { return {}; }
    CancelCall call_tool(ToolCall, ProgressHandler, DoneHandler done) override {
        done(ToolOutcome::failure(-32000, "no servers"));
        return {};
    }
    void on_tools_changed(std::function<void()>) override {}
    void on_features_changed(std::function<void()>) override {}
    [[nodiscard]] std::optional<ServerFacts> server_facts(const std::string&) const override { return {}; }
    CancelCall forward(ServerRequest, ProgressHandler, DoneHandler done) override {
        done(ToolOutcome::failure(-32000, "no servers"));
        return {};
    }
    void on_server_notification(std::function<void(const std::string&, const Json&)>) override {}
    void on_client_request(std::function<void(ClientRequest, DoneHandler)>) override {}
};

// Reads a connection's first request header as the agent's listener does, then hands it over.
void hand_over(McpHttpEndpoint& endpoint, tcp::socket socket) {
    struct Reading {
        explicit Reading(tcp::socket socket) : stream(std::move(socket)) {}
        beast::tcp_stream stream;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
    };
    // Shared so the reading state lives until the header read completes; the handler's captured
    // copy keeps it alive.
    auto reading = std::make_shared<Reading>(std::move(socket));
    // Removes beast's default body size limit on the parser before it is handed on with the
    // connection.
    reading->parser.body_limit(boost::none);
    http::async_read_header(reading->stream, reading->buffer, reading->parser,
                            [&endpoint, reading](beast::error_code error, std::size_t) {
                                // On a failed read the socket is dropped together with the Reading
                                // state.
                                if (error) return;
                                serve_mcp_connection(endpoint, std::move(reading->stream),
                                                     std::move(reading->buffer), std::move(reading->parser));
                            });
}

class GatewaySessionsTest : public ::testing::Test {
protected:
    GatewaySessionsTest() {
        EndpointOptions options;
        // Small limits let a handful of sessions reach both bounds: three per key, six in all.
        options.max_sessions = 6;
        options.max_sessions_per_key = 3;
        endpoint_.emplace(
            server_, [this](std::string_view key) { return accepted_.contains(std::string(key)); },
            std::make_shared<spdlog::logger>("sessions-test",
                                             std::make_shared<spdlog::sinks::null_sink_mt>()),
            options);
        acceptor_.open(tcp::v4());
        // Port 0 lets the system pick a free port, read back later by port().
        acceptor_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
        acceptor_.listen();
        accept_next();
        // From here on the io_context runs on thread_, and the test body touches endpoint state
        // only through on_io.
        thread_ = std::thread([this] { io_.run(); });
    }

    ~GatewaySessionsTest() override {
        // Closing the acceptor and stopping the endpoint on the io thread ends pending accepts and
        // sessions before io_ is stopped and the thread joined.
        on_io([this] {
            acceptor_.close();
            endpoint_->stop();
        });
        io_.stop();
        thread_.join();
    }

    void accept_next() {
        // Re-armed after each accept so every connection is handed over; an error such as the
        // acceptor closing ends the chain.
        acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) return;
            hand_over(*endpoint_, std::move(socket));
            accept_next();
        });
    }

    // Runs `work` on the endpoint's thread and waits for it.
    void on_io(std::function<void()> work) {
        // The promise is set on the io thread after work returns. Waiting on it means the captured
        // references stay valid and work has finished when on_io returns.
        std::promise<void> done;
        asio::post(io_, [&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // A session opened with `key`, as its client.
    McpTestClient session(const std::string& key) {
        McpTestClient client(port(), key);
        client.initialize();
        return client;
    }

    // The status a ping in this client's session gets.
    int ping_status(const McpTestClient& client) {
        // 200 means the session is still live; 404 means it has ended.
        return client.post({{"jsonrpc", "2.0"}, {"id", 99}, {"method", "ping"}}).status;
    }

    // Sends a shell call that sleeps on a connection of its own; the connection is the call's.
    std::unique_ptr<RawConnection> start_slow_call(const McpTestClient& client) {
        // The two-second sleep keeps the call in flight while the test tries to open a session
        // beyond the limit.
        const std::string call =
            TestJson{
                {"jsonrpc", "2.0"},
                {"id", "slow"},
                {"method", "tools/call"},
                {"params",
                 {{"name", "orbitdesk_execute_shell"}, {"arguments", {{"command", "sleep 2; echo done"}}}}}}
                .dump();
        std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        // The client's own headers carry the raw request into that client's session.
        for (const auto& [name, value] : client.headers()) request += name + ": " + value + "\r\n";
        request += "Content-Length: " + std::to_string(call.size()) + "\r\n\r\n" + call;
        auto connection = std::make_unique<RawConnection>(port());
        connection->send(request);
        return connection;
    }

    test::TempDir workspace_;
    asio::io_context io_;
    NoServers backend_;
    BuiltinTools builtin_{io_, [this] { return BuiltinSettings{false, true, {workspace_.path()}}; }};
    McpServer server_{io_, backend_, builtin_, [](const Json&) {}};
    // The key check reads this set on the io thread, so tests change it only through on_io.
    std::set<std::string> accepted_ = {"key-a-0123456789", "key-b-0123456789"};
    std::optional<McpHttpEndpoint> endpoint_;
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
};

TEST_F(GatewaySessionsTest, PastTheLimitTheLeastRecentlyUsedSessionEnds) {
    // Every ping that is answered uses its session; a 404 uses none.
    std::vector<McpTestClient> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(session("key-a-0123456789"));
    // Three key-a sessions fill the per-key limit. Pinging clients[0] leaves clients[1] least
    // recently used, so opening a fourth session ends it.
    EXPECT_EQ(ping_status(clients[0]), 200);  // the first opened is now the most recently used
    clients.push_back(session("key-a-0123456789"));
    EXPECT_EQ(ping_status(clients[1]), 404);
    for (const std::size_t kept : {2u, 3u, 0u}) EXPECT_EQ(ping_status(clients[kept]), 200) << kept;

    clients.push_back(session("key-a-0123456789"));
    // After pings to 2, 3 and 0, session 2 is the least recently used and gives way to the fifth.
    EXPECT_EQ(ping_status(clients[2]), 404);
    for (const std::size_t kept : {0u, 3u, 4u}) EXPECT_EQ(ping_status(clients[kept]), 200) << kept;

    // Another key's sessions count towards the total only: up to it, they end none of key a's.
    for (int i = 0; i < 3; ++i) clients.push_back(session("key-b-0123456789"));
    // Key a holds three sessions and key b three more, exactly six, so no session is ended.
    for (const std::size_t kept : {0u, 3u, 4u, 5u, 6u, 7u})
        EXPECT_EQ(ping_status(clients[kept]), 200) << kept;
}

TEST_F(GatewaySessionsTest, ASessionWithACallInFlightNeverGivesWay) {
    std::vector<McpTestClient> clients;
    std::vector<std::unique_ptr<RawConnection>> calls;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(session("key-a-0123456789"));
        calls.push_back(start_slow_call(clients.back()));
    }
    // A call is in flight once its stream has begun.
    for (auto& call : calls) ASSERT_TRUE(call->received("text/event-stream", std::chrono::seconds(10)));
    McpTestClient refused(port(), "key-a-0123456789");
    const auto reply = refused.post({{"jsonrpc", "2.0"},
                                     {"id", 1},
                                     {"method", "initialize"},
                                     {"params", {{"protocolVersion", "2025-11-25"}}}});
    // With every key-a session busy, the new initialize is refused with 503 and a JSON-RPC error
    // carrying the request's id.
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.messages().back()["error"]["code"], -32000);
    EXPECT_EQ(reply.messages().back()["id"], 1);
    for (auto& call : calls) {
        const auto answer = call->read_reply(std::chrono::seconds(20));
        ASSERT_TRUE(answer);
        // The held calls are not disturbed by the refusal and each finishes with the command's
        // output.
        EXPECT_EQ(answer->messages().back()["result"]["content"][0]["text"], "Exit code: 0\ndone\n");
    }
    // Idle again: a new session may end the least recently used.
    EXPECT_NO_THROW(session("key-a-0123456789"));
}

TEST_F(GatewaySessionsTest, SessionsOfAWithdrawnKeyEndWithTheirStreams) {
    auto withdrawn = session("key-a-0123456789");
    auto kept = session("key-b-0123456789");
    RawConnection stream(port());
    std::string get = "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    for (const auto& [name, value] : withdrawn.headers()) {
        // Content-Type is left out because this GET, which opens the session's event stream, has
        // no body.
        if (name != "Content-Type") get += name + ": " + value + "\r\n";
    }
    ASSERT_TRUE(stream.send(get + "\r\n"));
    // While the key is still accepted the stream stays open past 300 ms.
    EXPECT_FALSE(stream.closed_by_agent(std::chrono::milliseconds(300)));

    // Removing the key and ending unauthorized sessions on the io thread closes key a's stream.
    on_io([this] {
        accepted_.erase("key-a-0123456789");
        endpoint_->end_unauthorized_sessions();
    });
    EXPECT_TRUE(stream.closed_by_agent(std::chrono::seconds(5))) << "the withdrawn key's stream stayed open";
    // Restoring the key shows that the 404 below comes from the ended session, not from a refused
    // key.
    on_io([this] { accepted_.insert("key-a-0123456789"); });
    EXPECT_EQ(ping_status(withdrawn), 404);
    EXPECT_EQ(ping_status(kept), 200);
    std::size_t open = 0;
    on_io([&] { open = endpoint_->session_count(); });
    // Only key b's session remains in the endpoint.
    EXPECT_EQ(open, 1u);
}

}  // namespace
}  // namespace orbitdesk::gateway
