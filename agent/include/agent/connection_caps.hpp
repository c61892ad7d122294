#pragma once

#include <cstddef>
#include <cstdint>

namespace orbitdesk::agent {

// Descriptors kept out of the caps: the app's link, the servers' pipes, files, the log.
inline constexpr std::uint64_t kReservedDescriptors = 256;

// How many connections other than WebSocket links may be open at once: those still sending their
// first request (plain HTTP, or not yet known) and those of the MCP endpoint.
struct ConnectionCaps {
    std::size_t awaiting_request = 0;
    std::size_t mcp = 0;
};

// Half of the descriptors beyond the reserve, between 32 and 1024 in all, split evenly.
ConnectionCaps connection_caps_for(std::uint64_t open_files_limit);

// Sized from this process's soft limit on open files.
ConnectionCaps connection_caps_now();

// Raises this process's soft limit on open files to its hard limit.
void raise_open_files_limit();

}  // namespace orbitdesk::agent
