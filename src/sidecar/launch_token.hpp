#pragma once

#include <string>

#include "common/result.hpp"

namespace orbitdesk::sidecar {

// The environment variable through which a launched agent learns the token it must demand of
// every client. Never put on a command line: other users can read those.
inline constexpr const char* kAgentTokenVariable = "ORBITDESK_AGENT_TOKEN";

// A fresh launch token: 256 bits from the kernel's random source, as 64 lower-case hex digits.
// Fails only when the kernel cannot give randomness.
Result<std::string> make_launch_token();

}  // namespace orbitdesk::sidecar
