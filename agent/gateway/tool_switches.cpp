#include "agent/gateway/tool_switches.hpp"

namespace orbitdesk::gateway {

std::set<std::string> switched_off_tools(const Json& installed_entry) {
    std::set<std::string> names;
    if (!installed_entry.is_object()) return names;
    const auto listed = installed_entry.find("disabledTools");
    if (listed == installed_entry.end() || !listed->is_array()) return names;
    for (const auto& name : *listed) {
        if (name.is_string()) names.insert(name.get<std::string>());
    }
    return names;
}

std::vector<Json> switched_on(const std::vector<Json>& tools, const std::set<std::string>& switched_off) {
    if (switched_off.empty()) return tools;
    std::vector<Json> kept;
    kept.reserve(tools.size());
    for (const auto& tool : tools) {
        const auto name = tool.find("name");
        if (name != tool.end() && name->is_string() && switched_off.contains(name->get<std::string>()))
            continue;
        kept.push_back(tool);
    }
    return kept;
}

}  // namespace orbitdesk::gateway
