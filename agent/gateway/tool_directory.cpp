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

}  // namespace

ToolDirectory build_tool_directory(const std::vector<ServerTools>& servers) {
    ToolDirectory directory;
    for (const auto& server : servers) {
        for (const auto& tool : server.tools) {
            const auto name = tool.find("name");
            if (name == tool.end() || !name->is_string()) continue;
            const std::string tool_name = name->get<std::string>();
            const std::string original = server.server_id + "_" + tool_name;
            std::string exposed = sanitized(original);
            if (exposed.size() > kMaxToolNameLength || directory.routes.contains(exposed)) {
                exposed = with_hash(exposed, original);
            }
            // A clash even with the suffix: salt the hash until the name is free.
            for (int salt = 1; directory.routes.contains(exposed); ++salt) {
                exposed = with_hash(sanitized(original), original + "#" + std::to_string(salt));
            }
            Json listed = tool;
            listed["name"] = exposed;
            directory.tools.push_back(std::move(listed));
            directory.routes.emplace(exposed, ToolRoute{server.server_id, tool_name});
        }
    }
    return directory;
}

}  // namespace orbitdesk::gateway
