#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "platform/asset_source.hpp"
#include "platform/page_grant.hpp"

namespace orbitdesk::platform {

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::span<const unsigned char> rgba;  // width * height * 4 bytes, non-premultiplied
};

struct WindowConfig {
    std::string label;
    std::string page;  // path under the app's origin, e.g. "index.html"
    std::string title;
    int width = 800;  // inner size in logical pixels
    int height = 600;
    bool resizable = true;
    bool decorated = true;
    WindowIcon icon;
};

// Everything the window shell is built from; compiled into the executable.
struct AppConfig {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    AssetSource assets;
    PagePermissions permissions;
};

}  // namespace orbitdesk::platform
