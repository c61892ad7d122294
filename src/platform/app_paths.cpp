#include "platform/app_paths.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

namespace orbitdesk::platform {

namespace fs = std::filesystem;

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

fs::path xdg_base(const EnvLookup& env, std::string_view variable, const fs::path& home_relative) {
    if (auto value = env(variable); value && !value->empty() && fs::path(*value).is_absolute()) {
        return fs::path(*value);
    }
    return fs::path(env("HOME").value_or("")) / home_relative;
}

}  // namespace

fs::path app_config_dir(std::string_view identifier, const EnvLookup& env) {
    return xdg_base(env, "XDG_CONFIG_HOME", ".config") / identifier;
}

fs::path app_log_dir(std::string_view identifier, const EnvLookup& env) {
    return xdg_base(env, "XDG_DATA_HOME", fs::path(".local") / "share") / identifier / "logs";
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
