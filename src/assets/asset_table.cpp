#include "assets/asset_table.hpp"

#include <algorithm>

namespace orbitdesk::assets {

const PackedAsset* AssetTable::find(std::string_view path) const {
    auto found =
        std::lower_bound(entries_.begin(), entries_.end(), path,
                         [](const PackedAsset& entry, std::string_view key) { return entry.path < key; });
    if (found == entries_.end() || found->path != path) return nullptr;
    return &*found;
}

}  // namespace orbitdesk::assets
