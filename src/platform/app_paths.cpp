#include "platform/app_paths.hpp"

#include <optional>
#include <system_error>

namespace orbitdesk::platform {

namespace fs = std::filesystem;

AppFolder app_config_dir(std::string_view identifier, const EnvLookup& env) {
    AppFolder base = user_base_dir(env, "XDG_CONFIG_HOME", ".config");
    return base ? AppFolder::success(base.value() / identifier) : base;
}

AppFolder app_log_dir(std::string_view identifier, const EnvLookup& env) {
    AppFolder base = user_base_dir(env, "XDG_DATA_HOME", fs::path(".local") / "share");
    return base ? AppFolder::success(base.value() / identifier / "logs") : base;
}

fs::path resolve_resource_dir(const fs::path& executable_dir, std::string_view package_name) {
    std::optional<fs::path> prefix;
    if (executable_dir.filename() == "bin") {
        prefix = executable_dir.parent_path();
    } else if (executable_dir.filename() == package_name &&
               executable_dir.parent_path().filename() == "lib") {
        prefix = executable_dir.parent_path().parent_path();
    }
    if (prefix) {
        fs::path installed = *prefix / "share" / package_name;
        std::error_code error;
        if (fs::is_directory(installed, error)) return installed;
    }
    return executable_dir;
}

AppPaths resolve_app_paths(std::string_view identifier, std::string_view package_name, const EnvLookup& env) {
    AppPaths paths;
    std::error_code error;
    paths.executable = fs::read_symlink("/proc/self/exe", error);
    paths.executable_dir = paths.executable.parent_path();
    paths.resource_dir = resolve_resource_dir(paths.executable_dir, package_name);
    paths.config_dir = app_config_dir(identifier, env);
    paths.log_dir = app_log_dir(identifier, env);
    return paths;
}

}  // namespace orbitdesk::platform
