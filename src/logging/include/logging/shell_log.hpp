#pragma once

#include <spdlog/logger.h>

namespace orbitdesk::logging {

inline constexpr const char* kLogTarget = "orbitdesk_edge_lib";

// The shell's one logger (target "orbitdesk_edge_lib"). Until the setup step installs the
// real sinks it has none, so records written before logging is set up are discarded.
spdlog::logger& shell_log();

}  // namespace orbitdesk::logging
