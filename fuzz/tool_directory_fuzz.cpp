// Any server ids and tool names (any bytes, any length, clashing or not) through the name
// directory. Checks: every listed name matches ^[a-zA-Z0-9_-]{1,64}$, no two tools share one,
// each name routes back to the server and tool it was made from, and the listing keeps every
// other field of the tool and the servers' order.
//
// Input: lines; a line "#<id>" starts a server, every other line is one of its tools' names.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "agent/gateway/tool_directory.hpp"

namespace {

using orbitdesk::gateway::Json;
using orbitdesk::gateway::ServerTools;

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_allowed_name(const std::string& name) {
    if (name.empty() || name.size() > orbitdesk::gateway::kMaxToolNameLength) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::vector<ServerTools> servers_from(std::string_view text) {
    std::vector<ServerTools> servers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t newline = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, newline - start);
        start = newline + 1;
        if (!line.empty() && line.front() == '#') {
            servers.push_back(ServerTools{std::string(line.substr(1)), {}});
            continue;
        }
        if (servers.empty()) servers.push_back(ServerTools{"srv", {}});
        // Every few tools has no usable name, as a careless server may list them.
        if (line == "!") {
            servers.back().tools.push_back(Json{{"name", 7}});
            continue;
        }
        servers.back().tools.push_back(
            Json{{"name", std::string(line)}, {"description", servers.back().tools.size()}});
    }
    return servers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto servers = servers_from(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto directory = orbitdesk::gateway::build_tool_directory(servers);

    std::set<std::string> names;
    std::size_t listed = 0;
    for (const auto& server : servers) {
        for (const auto& tool : server.tools) {
            if (!tool["name"].is_string()) continue;
            check(listed < directory.tools.size());
            const Json& entry = directory.tools[listed++];
            const std::string name = entry["name"].get<std::string>();
            check(is_allowed_name(name));
            check(names.insert(name).second);
            const auto route = directory.routes.find(name);
            check(route != directory.routes.end());
            check(route->second.server_id == server.server_id);
            check(route->second.tool == tool["name"].get<std::string>());
            check(entry["description"] == tool["description"]);
        }
    }
    check(listed == directory.tools.size());
    check(directory.routes.size() == names.size());
    return 0;
}
