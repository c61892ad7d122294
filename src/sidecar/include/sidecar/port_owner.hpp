#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orbitdesk::sidecar {

// A listening TCP socket as a /proc/net/tcp or /proc/net/tcp6 line shows it.
struct TcpListener {
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;

    bool operator==(const TcpListener&) const = default;
};

// The sockets of a /proc/net/tcp or /proc/net/tcp6 table that listen on `port` at an address
// that takes connections to 127.0.0.1: 127.0.0.1 or 0.0.0.0, and ::, ::ffff:127.0.0.1 or
// ::ffff:0.0.0.0. Lines that do not parse are skipped.
std::vector<TcpListener> loopback_listeners_in(std::string_view table, std::uint16_t port);

// Whether 127.0.0.1:port is served by this user alone: something listens there, every such
// listener belongs to this process's effective user and, given `launched`, is a socket that
// process holds. Reads /proc/net/tcp, /proc/net/tcp6 and /proc/PID/fd; what cannot be read
// counts as not ours.
bool port_served_by_this_user(std::uint16_t port, std::optional<pid_t> launched);

}  // namespace orbitdesk::sidecar
