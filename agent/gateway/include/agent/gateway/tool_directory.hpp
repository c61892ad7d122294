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

// What clients of every server see, and the way back from each entry to the server that owns it.
struct ToolDirectory {
    Json tools = Json::array();
    std::map<std::string, ToolRoute, std::less<>> routes;
    // Prompts are named and routed as tools are (`tool` is the prompt's own name).
    Json prompts = Json::array();
    std::map<std::string, ToolRoute, std::less<>> prompt_routes;
    // Resources and templates keep their URIs: a URI two servers list is served (and listed) by
    // the first in id order.
    Json resources = Json::array();
    Json resource_templates = Json::array();
    std::map<std::string, std::string, std::less<>> resource_servers;  // uri -> server id
    std::map<std::string, std::string, std::less<>> template_servers;  // uriTemplate -> server id
    // Each URI or template a later server also listed: "the resource URI (served by A, also
    // listed by B)".
    std::vector<std::string> clashes;

    // Who serves a URI: the server that lists it, else the servers of the templates it matches,
    // in id order (the first serves it).
    struct UriOwners {
        const std::string* server = nullptr;  // nullptr when none does
        // By template: the first matching template, and the first of another server, if any.
        const std::string* uri_template = nullptr;
        const std::string* other_server = nullptr;
        const std::string* other_template = nullptr;
    };
    [[nodiscard]] UriOwners owners_of_uri(std::string_view uri) const;
};

// Lists every tool and prompt as "<server>_<name>": other characters become '-', a name too long
// is cut and given a stable hash suffix of the original, and so is a name that clashes with an
// earlier one. `servers` come in id order.
ToolDirectory build_tool_directory(const std::vector<ServerTools>& servers);

// Whether a URI matches a URI template: each {expression} stands for one or more characters.
bool matches_uri_template(std::string_view uri_template, std::string_view uri);

}  // namespace orbitdesk::gateway
