/*
 * Splits a JSON array into pages for the MCP list methods. Each page after the first is reached
 * through a cursor naming the list, its generation and an offset. list_page refuses a cursor of
 * another list, of an older generation, or one pointing outside the list, so a client paging
 * through a list that has since changed must start again.
 */
#include "agent/gateway/list_paging.hpp"

#include <algorithm>
#include <charconv>

namespace orbitdesk::gateway {

namespace {

// "<list>.<generation>.<offset>": opaque to clients, read back only by parse_offset.
std::string make_cursor(const ListVersion& version, std::size_t offset) {
    return std::string(version.list) + "." + std::to_string(version.generation) + "." +
           std::to_string(offset);
}

// Only the whole text as an unsigned decimal number counts: "", "7a" and "-1" all give nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// For list "tools" at generation 3, "tools.3.50" gives 50, while "tools.2.50" or "prompts.3.50"
// give nothing.
std::optional<std::size_t> parse_offset(std::string_view cursor, const ListVersion& version) {
    if (!cursor.starts_with(version.list) || cursor.substr(version.list.size(), 1) != ".")
        return std::nullopt;
    cursor.remove_prefix(version.list.size() + 1);
    const std::size_t dot = cursor.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const auto generation = parse_number(cursor.substr(0, dot));
    const auto offset = parse_number(cursor.substr(dot + 1));
    if (!generation || !offset || *generation != version.generation) return std::nullopt;
    return static_cast<std::size_t>(*offset);
}

}  // namespace

std::optional<Json> list_page(const Json& entries, const ListVersion& version, const Json& cursor,
                              std::size_t page_size) {
    std::size_t offset = 0;
    if (!cursor.is_null()) {
        const auto parsed =
            cursor.is_string() ? parse_offset(cursor.get_ref<const std::string&>(), version) : std::nullopt;
        // Only cursors we handed out: each points inside the list, past its first page.
        if (!parsed || *parsed == 0 || *parsed >= entries.size()) return std::nullopt;
        offset = *parsed;
    }
    // A page size of 0 is taken as 1, so every page moves forward.
    const std::size_t size = std::max<std::size_t>(page_size, 1);
    // With 25 entries, offset 20 and size 10, end is 25: five entries and no nextCursor.
    const std::size_t end = std::min(entries.size(), offset + size);
    Json page = Json::array();
    for (std::size_t at = offset; at < end; ++at) page.push_back(entries[at]);
    Json result{{std::string(version.list), std::move(page)}};
    // The cursor points at `end`, which is nonzero and inside the list, so it passes the check
    // above when it comes back.
    if (end < entries.size()) result["nextCursor"] = make_cursor(version, end);
    return result;
}

}  // namespace orbitdesk::gateway
