#pragma once

#include <spdlog/logger.h>

#include <memory>

namespace orbitdesk::agent {

inline constexpr const char* kAgentLogName = "orbitdesk_agent";

// The agent's own logger, writing every record to standard output and flushing each one so a
// supervising process sees lines as they happen. Not registered globally: several agents may
// live in one test process.
std::shared_ptr<spdlog::logger> make_agent_logger();

}  // namespace orbitdesk::agent
