#include "agent/json_document.hpp"

namespace orbitdesk::agent {

std::string to_wire_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Enough for an MCP server's arguments and environment (mcp_json > mcpServers > name > args).
constexpr int kIndentedLevels = 5;

void append_indented(const Json& value, int level, std::string& out) {
    if (level >= kIndentedLevels || !value.is_structured() || value.empty()) {
        out += to_wire_text(value);
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    bool first = true;
    for (auto member = value.begin(); member != value.end(); ++member) {
        out += first ? "\n" : ",\n";
        first = false;
        out.append(static_cast<std::size_t>(2 * (level + 1)), ' ');
        if (object) {
            out += to_wire_text(Json(member.key()));
            out += ": ";
        }
        append_indented(*member, level + 1, out);
    }
    out += '\n';
    out.append(static_cast<std::size_t>(2 * level), ' ');
    out += object ? '}' : ']';
}

}  // namespace

std::optional<Json> parse_json_limited(std::string_view text, bool& too_deep) {
    too_deep = false;
    // An object or array starts at the depth of its parent (0 for the outermost one).
    const Json::parser_callback_t watch_depth = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth >= kMaxJsonNesting) too_deep = true;
        return !too_deep;
    };
    Json document = Json::parse(text, watch_depth, false);
    if (document.is_discarded() || too_deep) return std::nullopt;
    return document;
}

std::string to_file_text(const Json& document) {
    std::string out;
    append_indented(document, 0, out);
    out += '\n';
    return out;
}

}  // namespace orbitdesk::agent
