#pragma once

#include <string>
#include <string_view>

namespace orbitdesk::commands {

bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal invalid subpart).
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace orbitdesk::commands
