#pragma once

#include <string>
#include <string_view>

namespace orbitdesk {

// Text from outside made safe for one log line: a double quote or backslash gets a backslash in
// front, and control characters are written as escapes (\n, \r, \t, \0, or \u{7f} for the
// others), so that an argument can neither break the line nor pose as a separate record.
// Ill-formed UTF-8 is shown as U+FFFD.
std::string escape_for_log(std::string_view text);

// The escaped text between double quotes, e.g. for a path in a log line.
std::string quoted_for_log(std::string_view text);

}  // namespace orbitdesk
