#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::deep_link {

// The Exec= value that starts `executable` with the opened link as its one argument. The path is
// quoted and escaped by the Desktop Entry rules (quoting, then the string escapes, "%" doubled) so
// that spaces, quotes, "$", backslashes or "%u" in it stay part of the path and can never become
// arguments or field codes. Fails for a relative path, one that is not UTF-8 or one holding
// control characters other than tab, line feed and carriage return.
Result<std::string> exec_line_for(const std::filesystem::path& executable);

// A desktop entry that makes `executable` the handler of `scheme` links. It is hidden from menus:
// it exists for the link association only.
Result<std::string> url_handler_desktop_entry(std::string_view application_name,
                                              const std::filesystem::path& executable,
                                              std::string_view scheme);

}  // namespace orbitdesk::deep_link
