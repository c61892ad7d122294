#include "sidecar/port_probe.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <chrono>
#include <future>
#include <string>

namespace orbitdesk::sidecar {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A loopback listener on a free port; the port is free again once it is destroyed.
struct Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)};
    std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::uint16_t closed_port() {
    Listener listener;
    return listener.port();
}

TEST(IsPortInUseTest, TrueOnlyWhileSomethingListens) {
    Listener listener;
    EXPECT_TRUE(is_port_in_use(listener.port()));
    EXPECT_FALSE(is_port_in_use(closed_port()));
}

TEST(HttpProbeTest, FalseWhenNothingListens) { EXPECT_FALSE(http_probe_ws_port(closed_port())); }

// A listener that accepts and never answers still counts as ready, after at most about 200 ms of
// reading; what it receives is the plain GET request.
TEST(HttpProbeTest, SilentListenerIsReadyAndReceivesThePlainRequest) {
    Listener listener;
    const auto port = listener.port();
    std::promise<void> probe_done;
    auto released = probe_done.get_future();
    auto received = std::async(std::launch::async, [&] {
        tcp::socket peer(listener.io);
        listener.acceptor.accept(peer);
        std::string request;
        boost::system::error_code ec;
        asio::read_until(peer, asio::dynamic_buffer(request), "\r\n\r\n", ec);
        // Keep the connection open and silent until the probe has given up reading.
        released.wait_for(std::chrono::seconds(5));
        return request;
    });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(http_probe_ws_port(port));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    probe_done.set_value();
    // Without its read time-out the probe would sit here until the peer lets go after 5 s.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(received.get(),
              "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace orbitdesk::sidecar
