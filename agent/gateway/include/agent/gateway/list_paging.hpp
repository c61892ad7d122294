#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/gateway/tool_backend.hpp"

namespace orbitdesk::gateway {

// One list a client of every server pages through, and the version of it a cursor was made for:
// a cursor outlives no change of its list, so a client that pages through sees each entry once.
struct ListVersion {
    std::string_view list;  // "tools", "prompts", "resources", "resourceTemplates"
    std::uint64_t generation = 0;
};

// The page of `entries` a cursor leads to, under `list` with its `nextCursor` when more follow.
// Nothing when the cursor is not one of ours for this version of the list: the client gets
// -32602. A null cursor is the first page.
std::optional<Json> list_page(const Json& entries, const ListVersion& version, const Json& cursor,
                              std::size_t page_size);

}  // namespace orbitdesk::gateway
