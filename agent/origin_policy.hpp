#pragma once

#include <optional>
#include <string_view>

namespace orbitdesk::agent {

inline constexpr std::string_view kAppOrigin = "orbitdesk://localhost";

// Whether a WebSocket upgrade carrying this Origin header may drive the agent. Allowed: no Origin
// at all (local tools), the app's own page, and pages served from loopback (http or https on
// localhost or 127.0.0.1, any port). Anything else is a web page in the user's browser, which
// must not be able to install a server and so run a command.
bool is_allowed_origin(std::optional<std::string_view> origin);

}  // namespace orbitdesk::agent
