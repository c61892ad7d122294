#pragma once

#include "common/result.hpp"
#include "platform/asset_source.hpp"

namespace orbitdesk::app {

// The page's files answered from the interface build compiled into the executable. Fails when the
// compiled-in build has no "/index.html".
Result<platform::AssetSource> packaged_interface();

}  // namespace orbitdesk::app
