#pragma once

#include <string>
#include <string_view>

namespace orbitdesk::deep_link {

// The content of a mimeapps.list with `mime_type` mapped to `desktop_id` in its
// [Default Applications] group. Every other line is kept byte for byte: an existing entry for the
// type is replaced in place, otherwise the entry is added at the end of the group, and the group is
// appended when the file has none. Text that already maps the type this way comes back unchanged.
std::string with_default_application(std::string_view mimeapps_text, std::string_view mime_type,
                                     std::string_view desktop_id);

}  // namespace orbitdesk::deep_link
