#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orbitdesk::agent::servers {

// The integer "id" of a JSON-RPC message too large to read whole, from what is kept of it: its
// first bytes (`head`) and its last ones (`tail`). Found when the id comes before the cut, or is
// the message's last member; otherwise nothing.
std::optional<std::int64_t> cut_message_id(std::string_view head, std::string_view tail);

}  // namespace orbitdesk::agent::servers
