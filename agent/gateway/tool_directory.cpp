#include "agent/gateway/tool_directory.hpp"

#include <cstdint>
#include <cstdio>

namespace orbitdesk::gateway {

namespace {

constexpr std::size_t kHashSuffixLength = 9;  // '_' and eight hex digits

bool is_allowed_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string sanitized(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (!is_allowed_char(c)) c = '-';
    }
    return out;
}

// FNV-1a: the same original name gets the same suffix on every run and every machine.
std::string hash_suffix(std::string_view original) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : original) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char text[kHashSuffixLength + 1];
    std::snprintf(text, sizeof text, "_%08x", static_cast<unsigned>(hash ^ (hash >> 32)));
    return text;
}

std::string with_hash(const std::string& name, std::string_view original) {
    return name.substr(0, kMaxToolNameLength - kHashSuffixLength) + hash_suffix(original);
}

// Adds each entry under its routed name to `listed` and `routes`.
void add_routed(const std::string& server_id, const std::vector<Json>& entries, Json& listed,
                std::map<std::string, ToolRoute, std::less<>>& routes) {
    for (const auto& entry : entries) {
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const std::string own_name = name->get<std::string>();
        const std::string original = server_id + "_" + own_name;
        std::string exposed = sanitized(original);
        if (exposed.size() > kMaxToolNameLength || routes.contains(exposed))
            exposed = with_hash(exposed, original);
        // A clash even with the suffix: salt the hash until the name is free.
        for (int salt = 1; routes.contains(exposed); ++salt) {
            exposed = with_hash(sanitized(original), original + "#" + std::to_string(salt));
        }
        Json routed = entry;
        routed["name"] = exposed;
        listed.push_back(std::move(routed));
        routes.emplace(exposed, ToolRoute{server_id, own_name});
    }
}

// Adds each entry whose `key` (uri, uriTemplate) no earlier server listed.
void add_by_uri(const std::string& server_id, const std::vector<Json>& entries, const char* key, Json& listed,
                std::map<std::string, std::string, std::less<>>& servers, std::vector<std::string>& clashes) {
    for (const auto& entry : entries) {
        const auto uri = entry.find(key);
        if (uri == entry.end() || !uri->is_string()) continue;
        const auto [owner, added] = servers.emplace(uri->get<std::string>(), server_id);
        if (!added) {
            if (owner->second != server_id) {
                clashes.push_back(
                    std::string(std::string_view(key) == "uri" ? "the resource " : "the template ") +
                    owner->first + " (served by " + owner->second + ", also listed by " + server_id + ")");
            }
            continue;
        }
        listed.push_back(entry);
    }
}

}  // namespace

ToolDirectory build_tool_directory(const std::vector<ServerTools>& servers) {
    ToolDirectory directory;
    for (const auto& server : servers) {
        add_routed(server.server_id, server.tools, directory.tools, directory.routes);
        add_routed(server.server_id, server.prompts, directory.prompts, directory.prompt_routes);
        add_by_uri(server.server_id, server.resources, "uri", directory.resources, directory.resource_servers,
                   directory.clashes);
        add_by_uri(server.server_id, server.resource_templates, "uriTemplate", directory.resource_templates,
                   directory.template_servers, directory.clashes);
    }
    return directory;
}

ToolDirectory::UriOwners ToolDirectory::owners_of_uri(std::string_view uri) const {
    UriOwners owners;
    if (const auto listed = resource_servers.find(uri); listed != resource_servers.end()) {
        owners.server = &listed->second;
        return owners;
    }
    // Templates are listed in id order of their servers.
    for (const auto& listed : resource_templates) {
        const auto& uri_template = listed["uriTemplate"].get_ref<const std::string&>();
        if (!matches_uri_template(uri_template, uri)) continue;
        const auto entry = template_servers.find(uri_template);
        if (!owners.server) {
            owners.server = &entry->second;
            owners.uri_template = &entry->first;
        } else if (entry->second != *owners.server) {
            owners.other_server = &entry->second;
            owners.other_template = &entry->first;
            break;
        }
    }
    return owners;
}

bool matches_uri_template(std::string_view uri_template, std::string_view uri) {
    // The literal pieces between expressions follow one another in the URI, each expression taking
    // at least one character; the last piece ends the URI.
    std::size_t at = 0;
    bool after_expression = false;
    for (;;) {
        const std::size_t open = uri_template.find('{');
        const std::string_view literal = uri_template.substr(0, open);
        if (open == std::string_view::npos) {
            if (!after_expression) return uri.substr(at) == literal;
            return uri.size() > at + literal.size() && uri.ends_with(literal);
        }
        std::size_t found = at;
        if (after_expression) {
            found = literal.empty() ? at + 1 : uri.find(literal, at + 1);
            if (found == std::string_view::npos || found > uri.size()) return false;
        } else if (uri.substr(at, literal.size()) != literal) {
            return false;
        }
        at = found + literal.size();
        const std::size_t close = uri_template.find('}', open);
        if (close == std::string_view::npos) return false;
        uri_template.remove_prefix(close + 1);
        after_expression = true;
    }
}

}  // namespace orbitdesk::gateway
