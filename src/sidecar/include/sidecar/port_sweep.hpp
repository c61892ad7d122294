#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::sidecar {

// The process ids in lsof's terse (-t) listing: one per line, trimmed; lines that are not a
// positive decimal number are skipped, so nothing but a real pid ever reaches kill.
std::vector<std::string> parse_pid_listing(std::string_view listing);

// Kills (kill -9) every process that listens on the TCP port, as lsof reports them, logging
// "Killed process with PID: {}" after each attempt. Clients connected to the port are left
// alone. Without a runnable lsof nothing is killed.
void kill_port_listeners(std::uint16_t port);

}  // namespace orbitdesk::sidecar
