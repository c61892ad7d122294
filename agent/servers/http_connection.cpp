#include "agent/servers/http_connection.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <variant>

namespace orbitdesk::agent::servers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;

namespace {

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One context for every hosted server: the system's certificate store, read once.
asio::ssl::context& tls_context() {
    static asio::ssl::context context = [] {
        asio::ssl::context made(asio::ssl::context::tls_client);
        made.set_default_verify_paths();
        made.set_verify_mode(asio::ssl::verify_peer);
        made.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                         asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        return made;
    }();
    return context;
}

std::string tls_failure(TlsStream& stream, const boost::system::error_code& error) {
    const long verified = ::SSL_get_verify_result(stream.native_handle());
    if (verified != X509_V_OK) {
        return std::string("The server's certificate is refused (") +
               ::X509_verify_cert_error_string(verified) + ")";
    }
    return "The secure connection failed (" + error.message() + ")";
}

}  // namespace

struct HttpConnection::Stream {
    std::variant<beast::tcp_stream, TlsStream> socket;

    beast::tcp_stream& lowest() {
        return std::visit([](auto& s) -> beast::tcp_stream& { return beast::get_lowest_layer(s); }, socket);
    }
};

HttpConnection::HttpConnection(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {
    parser_.header_limit(kMaxHeaderBytes);
    parser_.body_limit(boost::none);  // bounded by the reader, piece by piece
}

HttpConnection::~HttpConnection() = default;

awaitable<Result<std::shared_ptr<HttpConnection>>> HttpConnection::open(const HostedUrl& url,
                                                                        std::chrono::milliseconds limit) {
    using Opened = Result<std::shared_ptr<HttpConnection>>;
    const auto executor = co_await asio::this_coro::executor;
    boost::system::error_code error;
    asio::ip::tcp::resolver resolver(executor);
    const auto addresses =
        co_await resolver.async_resolve(url.host, url.port, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Opened::failure("Cannot find the host " + url.host + " (" + error.message() + ")");

    auto stream =
        std::make_unique<Stream>(url.tls ? Stream{TlsStream(beast::tcp_stream(executor), tls_context())}
                                         : Stream{beast::tcp_stream(executor)});
    beast::tcp_stream& tcp = stream->lowest();
    tcp.expires_after(limit);
    co_await tcp.async_connect(addresses, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Opened::failure("Cannot connect to " + url.shown + " (" + error.message() + ")");

    if (auto* tls = std::get_if<TlsStream>(&stream->socket)) {
        boost::system::error_code address_error;
        asio::ip::make_address(url.host, address_error);
        // Only a name goes in the server name indication; an address is checked as one.
        if (address_error && !::SSL_set_tlsext_host_name(tls->native_handle(), url.host.c_str()))
            co_return Opened::failure("The secure connection could not be set up");
        tls->set_verify_callback(asio::ssl::host_name_verification(url.host));
        co_await tls->async_handshake(asio::ssl::stream_base::client,
                                      asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return Opened::failure(tls_failure(*tls, error) + " at " + url.shown);
    }
    co_return Opened::success(std::shared_ptr<HttpConnection>(new HttpConnection(std::move(stream))));
}

awaitable<Status> HttpConnection::send(Request& request, std::chrono::milliseconds limit) {
    boost::system::error_code error;
    stream_->lowest().expires_after(limit);
    request.prepare_payload();
    co_await std::visit(
        [&](auto& socket) {
            return http::async_write(socket, request, asio::redirect_error(asio::use_awaitable, error));
        },
        stream_->socket);
    if (error) co_return Status::failure("The request could not be sent (" + error.message() + ")");
    co_return ok_status();
}

awaitable<Status> HttpConnection::read_header(std::chrono::milliseconds limit) {
    boost::system::error_code error;
    stream_->lowest().expires_after(limit);
    co_await std::visit(
        [&](auto& socket) {
            return http::async_read_header(socket, buffer_, parser_,
                                           asio::redirect_error(asio::use_awaitable, error));
        },
        stream_->socket);
    if (error == beast::error::timeout) co_return Status::failure("No answer within the time limit");
    if (error) co_return Status::failure("No valid answer (" + error.message() + ")");
    co_return ok_status();
}

const HttpConnection::Header& HttpConnection::header() const { return parser_.get().base(); }

awaitable<Result<std::string_view>> HttpConnection::read_body(std::chrono::milliseconds limit) {
    stream_->lowest().expires_after(limit);
    while (!parser_.is_done()) {
        auto& body = parser_.get().body();
        body.data = piece_.data();
        body.size = piece_.size();
        boost::system::error_code error;
        co_await std::visit(
            [&](auto& socket) {
                return http::async_read_some(socket, buffer_, parser_,
                                             asio::redirect_error(asio::use_awaitable, error));
            },
            stream_->socket);
        if (error == http::error::need_buffer) error = {};
        if (error == beast::error::timeout)
            co_return Result<std::string_view>::failure("No more of the answer within the time limit");
        if (error)
            co_return Result<std::string_view>::failure("The answer was cut off (" + error.message() + ")");
        const std::size_t got = piece_.size() - body.size;
        if (got > 0) co_return Result<std::string_view>::success(std::string_view(piece_.data(), got));
    }
    co_return Result<std::string_view>::success(std::string_view());
}

void HttpConnection::close() {
    boost::system::error_code ignored;
    stream_->lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_->lowest().close();
}

}  // namespace orbitdesk::agent::servers
