#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "agent/servers/hosted_url.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent::servers {

// One HTTP/1.1 connection to a hosted server, plain or TLS. TLS checks the server's certificate
// against the system's store and its host name. Every step has a time limit; close() ends
// whatever is under way (it then fails). Lives on the io thread.
class HttpConnection {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Header = boost::beast::http::response_header<>;
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

    // Connects (and shakes hands) within `limit`. The error says what failed in words a user
    // reads: the name, the connection, or the certificate.
    static boost::asio::awaitable<Result<std::shared_ptr<HttpConnection>>> open(
        const HostedUrl& url, std::chrono::milliseconds limit);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    boost::asio::awaitable<Status> send(Request& request, std::chrono::milliseconds limit);
    // The response's status line and header fields (at most kMaxHeaderBytes).
    boost::asio::awaitable<Status> read_header(std::chrono::milliseconds limit);
    [[nodiscard]] const Header& header() const;
    // The next piece of the body, valid until the next call; empty once the body is over.
    boost::asio::awaitable<Result<std::string_view>> read_body(std::chrono::milliseconds limit);
    void close();

private:
    struct Stream;
    explicit HttpConnection(std::unique_ptr<Stream> stream);

    std::unique_ptr<Stream> stream_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::response_parser<boost::beast::http::buffer_body> parser_;
    std::array<char, 16 * 1024> piece_{};
};

}  // namespace orbitdesk::agent::servers
