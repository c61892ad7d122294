// Any bytes a local program sends to the MCP endpoint: its request header is read as the agent's
// HTTP server reads it, then the connection is handed to the endpoint exactly as the agent does
// (serve_mcp_connection), over a socket pair, so headers, Host and Origin checks, bodies, chunked
// bodies, sessions and tool calls all run the code the real connection runs. Checks: what the
// endpoint writes back is well-formed HTTP; without the accepted bearer key nothing is served (no
// 2xx answer, no session); and the connection always ends.
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "agent/gateway/builtin_tools.hpp"
#include "agent/gateway/mcp_http_connection.hpp"
#include "agent/gateway/mcp_http_endpoint.hpp"
#include "agent/gateway/mcp_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using orbitdesk::gateway::Json;

constexpr std::string_view kKey = "fuzz-bearer-key-7f3a9c";
// As the agent's HTTP server reads a first request before it hands an MCP one over.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

void check(bool condition) {
    if (!condition) std::abort();
}

// Two servers with a few tools; calls answer at once, or fail, by the tool's name.
class Backend : public orbitdesk::gateway::ToolBackend {
public:
    explicit Backend(asio::io_context& io) : io_(io) {}

    [[nodiscard]] std::vector<orbitdesk::gateway::ServerTools> running_tools() const override {
        const Json schema{{"type", "object"}};
        return {{"alpha", {Json{{"name", "echo"}, {"inputSchema", schema}}, Json{{"name", "fail"}}}},
                {"beta", {Json{{"name", "slow"}, {"inputSchema", schema}}}}};
    }
    orbitdesk::gateway::CancelCall call_tool(orbitdesk::gateway::ToolCall call,
                                             orbitdesk::gateway::ProgressHandler on_progress,
                                             orbitdesk::gateway::DoneHandler done) override {
        asio::post(io_, [call = std::move(call), on_progress = std::move(on_progress),
                         done = std::move(done)] {
            if (on_progress) on_progress(Json{{"progress", 1}});
            if (call.tool == "fail") {
                done(orbitdesk::gateway::ToolOutcome::failure(-32000, "failed on purpose"));
            } else {
                done(orbitdesk::gateway::ToolOutcome::success(Json{
                    {"content", Json::array({Json{{"type", "text"}, {"text", call.arguments.dump()}}})}}));
            }
        });
        return [] {};
    }
    void on_tools_changed(std::function<void()>) override {}
    void on_features_changed(std::function<void()>) override {}
    [[nodiscard]] std::optional<orbitdesk::gateway::ServerFacts> server_facts(
        const std::string& server_id) const override {
        if (server_id != "alpha") return std::nullopt;
        return orbitdesk::gateway::ServerFacts{
            Json{{"prompts", Json::object()}}, Json{{"name", "alpha"}}, {}};
    }
    orbitdesk::gateway::CancelCall forward(orbitdesk::gateway::ServerRequest request,
                                           orbitdesk::gateway::ProgressHandler,
                                           orbitdesk::gateway::DoneHandler done) override {
        asio::post(io_, [request = std::move(request), done = std::move(done)] {
            done(orbitdesk::gateway::ToolOutcome::success(Json{{"method", request.method}}));
        });
        return [] {};
    }
    void on_server_notification(std::function<void(const std::string&, const Json&)>) override {}
    void on_client_request(
        std::function<void(orbitdesk::gateway::ClientRequest, orbitdesk::gateway::DoneHandler)>) override {}

private:
    asio::io_context& io_;
};

// The responses in what the endpoint wrote: each must parse; the last may be cut off where the
// connection ended (a stream). Answers whether any was a success.
bool check_responses(const std::string& written) {
    bool any_success = false;
    beast::flat_buffer buffer;
    buffer.commit(asio::buffer_copy(buffer.prepare(written.size()), asio::buffer(written)));
    while (buffer.size() > 0) {
        http::response_parser<http::string_body> parser;
        parser.body_limit(16 * 1024 * 1024);
        beast::error_code error;
        while (!parser.is_done()) {
            const auto used = parser.put(buffer.data(), error);
            buffer.consume(used);
            if (error == http::error::need_more) {
                parser.put_eof(error);
                check(!error || error == http::error::partial_message);
                return any_success || (parser.is_header_done() && parser.get().result_int() / 100 == 2);
            }
            check(!error);
        }
        any_success = any_success || parser.get().result_int() / 100 == 2;
    }
    return any_success;
}

// Where a request names its session: the client puts in the id of the session it was last given,
// as a real client does, so that requests after an initialize reach the session's code.
constexpr std::string_view kSessionPlaceholder = "@SESSION@";

std::string latest_session_id(const std::string& written) {
    const std::string_view header = "Mcp-Session-Id: ";
    const auto at = written.rfind(header);
    if (at == std::string::npos) return std::string(kSessionPlaceholder);
    const auto start = at + header.size();
    return written.substr(start, written.find("\r\n", start) - start);
}

// Plays the client on its end of the socket pair: sends the input, waiting before each session
// placeholder until the endpoint has nothing more to say, then ends its side and reads until the
// endpoint closes. Returns everything the endpoint wrote.
std::string converse(asio::io_context& io, int client, std::string_view input) {
    std::string written;
    std::string outgoing;
    std::size_t next_part = 0;
    bool sent_all = false;
    std::array<char, 64 * 1024> chunk;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::size_t handlers = io.poll();
        io.restart();
        const ssize_t got = ::recv(client, chunk.data(), chunk.size(), 0);
        if (got > 0) written.append(chunk.data(), static_cast<std::size_t>(got));
        if (got == 0) break;  // the endpoint closed the connection
        const bool idle = handlers == 0 && got < 0;
        if (!outgoing.empty()) {
            const ssize_t sent = ::send(client, outgoing.data(), outgoing.size(), MSG_NOSIGNAL);
            if (sent > 0) outgoing.erase(0, static_cast<std::size_t>(sent));
            if (sent < 0 && errno != EAGAIN) break;
        } else if (next_part <= input.size() && (next_part == 0 || idle)) {
            const auto placeholder = input.find(kSessionPlaceholder, next_part);
            const auto end = placeholder == std::string_view::npos ? input.size() : placeholder;
            if (next_part > 0) outgoing = latest_session_id(written);
            outgoing += input.substr(next_part, end - next_part);
            next_part =
                placeholder == std::string_view::npos ? input.size() + 1 : end + kSessionPlaceholder.size();
        } else if (next_part > input.size() && !sent_all) {
            ::shutdown(client, SHUT_WR);
            sent_all = true;
        } else if (idle) {
            std::this_thread::yield();
        }
    }
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    static const auto log = std::make_shared<spdlog::logger>("fuzz");

    asio::io_context io;
    Backend backend(io);
    orbitdesk::gateway::BuiltinTools builtin(io, [] { return orbitdesk::gateway::BuiltinSettings{}; });
    orbitdesk::gateway::McpServer server(io, backend, builtin, [](const Json&) {});
    orbitdesk::gateway::McpHttpEndpoint endpoint(
        server, [](std::string_view key) { return key == kKey; }, log);

    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) == 0);
    const int client = fds[0];
    asio::ip::tcp::socket accepted(io);
    accepted.assign(asio::ip::tcp::v4(), fds[1]);

    auto stream = std::make_shared<beast::tcp_stream>(std::move(accepted));
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto parser = std::make_shared<http::request_parser<http::string_body>>();
    parser->header_limit(kHeaderLimit);
    parser->body_limit(kBodyLimit);
    http::async_read_header(*stream, *buffer, *parser,
                            [&endpoint, stream, buffer, parser](beast::error_code error, std::size_t) {
                                if (error || !orbitdesk::gateway::is_mcp_target(parser->get().target()))
                                    return;
                                orbitdesk::gateway::serve_mcp_connection(
                                    endpoint, std::move(*stream), std::move(*buffer), std::move(*parser));
                            });
    stream.reset();

    const std::string written = converse(io, client, input);
    ::close(client);
    io.run_for(std::chrono::seconds(5));
    check(io.stopped());

    const bool served = check_responses(written);
    if (input.find(kKey) == std::string::npos) {
        check(!served);
        check(endpoint.session_count() == 0);
    }
    endpoint.stop();
    return 0;
}
