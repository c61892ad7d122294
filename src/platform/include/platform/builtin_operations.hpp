#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "platform/app_handle.hpp"
#include "platform/page_grant.hpp"
#include "platform/window.hpp"

namespace orbitdesk::platform {

// One built-in operation: its page arguments, the app and the calling window in; a JSON answer or
// an error text out. Runs on the main thread.
using BuiltinOperation =
    std::function<Result<nlohmann::json>(const nlohmann::json& args, const AppHandle&, Window&)>;
using BuiltinOperations = std::map<std::string, BuiltinOperation, std::less<>>;

// The shell's own operations: application identity and window queries. The application may add
// its own beside them (AppBuilder::builtin_operation).
BuiltinOperations standard_builtin_operations();

// Runs the operation only if the permissions grant it to the calling window; a refused or unknown
// operation answers an error text.
Result<nlohmann::json> run_builtin_operation(std::string_view operation, const nlohmann::json& args,
                                             const BuiltinOperations& operations,
                                             const PagePermissions& permissions, const AppHandle& app,
                                             Window& window);

}  // namespace orbitdesk::platform
