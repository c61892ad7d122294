#include "agent/websocket_server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/connection_caps.hpp"
#include "agent/gateway/mcp_http_connection.hpp"
#include "agent/send_queue.hpp"
#include "common/log_text.hpp"

namespace orbitdesk::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A connection gets this long to send its first request (a slow sender holds nothing longer).
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kCloseTimeout = std::chrono::seconds(1);
constexpr std::uint32_t kMaxRequestHeaderBytes = 8 * 1024;
constexpr std::uint64_t kMaxRequestBodyBytes = 64 * 1024;
constexpr const char* kServerName = "orbitdesk-edge-sidecar";

// The readiness probe's target, with or without a query.
bool is_root_target(std::string_view target) { return target == "/" || target.starts_with("/?"); }

// Anything the server must be able to cut short when it stops.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void shut_down() = 0;
};

}  // namespace

struct WebSocketServer::Impl : std::enable_shared_from_this<WebSocketServer::Impl> {
    Impl(asio::io_context& io_context, RpcService& rpc, UpgradePolicy upgrade_policy,
         std::shared_ptr<spdlog::logger> logger, gateway::McpHttpEndpoint* mcp_endpoint)
        : io(io_context),
          acceptor(io_context),
          retry_timer(io_context),
          service(rpc),
          policy(std::move(upgrade_policy)),
          log(std::move(logger)),
          mcp(mcp_endpoint) {}

    beast::error_code open_acceptor(const tcp::endpoint& endpoint);
    void accept_next();
    void on_acceptable();
    void accept_failed(beast::error_code error);
    void serve(tcp::socket socket);
    void track(const std::shared_ptr<Connection>& connection) { connections[connection.get()] = connection; }
    void forget(Connection* connection) { connections.erase(connection); }
    // Makes room for a new connection still to send its request by closing the oldest such one.
    void make_room_for_request();

    asio::io_context& io;
    tcp::acceptor acceptor;
    asio::steady_timer retry_timer;
    RpcService& service;
    UpgradePolicy policy;
    std::shared_ptr<spdlog::logger> log;
    gateway::McpHttpEndpoint* mcp;
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    // Connections whose first request is not read or answered yet, by arrival, oldest first.
    std::map<std::uint64_t, std::weak_ptr<Connection>> awaiting_request;
    std::uint64_t connections_accepted = 0;
    ConnectionCaps caps = connection_caps_now();
    bool accept_failing = false;  // logged once per run of failures, not per attempt
    bool room_warned = false;     // once per run: a flood would flood the log too
    bool stopping = false;
};

namespace {

using ServerImpl = WebSocketServer::Impl;

class WebSocketConnection : public Connection, public std::enable_shared_from_this<WebSocketConnection> {
public:
    WebSocketConnection(tcp::socket socket, std::weak_ptr<ServerImpl> server)
        : ws_(std::move(socket)),
          server_(std::move(server)),
          outbox_(kMaxQueuedBytes),
          grace_timer_(ws_.get_executor()) {}

    // `subprotocol` is named in the answer when not empty.
    void accept(http::request<http::string_body> request, std::string subprotocol) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [subprotocol = std::move(subprotocol)](websocket::response_type& response) {
                response.set(http::field::server, kServerName);
                if (!subprotocol.empty()) response.set(http::field::sec_websocket_protocol, subprotocol);
            }));
        ws_.read_message_max(kMaxMessageBytes);
        ws_.async_accept(request,
                         [self = shared_from_this()](beast::error_code error) { self->on_accept(error); });
    }

    void shut_down() override {
        if (!client_) {
            closing_ = true;
            cut();  // still in the handshake
            return;
        }
        if (closing_ && writing_) {
            cut();  // already waiting on a client that does not read
            return;
        }
        begin_close(websocket::close_code::going_away, kCloseTimeout);
    }

private:
    void on_accept(beast::error_code error) {
        auto server = server_.lock();
        if (error || !server) {
            if (server) {
                server->log->warn("WebSocket handshake failed: {}", error.message());
                server->forget(this);
            }
            return;
        }
        client_ = server->service.add_client([weak = weak_from_this()](std::string text, FrameKind kind) {
            if (auto self = weak.lock()) self->queue(std::move(text), kind);
        });
        server->log->info("Client {} connected", *client_);
        read_next();
    }

    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
            self->on_read(error);
        });
    }

    void on_read(beast::error_code error) {
        auto server = server_.lock();
        if (!server) return;
        if (error) {
            end(*server, error);
            return;
        }
        const std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        // A link on its way out takes no more requests.
        if (closing_) {
            read_next();
            return;
        }
        try {
            // The next frame is read once this one is answered, which may wait for the disk.
            server->service.handle_message(*client_, text,
                                           [self = shared_from_this()] { self->read_next(); });
        } catch (const std::exception& failure) {
            // The service has let the link read on already; only the close is left to do.
            server->log->error("Client {}: could not handle a message ({}); closing its connection", *client_,
                               escape_for_log(failure.what()));
            begin_close(websocket::close_code::internal_error, kStalledClientGrace);
        }
    }

    void end(ServerImpl& server, beast::error_code error) {
        if (error == websocket::error::message_too_big) {
            server.log->warn("Client {} sent a message over {} bytes; closed its connection", *client_,
                             kMaxMessageBytes);
        } else if (error == websocket::error::closed) {
            server.log->info("Client {} disconnected", *client_);
        } else {
            server.log->info("Client {} connection ended: {}", *client_, error.message());
        }
        grace_timer_.cancel();
        server.service.remove_client(*client_);
        server.forget(this);
    }

    void queue(std::string text, FrameKind kind) {
        if (closing_) return;
        bool queued = false;
        try {
            queued = outbox_.push(std::move(text), kind);
        } catch (const std::bad_alloc&) {
            queued = false;
        }
        if (!queued) {
            if (auto server = server_.lock()) {
                server->log->warn(
                    "Client {} is not taking its messages (over {} bytes waiting); closing its "
                    "connection",
                    *client_, kMaxQueuedBytes);
            }
            begin_close(websocket::close_code::policy_error, kStalledClientGrace);
            return;
        }
        if (!writing_) write_next();
    }

    void write_next() {
        auto next = outbox_.pop();
        if (!next) return;
        in_flight_ = std::move(*next);
        writing_ = true;
        ws_.text(true);
        ws_.async_write(
            asio::buffer(in_flight_),
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_write(error); });
    }

    void on_write(beast::error_code error) {
        writing_ = false;
        in_flight_ = std::string();
        if (error) {
            outbox_.clear();  // the read side notices the broken link and ends the client
            return;
        }
        if (closing_) {
            send_close();
        } else {
            write_next();
        }
    }

    // Drops what still waits and closes with `code` once the frame under way is out; a client
    // that does not take that frame within `grace` has its socket cut.
    void begin_close(websocket::close_code code, std::chrono::steady_clock::duration grace) {
        if (closing_) return;
        closing_ = true;
        close_code_ = code;
        outbox_.clear();
        if (!writing_) {
            send_close();
            return;
        }
        grace_timer_.expires_after(grace);
        grace_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
            if (!error && self->writing_) self->cut();
        });
    }

    // Pending reads and writes then fail, and the read side ends the client.
    void cut() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    void send_close() {
        grace_timer_.cancel();
        if (!ws_.is_open()) return;
        websocket::stream_base::timeout quick{};
        quick.handshake_timeout = kCloseTimeout;
        quick.idle_timeout = websocket::stream_base::none();
        ws_.set_option(quick);
        ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::weak_ptr<ServerImpl> server_;
    beast::flat_buffer buffer_;
    SendQueue outbox_;
    std::string in_flight_;
    asio::steady_timer grace_timer_;
    std::optional<ClientId> client_;
    websocket::close_code close_code_ = websocket::close_code::normal;
    bool writing_ = false;
    bool closing_ = false;
};

class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::weak_ptr<ServerImpl> server, std::uint64_t number)
        : stream_(std::move(socket)), server_(std::move(server)), number_(number) {
        parser_.header_limit(kMaxRequestHeaderBytes);
        // Judged once the target is known: the MCP endpoint takes larger bodies than a probe may send.
        parser_.body_limit(boost::none);
    }

    void start() {
        stream_.expires_after(kRequestTimeout);
        http::async_read_header(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
    }

    void shut_down() override {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

private:
    // MCP requests are handed over before their body is read: the endpoint has its own limits.
    void on_header(beast::error_code error) {
        auto server = server_.lock();
        if (!error && server && server->mcp && gateway::is_mcp_target(parser_.get().target())) {
            leave(*server);
            gateway::serve_mcp_connection(*server->mcp, std::move(stream_), std::move(buffer_),
                                          std::move(parser_));
            return;
        }
        if (error) return on_read(error);
        if (const auto length = parser_.content_length(); length && *length > kMaxRequestBodyBytes) {
            if (server) {
                answer(*server, http::status::payload_too_large, "Payload too large\n",
                       parser_.get().version());
            }
            return;
        }
        parser_.body_limit(kMaxRequestBodyBytes);
        http::async_read(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(beast::error_code error) {
        auto server = server_.lock();
        if (!server) return;
        if (error) {
            // Readiness probes connect and leave without a word; nothing worth a log line.
            leave(*server);
            return;
        }
        auto request = parser_.release();
        if (websocket::is_upgrade(request)) {
            upgrade(*server, std::move(request));
        } else if (is_root_target(request.target())) {
            answer(*server, http::status::ok, "OrbitDesk edge agent: open a WebSocket on this port\n",
                   request.version());
        } else {
            // Clients probe well-known paths (OAuth metadata) and parse what they get as JSON: an
            // empty 404 tells them there is nothing, where a text body would break them.
            answer(*server, http::status::not_found, {}, request.version());
        }
    }

    void upgrade(ServerImpl& server, http::request<http::string_body> request) {
        std::optional<std::string_view> origin;
        if (const auto found = request.find(http::field::origin); found != request.end()) {
            origin = std::string_view(found->value().data(), found->value().size());
        }
        std::vector<std::string_view> offered;
        const auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
        for (auto field = first; field != last; ++field) {
            offered.emplace_back(field->value().data(), field->value().size());
        }
        // The offered subprotocols carry the token: they are never logged.
        const UpgradeVerdict verdict = server.policy.judge(origin, offered);
        if (!verdict.accepted()) {
            server.log->warn("Refused a WebSocket connection from origin {}: {}",
                             origin ? quoted_for_log(*origin) : std::string("(none)"), verdict.reason);
            const bool forbidden = verdict.status == static_cast<int>(http::status::forbidden);
            answer(server, forbidden ? http::status::forbidden : http::status::unauthorized,
                   forbidden ? "Forbidden: this origin may not connect to the agent\n"
                             : "Unauthorized: connect with the launch token of this agent\n",
                   request.version());
            return;
        }
        stream_.expires_never();  // the WebSocket stream keeps its own timeouts
        auto connection = std::make_shared<WebSocketConnection>(stream_.release_socket(), server_);
        leave(server);
        server.track(connection);
        connection->accept(std::move(request), verdict.subprotocol);
    }

    void answer(ServerImpl& server, http::status status, std::string body, unsigned version) {
        response_.emplace(status, version);
        response_->set(http::field::server, kServerName);
        if (!body.empty()) response_->set(http::field::content_type, "text/plain; charset=utf-8");
        response_->keep_alive(false);
        response_->body() = std::move(body);
        response_->prepare_payload();
        http::async_write(
            stream_, *response_,
            [self = shared_from_this(), weak = std::weak_ptr<ServerImpl>(server.shared_from_this())](
                beast::error_code, std::size_t) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                if (auto server = weak.lock()) self->leave(*server);
            });
    }

    // This connection is no longer the listener's to serve or count.
    void leave(ServerImpl& server) {
        server.awaiting_request.erase(number_);
        server.forget(this);
    }

    beast::tcp_stream stream_;
    std::weak_ptr<ServerImpl> server_;
    std::uint64_t number_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    std::optional<http::response<http::string_body>> response_;
};

}  // namespace

// Opened close-on-exec from the start (Asio itself does not ask for it), so a program the agent
// starts never inherits the listening socket.
beast::error_code WebSocketServer::Impl::open_acceptor(const tcp::endpoint& endpoint) {
    beast::error_code error;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {errno, boost::system::system_category()};
    acceptor.assign(endpoint.protocol(), fd, error);
    if (error) {
        ::close(fd);
        return error;
    }
    acceptor.native_non_blocking(true, error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    return error;
}

void WebSocketServer::Impl::accept_next() {
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code error) {
        if (self->stopping) return;
        if (error) {
            self->accept_failed(error);
        } else {
            self->on_acceptable();
        }
    });
}

void WebSocketServer::Impl::on_acceptable() {
    // accept4 rather than Asio's accept: the connection is close-on-exec from its first moment.
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        const int failure = errno;
        // The connection went away before we took it, or another wake-up took it: just wait again.
        if (failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR || failure == ECONNABORTED) {
            accept_next();
        } else {
            accept_failed({failure, boost::system::system_category()});
        }
        return;
    }
    if (accept_failing) {
        accept_failing = false;
        log->info("Accepting connections again");
    }
    tcp::socket socket(io);
    beast::error_code error;
    socket.assign(tcp::v4(), fd, error);
    // Small writes go out at once: a ping's answer, or the last chunk of an MCP answer after its
    // events. With Nagle each waited on the peer's delayed ACK, some 40 ms.
    beast::error_code no_delay_failed;  // only slower without it
    if (!error) socket.set_option(tcp::no_delay(true), no_delay_failed);
    if (error) {
        ::close(fd);
    } else {
        try {
            serve(std::move(socket));
        } catch (const std::exception& failure) {
            log->error("Could not serve a new connection: {}", escape_for_log(failure.what()));
        }
    }
    accept_next();
}

// Out of file descriptors, the listening socket stays readable: retrying at once would spin and
// flood the log, so wait a little and say it once until accepting works again.
void WebSocketServer::Impl::accept_failed(beast::error_code error) {
    if (!accept_failing) {
        accept_failing = true;
        log->warn("Accepting a connection failed: {}; retrying every {} ms", error.message(),
                  kAcceptRetryDelay.count());
    }
    retry_timer.expires_after(kAcceptRetryDelay);
    retry_timer.async_wait([self = shared_from_this()](beast::error_code wait_error) {
        if (wait_error || self->stopping) return;
        self->accept_next();
    });
}

void WebSocketServer::Impl::serve(tcp::socket socket) {
    make_room_for_request();
    const std::uint64_t number = ++connections_accepted;
    auto connection = std::make_shared<HttpConnection>(std::move(socket), shared_from_this(), number);
    track(connection);
    awaiting_request[number] = connection;
    connection->start();
}

// The newest connection is served rather than refused: the app's link, which sends its upgrade at
// once, always gets through however many idle connections another program opens.
void WebSocketServer::Impl::make_room_for_request() {
    while (!awaiting_request.empty() && awaiting_request.size() >= caps.awaiting_request) {
        const auto oldest = awaiting_request.begin();
        auto connection = oldest->second.lock();
        awaiting_request.erase(oldest);
        if (connection) {
            if (!room_warned)
                log->warn("Over {} connections waiting to send a request: closing the oldest",
                          caps.awaiting_request);
            room_warned = true;
            connection->shut_down();
        }
    }
}

WebSocketServer::WebSocketServer(asio::io_context& io, RpcService& service, UpgradePolicy policy,
                                 std::shared_ptr<spdlog::logger> log, gateway::McpHttpEndpoint* mcp)
    : impl_(std::make_shared<Impl>(io, service, std::move(policy), std::move(log), mcp)) {}

WebSocketServer::~WebSocketServer() = default;

Result<std::uint16_t> WebSocketServer::listen(std::uint16_t port) {
    using R = Result<std::uint16_t>;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto& acceptor = impl_->acceptor;
    beast::error_code error = impl_->open_acceptor(endpoint);
    if (!error) {
        if (impl_->mcp) impl_->mcp->limit_connections(impl_->caps.mcp);
        impl_->accept_next();
        return R::success(acceptor.local_endpoint().port());
    }
    const std::string reason = error.message();
    acceptor.close(error);
    return R::failure("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
}

void WebSocketServer::stop() {
    impl_->stopping = true;
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->retry_timer.cancel();
    // Copy first: shutting a connection down may make it forget itself.
    const auto connections = impl_->connections;
    for (const auto& [raw, weak] : connections) {
        if (auto connection = weak.lock()) connection->shut_down();
    }
    if (impl_->mcp) impl_->mcp->stop();
}

}  // namespace orbitdesk::agent
