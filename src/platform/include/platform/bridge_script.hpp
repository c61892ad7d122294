#pragma once

#include <string>
#include <string_view>

namespace orbitdesk::platform {

struct OsInfo {
    std::string platform;
    std::string arch;
    std::string version;
};

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandlerName = "orbitdesk";

// The script injected at document start that defines window.__ORBITDESK__ (see the comment at
// the top of the script for its shape).
std::string bridge_script(const OsInfo& os);

}  // namespace orbitdesk::platform
