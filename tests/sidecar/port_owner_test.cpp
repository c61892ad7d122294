#include "sidecar/port_owner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orbitdesk::sidecar {
namespace {

constexpr const char* kTcpTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
constexpr const char* kTcp6Titles =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue "
    "tr "
    "tm->when retrnsmt   uid  timeout inode\n";

struct TableLine {
    const char* what;
    std::string line;
    // Set for a listener on 9528 (0x2538) that takes connections to 127.0.0.1.
    std::optional<TcpListener> listed;
};

std::string tcp_line(const std::string& local, const char* state, const std::string& uid, int inode) {
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " + uid +
           "        0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}

std::string tcp6_line(const std::string& local, const char* state, const std::string& uid, int inode) {
    return "   0: " + local + " 00000000000000000000000000000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000 " + uid + "        0 " + std::to_string(inode) +
           " 1 0000000000000000 100 0 0 10 0\n";
}

// Sample lines as the kernel prints them on this (little-endian) machine: each line alone, then
// each table whole.
TEST(PortOwnerTest, ListsTheListenersOfThePortThatTakeLoopbackConnections) {
    const std::vector<TableLine> v4 = {
        {"127.0.0.1", tcp_line("0100007F:2538", "0A", "1000", 41001), TcpListener{1000, 41001}},
        {"0.0.0.0", tcp_line("00000000:2538", "0A", "0", 41002), TcpListener{0, 41002}},
        {"an established connection", tcp_line("0100007F:2538", "01", "1000", 41003), std::nullopt},
        {"another port", tcp_line("0100007F:2539", "0A", "1000", 41004), std::nullopt},
        {"10.0.0.5", tcp_line("0500000A:2538", "0A", "65534", 41005), std::nullopt},
        {"127.0.0.2", tcp_line("0200007F:2538", "0A", "65534", 41006), std::nullopt},
        {"a cut line", "   7: 0100007F:2538 00000000:0000 0A 00000000:00000000\n", std::nullopt},
        {"a uid that is no number", tcp_line("0100007F:2538", "0A", "1x00", 41008), std::nullopt},
        {"a port that is no number", tcp_line("0100007F:25G8", "0A", "1000", 41009), std::nullopt},
    };
    const std::vector<TableLine> v6 = {
        {"::", tcp6_line("00000000000000000000000000000000:2538", "0A", "65534", 52001),
         TcpListener{65534, 52001}},
        {"::ffff:127.0.0.1", tcp6_line("0000000000000000FFFF00000100007F:2538", "0A", "1000", 52002),
         TcpListener{1000, 52002}},
        {"::ffff:0.0.0.0", tcp6_line("0000000000000000FFFF000000000000:2538", "0A", "1000", 52003),
         TcpListener{1000, 52003}},
        {"::1", tcp6_line("00000000000000000000000001000000:2538", "0A", "65534", 52004), std::nullopt},
        {"::ffff:10.0.0.5", tcp6_line("0000000000000000FFFF00000500000A:2538", "0A", "65534", 52005),
         std::nullopt},
    };
    for (const auto& [titles, lines] :
         std::vector<std::pair<std::string, std::vector<TableLine>>>{{kTcpTitles, v4}, {kTcp6Titles, v6}}) {
        std::string table = titles;
        std::vector<TcpListener> expected;
        for (const auto& line : lines) {
            table += line.line;
            if (line.listed) expected.push_back(*line.listed);
            const auto alone = loopback_listeners_in(titles + line.line, 9528);
            EXPECT_EQ(alone,
                      line.listed ? std::vector<TcpListener>{*line.listed} : std::vector<TcpListener>{})
                << line.what;
        }
        EXPECT_EQ(loopback_listeners_in(table, 9528), expected);
    }
    EXPECT_TRUE(loopback_listeners_in("", 9528).empty());
}

}  // namespace
}  // namespace orbitdesk::sidecar
