#pragma once

#include <set>
#include <string>
#include <vector>

#include "agent/gateway/tool_backend.hpp"

namespace orbitdesk::gateway {

// The tools the user switched off in one installed entry (its "disabledTools", names as the
// server lists them). Names the server does not list (any more) are kept, so a tool that goes
// away and comes back keeps its switch.
std::set<std::string> switched_off_tools(const Json& installed_entry);

// The tools without those switched off.
std::vector<Json> switched_on(const std::vector<Json>& tools, const std::set<std::string>& switched_off);

}  // namespace orbitdesk::gateway
