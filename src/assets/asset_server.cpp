#include "assets/asset_server.hpp"

#include "assets/asset_lookup.hpp"
#include "assets/brotli_decode.hpp"
#include "assets/content_type.hpp"
#include "logging/shell_log.hpp"

namespace orbitdesk::assets {

Result<ServedFile> serve_asset(const AssetTable& table, std::string_view request_path) {
    LookupResult found = lookup_asset(table, request_path);
    if (found.asset == nullptr) {
        return Result<ServedFile>::failure("asset not found: " + std::string(request_path));
    }
    if (found.fell_back_to_index) {
        logging::shell_log().debug("Asset {} not found; serving /index.html", request_path);
    }
    Result<std::string> body = brotli_decompress(found.asset->brotli, found.asset->size);
    if (!body) return Result<ServedFile>::failure(std::string(found.asset->path) + ": " + body.error());
    return Result<ServedFile>::success(ServedFile{std::string(found.asset->path), std::move(body).value(),
                                                  std::string(content_type_for(found.asset->path))});
}

}  // namespace orbitdesk::assets
