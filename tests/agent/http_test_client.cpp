#include "http_test_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace orbitdesk::agent {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

void limit_reads(tcp::socket& socket, std::chrono::milliseconds wait) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

HttpReply reply_from(const http::response<http::string_body>& response) {
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    for (const auto& field : response)
        reply.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    reply.body = response.body();
    return reply;
}

std::vector<TestJson> sse_messages(const std::string& text) {
    std::vector<TestJson> messages;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // An event without data (the stream's priming event) carries no message.
        if (line.starts_with("data: ") && line.size() > 6)
            messages.push_back(TestJson::parse(line.substr(6)));
    }
    return messages;
}

}  // namespace

std::vector<TestJson> HttpReply::messages() const {
    if (header("content-type").starts_with("text/event-stream")) return sse_messages(body);
    if (body.empty()) return {};
    return {TestJson::parse(body)};
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const HttpHeaders& headers, const std::string& body, std::chrono::milliseconds wait) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    limit_reads(socket, wait);
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    bool host_given = false;
    for (const auto& [name, value] : headers) {
        request.set(name, value);
        host_given = host_given || lower(name) == "host";
    }
    if (!host_given) request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.body() = body;
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    beast::error_code error;
    // A read with a time limit is not restarted after a signal (SIGCHLD of a child the agent
    // started, say): the parser keeps what came so far, so reading on continues the answer.
    do {
        http::read(socket, buffer, parser, error);
    } while (error == asio::error::interrupted);
    const auto response = parser.release();
    if (error)
        throw std::runtime_error("reading the answer to " + method + " " + target +
                                 " failed: " + error.message());
    return reply_from(response);
}

struct RawConnection::Reply {
    Reply() {
        parser.body_limit(64 * 1024 * 1024);
        parser.eager(true);
    }
    http::response_parser<http::string_body> parser;
};

RawConnection::RawConnection(std::uint16_t port, int receive_buffer_bytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket for a raw connection");
    if (receive_buffer_bytes > 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("a raw connection could not connect");
    }
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<HttpReply> RawConnection::read_reply(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (!reply_) reply_ = std::make_unique<Reply>();
        beast::error_code error;
        while (!pending_.empty() && !reply_->parser.is_done()) {
            const std::size_t n = reply_->parser.put(asio::buffer(pending_), error);
            pending_.erase(0, n);
            if (error || n == 0) break;
        }
        if (reply_->parser.is_done()) {
            auto reply = reply_from(reply_->parser.release());
            reply_.reset();
            return reply;
        }
        if (error && error != http::error::need_more) return std::nullopt;
        if (read_some(deadline) != ReadOutcome::data) return std::nullopt;
    }
}

bool RawConnection::received(std::string_view text, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (pending_.find(text) == std::string::npos) {
        if (read_some(deadline) != ReadOutcome::data) return false;
    }
    return true;
}

bool RawConnection::closed_by_agent(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        switch (read_some(deadline)) {
            case ReadOutcome::data:
                pending_.clear();
                break;
            case ReadOutcome::closed:
                return true;
            case ReadOutcome::timed_out:
                return false;
        }
    }
}

RawConnection::ReadOutcome RawConnection::read_some(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadOutcome::timed_out;
    pollfd poll_fd{fd_, POLLIN, 0};
    if (::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) return ReadOutcome::timed_out;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return ReadOutcome::closed;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return ReadOutcome::data;
}

HttpHeaders McpTestClient::headers() const {
    HttpHeaders headers{{"Authorization", "Bearer " + key_},
                        {"Accept", "application/json, text/event-stream"},
                        {"Content-Type", "application/json"}};
    if (!session_.empty()) {
        headers.emplace_back("Mcp-Session-Id", session_);
        headers.emplace_back("MCP-Protocol-Version", "2025-11-25");
    }
    return headers;
}

HttpReply McpTestClient::post(const TestJson& message) const {
    return http_request(port_, "POST", path_, headers(), message.dump());
}

TestJson McpTestClient::initialize(const std::string& version, const TestJson& capabilities) {
    session_.clear();
    const auto reply = post({{"jsonrpc", "2.0"},
                             {"id", next_id_++},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", version},
                               {"capabilities", capabilities},
                               {"clientInfo", {{"name", "gateway-test"}, {"version", "1"}}}}}});
    if (reply.status != 200)
        throw std::runtime_error("initialize answered " + std::to_string(reply.status) + ": " + reply.body);
    session_ = reply.header("mcp-session-id");
    post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return reply.messages().back();
}

TestJson McpTestClient::request(const std::string& method, const TestJson& params) {
    const auto reply = post({{"jsonrpc", "2.0"}, {"id", next_id_++}, {"method", method}, {"params", params}});
    const auto messages = reply.messages();
    if (reply.status != 200 || messages.empty()) {
        throw std::runtime_error(method + " answered " + std::to_string(reply.status) + ": " + reply.body);
    }
    return messages.back();
}

struct SseTestStream::Impl {
    asio::io_context io;
    tcp::socket socket{io};
    std::string pending;
};

SseTestStream::SseTestStream(std::uint16_t port, const HttpHeaders& headers, const std::string& target)
    : impl_(std::make_unique<Impl>()) {
    impl_->socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
    limit_reads(impl_->socket, std::chrono::seconds(5));
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) {
        if (lower(name) != "content-type") request.set(name, value);
    }
    request.set(http::field::accept, "text/event-stream");
    http::write(impl_->socket, request);
    beast::error_code error;
    const std::size_t end =
        asio::read_until(impl_->socket, asio::dynamic_buffer(impl_->pending), "\r\n\r\n", error);
    if (error) throw std::runtime_error("the GET stream sent no header: " + error.message());
    status_ = std::stoi(impl_->pending.substr(9, 3));
    impl_->pending.erase(0, end);
}

SseTestStream::~SseTestStream() {
    beast::error_code ignored;
    impl_->socket.close(ignored);
}

std::optional<TestJson> SseTestStream::next(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto start = impl_->pending.find("data: "); start != std::string::npos) {
            if (const auto end = impl_->pending.find('\n', start); end != std::string::npos) {
                const std::string data = impl_->pending.substr(start + 6, end - start - 6);
                impl_->pending.erase(0, end + 1);
                if (data.empty()) continue;  // the priming event
                return TestJson::parse(data);
            }
        }
        // Asio's blocking read waits on its own after a receive time-out, so wait here instead.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{impl_->socket.native_handle(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) continue;
        char chunk[4096];
        beast::error_code error;
        const std::size_t n = impl_->socket.read_some(asio::buffer(chunk), error);
        if (error && error != asio::error::would_block && error != asio::error::try_again)
            return std::nullopt;
        impl_->pending.append(chunk, n);
    }
    return std::nullopt;
}

}  // namespace orbitdesk::agent
