#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orbitdesk::agent {

// Insertion order matters on the wire: the interface lists installed servers in record order.
using Json = nlohmann::ordered_json;

// Deeper documents are refused before anything walks them recursively, whether they come from a
// client or from a file.
inline constexpr int kMaxJsonNesting = 64;

// Parses one JSON document; nothing when it is not valid JSON or nested deeper than
// kMaxJsonNesting levels (then `too_deep` is set).
std::optional<Json> parse_json_limited(std::string_view text, bool& too_deep);

// Compact text for the wire. Strings from outside (headers, a server's output) may hold invalid
// UTF-8: it is replaced rather than thrown over, so no such value can stop an answer.
std::string to_wire_text(const Json& value);

// Text for a file people may read and edit: the outer levels one member per line, indented by
// two spaces, deeper values compact, so the text stays proportional to the document however
// deeply it nests. Ends with a line feed.
std::string to_file_text(const Json& document);

}  // namespace orbitdesk::agent
