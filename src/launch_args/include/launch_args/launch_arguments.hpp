#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::launch_args {

// The process's arguments exactly as the system passed them (first the path the executable was
// started by), read afresh from /proc/self/cmdline so that toolkit option parsing cannot have
// removed any. Bytes, not necessarily UTF-8.
std::vector<std::string> read_process_arguments(std::string_view cmdline_file = "/proc/self/cmdline");

// Raw arguments as text (what get_cli_args answers, keys unredacted): every argument becomes valid
// UTF-8, ill-formed bytes turning into U+FFFD.
std::vector<std::string> to_utf8_arguments(const std::vector<std::string>& raw_arguments);

// Logs the argument list, one detection line per API-key link in argument order, and the note that
// the interface handles deep links. Never fails and never logs a whole key.
void log_launch_arguments(const std::vector<std::string>& arguments);

}  // namespace orbitdesk::launch_args
