#pragma once

#include <filesystem>
#include <string_view>

#include "common/environment.hpp"
#include "common/result.hpp"

namespace orbitdesk::platform {

// A per-application folder, or why it cannot be determined.
using AppFolder = Result<std::filesystem::path>;

inline AppFolder unresolved_folder() {
    return AppFolder::failure("the application folders were not resolved");
}

// Per-application directories, following the XDG base directory rules.
struct AppPaths {
    AppFolder config_dir =
        unresolved_folder();                  // $XDG_CONFIG_HOME/<identifier> (window_state.json lives here)
    AppFolder log_dir = unresolved_folder();  // $XDG_DATA_HOME/<identifier>/logs
    std::filesystem::path executable;         // the running executable (resolved through /proc/self/exe)
    std::filesystem::path executable_dir;     // where packaged helper executables (the sidecar) sit
    std::filesystem::path resource_dir;       // bundled resources (see resolve_resource_dir)
};

// XDG directories of the application named by `identifier` (see user_base_dir): an error when
// neither the XDG variable nor HOME gives an absolute base.
AppFolder app_config_dir(std::string_view identifier, const EnvLookup& env);
AppFolder app_log_dir(std::string_view identifier, const EnvLookup& env);

// Resources sit next to the executable in a build tree; in an installed layout (<prefix>/bin/<exe>,
// or <prefix>/lib/<package_name>/<exe> as the package installs it) they are in
// <prefix>/share/<package_name> when that folder exists.
std::filesystem::path resolve_resource_dir(const std::filesystem::path& executable_dir,
                                           std::string_view package_name);

// All of the above for the running process.
AppPaths resolve_app_paths(std::string_view identifier, std::string_view package_name, const EnvLookup& env);

}  // namespace orbitdesk::platform
