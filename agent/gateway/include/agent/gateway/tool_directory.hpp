#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/gateway/tool_backend.hpp"

namespace orbitdesk::gateway {

// Model providers reject a whole tool list over one name outside ^[a-zA-Z0-9_-]{1,64}$.
inline constexpr std::size_t kMaxToolNameLength = 64;

struct ToolRoute {
    std::string server_id;
    std::string tool;
};

// The tool list clients see and the way back from each listed name to the server that owns it.
struct ToolDirectory {
    Json tools = Json::array();
    std::map<std::string, ToolRoute, std::less<>> routes;
};

// Lists every tool as "<server>_<tool>": other characters become '-', a name too long is cut and
// given a stable hash suffix of the original, and so is a name that clashes with an earlier one.
ToolDirectory build_tool_directory(const std::vector<ServerTools>& servers);

}  // namespace orbitdesk::gateway
