#pragma once

#include <cstdint>

namespace orbitdesk::sidecar {

// True when something accepts a TCP connection on 127.0.0.1:port within 100 ms; the connection
// is closed at once without sending anything. Blocking; never fails, logs nothing.
bool is_port_in_use(std::uint16_t port);

// Readiness probe: connects to 127.0.0.1:port within 200 ms, sends a plain HTTP GET and reads
// at most one byte (200 ms each). Only the connect decides the answer. Blocking; never fails.
bool http_probe_ws_port(std::uint16_t port);

}  // namespace orbitdesk::sidecar
