#include "agent/websocket_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "agent/gateway/mcp_http_connection.hpp"
#include "agent/origin_policy.hpp"

namespace orbitdesk::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kCloseTimeout = std::chrono::seconds(1);
constexpr std::uint32_t kMaxRequestHeaderBytes = 8 * 1024;
constexpr std::uint64_t kMaxRequestBodyBytes = 64 * 1024;
constexpr const char* kServerName = "orbitdesk-edge-sidecar";

// Anything the server must be able to cut short when it stops.
class Connection {
public:
    virtual ~Connection() = default;
    virtual void shut_down() = 0;
};

}  // namespace

struct WebSocketServer::Impl : std::enable_shared_from_this<WebSocketServer::Impl> {
    Impl(asio::io_context& io_context, RpcService& rpc, std::shared_ptr<spdlog::logger> logger,
         gateway::McpHttpEndpoint* mcp_endpoint)
        : io(io_context), acceptor(io_context), service(rpc), log(std::move(logger)), mcp(mcp_endpoint) {}

    void accept_next();
    void track(const std::shared_ptr<Connection>& connection) { connections[connection.get()] = connection; }
    void forget(Connection* connection) { connections.erase(connection); }

    asio::io_context& io;
    tcp::acceptor acceptor;
    RpcService& service;
    std::shared_ptr<spdlog::logger> log;
    gateway::McpHttpEndpoint* mcp;
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    bool stopping = false;
};

namespace {

using ServerImpl = WebSocketServer::Impl;

class WebSocketConnection : public Connection, public std::enable_shared_from_this<WebSocketConnection> {
public:
    WebSocketConnection(tcp::socket socket, std::weak_ptr<ServerImpl> server)
        : ws_(std::move(socket)), server_(std::move(server)) {}

    void accept(http::request<http::string_body> request) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
        ws_.read_message_max(kMaxMessageBytes);
        ws_.async_accept(request,
                         [self = shared_from_this()](beast::error_code error) { self->on_accept(error); });
    }

    void shut_down() override {
        closing_ = true;
        if (!client_) {
            beast::get_lowest_layer(ws_).socket().close();  // still in the handshake: just cut it
        } else if (!writing_ && ws_.is_open()) {
            close();
        }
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
        client_ = server->service.add_client([weak = weak_from_this()](std::string text) {
            if (auto self = weak.lock()) self->queue(std::move(text));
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
        // The next frame is read once this one is answered, which may wait for the disk.
        server->service.handle_message(*client_, text, [self = shared_from_this()] {
            if (!self->closing_) self->read_next();
        });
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
        server.service.remove_client(*client_);
        server.forget(this);
    }

    void queue(std::string text) {
        if (closing_) return;
        outbox_.push_back(std::move(text));
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(
            asio::buffer(outbox_.front()),
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_write(error); });
    }

    void on_write(beast::error_code error) {
        writing_ = false;
        if (error) {
            outbox_.clear();  // the read side notices the broken link and ends the client
            return;
        }
        outbox_.pop_front();
        if (!outbox_.empty() && !closing_) {
            write_next();
        } else if (closing_) {
            close();
        }
    }

    void close() {
        websocket::stream_base::timeout quick{};
        quick.handshake_timeout = kCloseTimeout;
        quick.idle_timeout = websocket::stream_base::none();
        ws_.set_option(quick);
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::weak_ptr<ServerImpl> server_;
    beast::flat_buffer buffer_;
    std::deque<std::string> outbox_;
    std::optional<ClientId> client_;
    bool writing_ = false;
    bool closing_ = false;
};

class HttpConnection : public Connection, public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::weak_ptr<ServerImpl> server)
        : stream_(std::move(socket)), server_(std::move(server)) {
        parser_.header_limit(kMaxRequestHeaderBytes);
        parser_.body_limit(kMaxRequestBodyBytes);
    }

    void start() {
        stream_.expires_after(kRequestTimeout);
        http::async_read_header(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_header(error); });
    }

    void shut_down() override { stream_.socket().close(); }

private:
    // MCP requests are handed over before their body is read: the endpoint has its own limits.
    void on_header(beast::error_code error) {
        auto server = server_.lock();
        if (!error && server && server->mcp && gateway::is_mcp_target(parser_.get().target())) {
            server->forget(this);
            gateway::serve_mcp_connection(*server->mcp, std::move(stream_), std::move(buffer_),
                                          std::move(parser_));
            return;
        }
        if (error) return on_read(error);
        http::async_read(
            stream_, buffer_, parser_,
            [self = shared_from_this()](beast::error_code error, std::size_t) { self->on_read(error); });
    }

    void on_read(beast::error_code error) {
        auto server = server_.lock();
        if (!server) return;
        if (error) {
            // Readiness probes connect and leave without a word; nothing worth a log line.
            server->forget(this);
            return;
        }
        auto request = parser_.release();
        if (websocket::is_upgrade(request)) {
            upgrade(*server, std::move(request));
        } else {
            answer(*server, http::status::ok, "OrbitDesk edge agent: open a WebSocket on this port\n",
                   request.version());
        }
    }

    void upgrade(ServerImpl& server, http::request<http::string_body> request) {
        std::optional<std::string_view> origin;
        if (const auto found = request.find(http::field::origin); found != request.end()) {
            origin = std::string_view(found->value().data(), found->value().size());
        }
        if (!is_allowed_origin(origin)) {
            server.log->warn("Refused a WebSocket connection from origin \"{}\"", *origin);
            answer(server, http::status::forbidden, "Forbidden: this origin may not connect to the agent\n",
                   request.version());
            return;
        }
        stream_.expires_never();  // the WebSocket stream keeps its own timeouts
        auto connection = std::make_shared<WebSocketConnection>(stream_.release_socket(), server_);
        server.forget(this);
        server.track(connection);
        connection->accept(std::move(request));
    }

    void answer(ServerImpl& server, http::status status, std::string body, unsigned version) {
        response_.emplace(status, version);
        response_->set(http::field::server, kServerName);
        response_->set(http::field::content_type, "text/plain; charset=utf-8");
        response_->keep_alive(false);
        response_->body() = std::move(body);
        response_->prepare_payload();
        http::async_write(
            stream_, *response_,
            [self = shared_from_this(), weak = std::weak_ptr<ServerImpl>(server.shared_from_this())](
                beast::error_code, std::size_t) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                if (auto server = weak.lock()) server->forget(self.get());
            });
    }

    beast::tcp_stream stream_;
    std::weak_ptr<ServerImpl> server_;
    beast::flat_buffer buffer_;
    http::request_parser<http::string_body> parser_;
    std::optional<http::response<http::string_body>> response_;
};

}  // namespace

void WebSocketServer::Impl::accept_next() {
    acceptor.async_accept([self = shared_from_this()](beast::error_code error, tcp::socket socket) {
        if (self->stopping) return;
        if (error) {
            self->log->warn("Accepting a connection failed: {}", error.message());
        } else {
            auto connection = std::make_shared<HttpConnection>(std::move(socket), self);
            self->track(connection);
            connection->start();
        }
        self->accept_next();
    });
}

WebSocketServer::WebSocketServer(asio::io_context& io, RpcService& service,
                                 std::shared_ptr<spdlog::logger> log, gateway::McpHttpEndpoint* mcp)
    : impl_(std::make_shared<Impl>(io, service, std::move(log), mcp)) {}

WebSocketServer::~WebSocketServer() = default;

Result<std::uint16_t> WebSocketServer::listen(std::uint16_t port) {
    using R = Result<std::uint16_t>;
    beast::error_code error;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) {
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
    // Copy first: shutting a connection down may make it forget itself.
    const auto connections = impl_->connections;
    for (const auto& [raw, weak] : connections) {
        if (auto connection = weak.lock()) connection->shut_down();
    }
    if (impl_->mcp) impl_->mcp->stop();
}

}  // namespace orbitdesk::agent
