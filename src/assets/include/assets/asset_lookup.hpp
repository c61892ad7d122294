#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace orbitdesk::assets {

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as it is.
std::string percent_decode(std::string_view text);

struct LookupResult {
    const PackedAsset* asset = nullptr;  // null only when the table has no "/index.html" either
    bool fell_back_to_index = false;     // nothing matched: the answer is "/index.html"
};

// Finds the file for a request path: drop one trailing "/", percent-decode, an empty path means the
// index page; then the path itself, the path + ".html", the path + "/index.html", and finally
// "/index.html" (there is no not-found answer, so client-side routes get the page).
LookupResult lookup_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orbitdesk::assets
