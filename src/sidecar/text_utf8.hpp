#pragma once

#include <string>
#include <string_view>

namespace orbitdesk {

// Bytes as UTF-8 text; every ill-formed sequence (maximal subpart) becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes trailing Unicode white space (which covers a line's own CR and LF) from valid UTF-8.
std::string_view trim_trailing_whitespace(std::string_view text);

// Removes leading and trailing ASCII white space.
std::string_view trim_ascii(std::string_view text);

// Text between double quotes with quotes, backslashes and control characters escaped and
// invalid UTF-8 bytes written as \xNN, so a path shows unambiguously in a log line.
std::string quoted_for_log(std::string_view bytes);

}  // namespace orbitdesk
