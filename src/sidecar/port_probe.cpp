#include "sidecar/port_probe.hpp"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>

#include "common/close_on_exec.hpp"

namespace orbitdesk::sidecar {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A blocking-style TCP client whose every step has its own time-out: each operation is started
// asynchronously and the private io_context runs until it completes or the time is up.
class TimedConnection {
public:
    explicit TimedConnection(std::chrono::milliseconds timeout) : socket_(io_), timeout_(timeout) {}

    bool connect(std::uint16_t port) {
        const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port);
        boost::system::error_code result = asio::error::timed_out;
        socket_.open(tcp::v4(), result);
        if (result) return false;
        // Asio opens sockets without the flag; a program started meanwhile must not inherit it.
        set_close_on_exec(socket_.native_handle());
        result = asio::error::timed_out;
        socket_.async_connect(loopback, [&](const boost::system::error_code& ec) { result = ec; });
        run();
        return !result;
    }

    void write(const std::string& text) {
        asio::async_write(socket_, asio::buffer(text), [](const boost::system::error_code&, std::size_t) {});
        run();
    }

    void read_one_byte() {
        asio::async_read(socket_, asio::buffer(byte_), [](const boost::system::error_code&, std::size_t) {});
        run();
    }

    void shutdown_and_close() {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

private:
    // Runs the pending operation for at most the time-out; an unfinished one is cancelled by
    // closing the socket and then drained so its handler never outlives this object.
    void run() {
        io_.restart();
        io_.run_for(timeout_);
        if (!io_.stopped()) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            io_.run();
        }
    }

    asio::io_context io_;
    tcp::socket socket_;
    std::chrono::milliseconds timeout_;
    std::array<char, 1> byte_{};
};

}  // namespace

bool is_port_in_use(std::uint16_t port) {
    TimedConnection connection(100ms);
    const bool connected = connection.connect(port);
    connection.shutdown_and_close();
    return connected;
}

bool http_probe_ws_port(std::uint16_t port) {
    TimedConnection connection(200ms);
    if (!connection.connect(port)) return false;
    connection.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nConnection: close\r\n\r\n");
    connection.read_one_byte();
    connection.shutdown_and_close();
    return true;
}

}  // namespace orbitdesk::sidecar
