#pragma once

#include <string>
#include <string_view>

#include "assets/asset_table.hpp"
#include "common/result.hpp"

namespace orbitdesk::assets {

struct ServedFile {
    std::string path;  // the table key that answered
    std::string body;  // decompressed bytes
    std::string content_type;
};

// Answers a request path from the table (lookup order of lookup_asset), decompressed. Falling back
// to the index page is written to the log at debug level.
Result<ServedFile> serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace orbitdesk::assets
