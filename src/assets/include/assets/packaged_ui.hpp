#pragma once

#include <span>

#include "assets/asset_table.hpp"

namespace orbitdesk::assets {

// The interface build compiled into the executable (generated at build time), sorted by path.
std::span<const PackedAsset> packaged_ui_entries();

}  // namespace orbitdesk::assets
