#include "assets/asset_lookup.hpp"

namespace orbitdesk::assets {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kIndex = "/index.html";

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                decoded.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        decoded.push_back(text[i]);
    }
    return decoded;
}

LookupResult lookup_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) path = kIndex;
    if (!path.starts_with('/')) path.insert(path.begin(), '/');

    for (const std::string& candidate : {path, path + ".html", path + std::string(kIndex)}) {
        if (const PackedAsset* asset = table.find(candidate)) return {asset, false};
    }
    return {table.find(kIndex), true};
}

}  // namespace orbitdesk::assets
