#pragma once

#include <string_view>

namespace orbitdesk::assets {

// The content type served for a file, from its extension (case-insensitive). Module scripts must
// be served as JavaScript or the webview refuses to run them.
std::string_view content_type_for(std::string_view path);

}  // namespace orbitdesk::assets
