#include "common/environment.hpp"

#include <stdlib.h>

#include <array>
#include <cstdlib>

namespace orbitdesk {

namespace fs = std::filesystem;

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

Result<fs::path> user_base_dir(const EnvLookup& env, std::string_view variable,
                               const fs::path& home_relative) {
    if (auto value = env(variable); value && fs::path(*value).is_absolute()) {
        return Result<fs::path>::success(fs::path(*value));
    }
    const std::optional<std::string> home = env("HOME");
    if (home && fs::path(*home).is_absolute()) {
        return Result<fs::path>::success(fs::path(*home) / home_relative);
    }
    const std::string why = !home           ? "HOME is not set"
                            : home->empty() ? "HOME is empty"
                                            : "HOME is not an absolute path";
    return Result<fs::path>::failure("cannot determine the home directory: " + why + " and " +
                                     std::string(variable) + " is not an absolute path");
}

void unset_relative_folder_variables() {
    constexpr std::array kFolderVariables{"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                          "XDG_STATE_HOME", "XDG_CACHE_HOME",  "XDG_RUNTIME_DIR"};
    for (const char* name : kFolderVariables) {
        const char* value = std::getenv(name);
        if (value != nullptr && !fs::path(value).is_absolute()) ::unsetenv(name);
    }
}

}  // namespace orbitdesk
