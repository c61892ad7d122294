#pragma once

#include <nlohmann/json.hpp>

namespace orbitdesk::agent::servers {

// The tools of the built-in "orbitdesk" server (file and shell operations of the agent itself),
// as listed in its installed record: name, description and inputSchema of each.
nlohmann::ordered_json builtin_tool_list();

}  // namespace orbitdesk::agent::servers
