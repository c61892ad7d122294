#include "ws_test_client.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace orbitdesk::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::make_address_v4("127.0.0.1"), port}; }

// Runs the context until `done` is set or the wait is over; answers whether it finished.
bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds wait) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_until(deadline);
    }
    return done;
}

void decorate(websocket::stream<beast::tcp_stream>& ws, const Handshake& handshake) {
    std::string offered;
    for (const auto& name : handshake.subprotocols) offered += (offered.empty() ? "" : ", ") + name;
    ws.set_option(websocket::stream_base::decorator([handshake, offered](websocket::request_type& request) {
        if (handshake.origin) request.set(http::field::origin, *handshake.origin);
        if (!offered.empty()) request.set(http::field::sec_websocket_protocol, offered);
    }));
}

void connect(websocket::stream<beast::tcp_stream>& ws, std::uint16_t port, const Handshake& handshake) {
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.open(tcp::v4());
    if (handshake.receive_buffer_bytes > 0) {
        socket.set_option(asio::socket_base::receive_buffer_size(handshake.receive_buffer_bytes));
    }
    socket.connect(loopback(port));
    decorate(ws, handshake);
}

}  // namespace

struct WsTestClient::Impl {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
    std::string subprotocol;
    bool closed = false;
};

WsTestClient::WsTestClient(std::uint16_t port, Handshake handshake) : impl_(std::make_unique<Impl>()) {
    connect(impl_->ws, port, handshake);
    impl_->ws.read_message_max(64 * 1024 * 1024);
    websocket::response_type response;
    impl_->ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/");
    impl_->subprotocol = std::string(response[http::field::sec_websocket_protocol]);
}

WsTestClient::~WsTestClient() {
    beast::error_code ignored;
    beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

void WsTestClient::send_text(const std::string& text) {
    bool done = false;
    beast::error_code result;
    impl_->ws.text(true);
    impl_->ws.async_write(asio::buffer(text), [&](beast::error_code error, std::size_t) {
        result = error;
        done = true;
    });
    if (!run_until(impl_->io, done, kWait)) {
        beast::get_lowest_layer(impl_->ws).cancel();
        run_until(impl_->io, done, kWait);
        throw std::runtime_error("sending a frame timed out");
    }
    // A write the agent cut short (it closed the link) shows up on the next read.
    if (result && result != websocket::error::closed && result != asio::error::broken_pipe &&
        result != asio::error::connection_reset) {
        throw std::runtime_error("sending a frame failed: " + result.message());
    }
}

std::optional<std::string> WsTestClient::read_text(std::chrono::milliseconds wait) {
    if (impl_->closed) return std::nullopt;
    bool done = false;
    beast::error_code result;
    impl_->ws.async_read(impl_->buffer, [&](beast::error_code error, std::size_t) {
        result = error;
        done = true;
    });
    if (!run_until(impl_->io, done, wait)) {
        beast::get_lowest_layer(impl_->ws).cancel();
        run_until(impl_->io, done, kWait);
        impl_->closed = true;  // a cancelled read leaves the stream unusable
        return std::nullopt;
    }
    if (result) {
        impl_->closed = true;
        return std::nullopt;
    }
    std::string text = beast::buffers_to_string(impl_->buffer.data());
    impl_->buffer.consume(impl_->buffer.size());
    return text;
}

TestJson WsTestClient::read_json(std::chrono::milliseconds wait) {
    auto text = read_text(wait);
    if (!text) throw std::runtime_error("no frame arrived");
    return TestJson::parse(*text);
}

TestJson WsTestClient::call(const std::string& method, const TestJson& params, const TestJson& id,
                            std::vector<TestJson>* before) {
    send(TestJson{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    for (;;) {
        TestJson message = read_json();
        if (message.contains("id") && message["id"] == id) return message;
        if (before) before->push_back(std::move(message));
    }
}

TestJson WsTestClient::wait_for_event(const std::string& type,
                                      const std::function<bool(const TestJson&)>& accept,
                                      std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        TestJson message = read_json(std::max(left, std::chrono::milliseconds(0)));
        if (message.value("method", "") != "_event" || message["params"]["type"] != type) continue;
        if (!accept || accept(message["params"]["payload"])) return message["params"]["payload"];
    }
}

TestJson WsTestClient::wait_for_settled_config() {
    return wait_for_event("edge:config_update",
                          [](const TestJson& record) { return record.contains("secretStorage"); });
}

std::optional<int> WsTestClient::close_code() const {
    if (!impl_->closed) return std::nullopt;
    return static_cast<int>(impl_->ws.reason().code);
}

const std::string& WsTestClient::subprotocol() const { return impl_->subprotocol; }

int upgrade_status(std::uint16_t port, const Handshake& handshake) {
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    connect(ws, port, handshake);
    websocket::response_type response;
    beast::error_code error;
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), "/", error);
    return static_cast<int>(response.result_int());
}

std::pair<int, std::string> plain_http_get(std::uint16_t port) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(loopback(port));
    stream.expires_after(WsTestClient::kWait);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::write(stream.socket(), asio::buffer(request));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    return {static_cast<int>(response.result_int()), response.body()};
}

void connect_and_drop(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(loopback(port));
    socket.close();
}

}  // namespace orbitdesk::agent
