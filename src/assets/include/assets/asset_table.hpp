#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace orbitdesk::assets {

// One file of the interface build, stored Brotli-compressed.
struct PackedAsset {
    std::string_view path;  // "/index.html", "/assets/...": leading "/", "/" separators
    std::span<const unsigned char> brotli;
    std::size_t size;  // bytes once decompressed
};

// A read-only table of packed files; the entries must be sorted by path.
class AssetTable {
public:
    explicit AssetTable(std::span<const PackedAsset> entries) : entries_(entries) {}

    const PackedAsset* find(std::string_view path) const;
    std::span<const PackedAsset> entries() const { return entries_; }

private:
    std::span<const PackedAsset> entries_;
};

}  // namespace orbitdesk::assets
