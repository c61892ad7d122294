#include "agent/servers/cut_message_id.hpp"

#include <charconv>

namespace orbitdesk::agent::servers {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::optional<std::int64_t> integer_at(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Walks the start of the message: the "id" member of the outer object, if it comes before the cut.
std::optional<std::int64_t> id_in_head(std::string_view head) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    bool expect_key = false;
    for (std::size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            if (depth == 1 && expect_key && head.substr(i, 4) == "\"id\"") {
                std::size_t at = i + 4;
                while (at < head.size() && is_space(head[at])) ++at;
                if (at >= head.size() || head[at] != ':') return std::nullopt;
                ++at;
                while (at < head.size() && is_space(head[at])) ++at;
                return integer_at(head.substr(at));
            }
            in_string = true;
            expect_key = false;
        } else if (c == '{' || c == '[') {
            ++depth;
            expect_key = c == '{' && depth == 1;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            expect_key = true;
        }
    }
    return std::nullopt;
}

// Reads the end of the message backwards: `"id": N }` closing the outer object.
std::optional<std::int64_t> id_in_tail(std::string_view tail) {
    const auto trim_end = [&tail] {
        while (!tail.empty() && is_space(tail.back())) tail.remove_suffix(1);
    };
    trim_end();
    if (tail.empty() || tail.back() != '}') return std::nullopt;
    tail.remove_suffix(1);
    trim_end();
    std::size_t start = tail.size();
    while (start > 0 && tail[start - 1] >= '0' && tail[start - 1] <= '9') --start;
    if (start > 0 && tail[start - 1] == '-') --start;
    const auto value = integer_at(tail.substr(start));
    tail = tail.substr(0, start);
    trim_end();
    if (!value || tail.empty() || tail.back() != ':') return std::nullopt;
    tail.remove_suffix(1);
    trim_end();
    if (!tail.ends_with("\"id\"")) return std::nullopt;
    tail.remove_suffix(4);
    trim_end();
    // The member before it, or the object's opening brace; never the inside of a string.
    if (tail.empty() || (tail.back() != ',' && tail.back() != '{')) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::int64_t> cut_message_id(std::string_view head, std::string_view tail) {
    if (const auto id = id_in_head(head)) return id;
    return id_in_tail(tail);
}

}  // namespace orbitdesk::agent::servers
