#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/servers/hosted_url.hpp"
#include "agent/servers/http_connection.hpp"
#include "agent/servers/server_transport.hpp"
#include "agent/servers/sse_parser.hpp"
#include "agent/servers/supervisor_options.hpp"

namespace orbitdesk::agent::servers {

// A hosted MCP server reached over HTTP: Streamable HTTP (each message POSTed, answers as JSON
// or an event stream, a GET stream for the server's own messages, the session id and protocol
// version sent along, dropped streams resumed with Last-Event-ID, the session deleted at stop),
// or the older HTTP+SSE transport (an event stream names the endpoint messages are POSTed to),
// which a server that refuses the first POST with 400, 404 or 405 gets. Lives on the io thread.
class HttpTransport final : public ServerTransport, public std::enable_shared_from_this<HttpTransport> {
public:
    enum class Kind { kAny, kStreamable, kLegacySse };  // a launch record's "type": none, "http", "sse"
    struct Target {
        HostedUrl url;
        std::map<std::string, std::string> headers;  // sent with every request; values never shown
        Kind kind = Kind::kAny;
    };

    HttpTransport(boost::asio::io_context& io, const SupervisorOptions& options, Target target);
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    // Fails when a header cannot be sent; the first message connects.
    Status start(Events events) override;
    void send(std::string text) override;
    void stop(std::vector<ProcessIdentity> strays) override;
    [[nodiscard]] pid_t group() const override { return -1; }
    [[nodiscard]] const char* output_name() const override { return "http"; }
    [[nodiscard]] const char* diagnostic_name() const override { return "http"; }
    void protocol_agreed(const std::string& version) override;

private:
    using Connection = std::shared_ptr<HttpConnection>;
    static boost::asio::awaitable<void> post(std::shared_ptr<HttpTransport> self, std::string text);
    static boost::asio::awaitable<void> listen(std::shared_ptr<HttpTransport> self, std::string resume_from);
    static boost::asio::awaitable<void> listen_legacy(std::shared_ptr<HttpTransport> self);
    static boost::asio::awaitable<void> end_session(std::shared_ptr<HttpTransport> self);

    void spawn(boost::asio::awaitable<void> work);
    boost::asio::awaitable<std::optional<Connection>> connect(const HostedUrl& to);
    HttpConnection::Request request(boost::beast::http::verb verb, const HostedUrl& to) const;
    // Hands on the messages of an event stream until it ends: the error, or nothing at its end.
    boost::asio::awaitable<std::optional<std::string>> read_events(HttpConnection& connection,
                                                                   SseParser& parser,
                                                                   std::chrono::milliseconds limit);
    boost::asio::awaitable<void> read_message(HttpConnection& connection);
    // What a refused request tells the user: the status, the server's first line, the URL.
    boost::asio::awaitable<std::string> refusal(HttpConnection& connection, const HostedUrl& to);
    void deliver(SseEvent& event);
    void take_session_id(const HttpConnection::Header& header);
    void post_next();
    void fail(const std::string& reason);
    void close_connections();
    [[nodiscard]] std::string hide_header_values(std::string text) const;

    boost::asio::io_context& io_;
    const SupervisorOptions& options_;
    Target target_;
    Events events_;

    bool legacy_ = false;
    std::optional<HostedUrl> endpoint_;  // where an old server takes messages, once it named it
    bool answered_once_ = false;         // the first POST got an answer: no fallback any more
    bool established_ = false;           // the handshake is done: a failure now ends the session
    std::string session_id_;
    std::string protocol_version_;
    std::deque<std::string> waiting_;  // messages not yet POSTed
    std::size_t waiting_bytes_ = 0;
    std::size_t posting_ = 0;  // POSTs under way
    std::set<Connection> connections_;
    bool failed_ = false;
    bool stopping_ = false;
    bool closed_ = false;
};

}  // namespace orbitdesk::agent::servers
