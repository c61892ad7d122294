#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orbitdesk::platform {

// Per-application directories, following the XDG base directory rules.
struct AppPaths {
    std::filesystem::path config_dir;      // $XDG_CONFIG_HOME/<identifier> (window_state.json lives here)
    std::filesystem::path log_dir;         // $XDG_DATA_HOME/<identifier>/logs
    std::filesystem::path executable;      // the running executable (resolved through /proc/self/exe)
    std::filesystem::path executable_dir;  // where packaged helper executables (the sidecar) sit
    std::filesystem::path resource_dir;    // bundled resources (see resolve_resource_dir)
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// XDG directories of the application named by `identifier`. Relative or empty XDG variables are
// ignored as the XDG rules require; HOME is the fallback base.
std::filesystem::path app_config_dir(std::string_view identifier, const EnvLookup& env);
std::filesystem::path app_log_dir(std::string_view identifier, const EnvLookup& env);

// Resources sit next to the executable in a build tree; in an installed layout (<prefix>/bin/<exe>,
// or <prefix>/lib/<package_name>/<exe> as the package installs it) they are in
// <prefix>/share/<package_name> when that folder exists.
std::filesystem::path resolve_resource_dir(const std::filesystem::path& executable_dir,
                                           std::string_view package_name);

// All of the above for the running process.
AppPaths resolve_app_paths(std::string_view identifier, std::string_view package_name, const EnvLookup& env);

}  // namespace orbitdesk::platform
