#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "common/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/page_grant.hpp"
#include "platform/window.hpp"

namespace orbitdesk::platform {

// The shell's own operations offered to the page (application identity, window queries). Each
// runs only if the permissions grant it to the calling window; a refused or unknown operation
// answers an error text. Runs on the main thread.
Result<nlohmann::json> run_builtin_operation(std::string_view operation, const nlohmann::json& args,
                                             const PagePermissions& permissions, const AppHandle& app,
                                             Window& window);

}  // namespace orbitdesk::platform
