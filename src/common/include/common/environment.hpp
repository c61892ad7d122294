#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk {

// Reads one environment variable; injected so that tests choose the values.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// A base folder of the XDG rules: the value of `variable` when it is an absolute path (an empty or
// relative one is ignored, as the rules require), else HOME joined with `home_relative`. When HOME
// is unset, empty or relative as well, the folder cannot be determined: that is an error, never a
// path relative to the working directory.
Result<std::filesystem::path> user_base_dir(const EnvLookup& env, std::string_view variable,
                                            const std::filesystem::path& home_relative);

// Removes HOME and the XDG base-directory variables from the process environment when they do not
// hold an absolute path. The toolkit, the webview and the graphics driver would otherwise make
// their folders relative to the working directory (an empty HOME gives "./.cache"); without the
// variable they fall back to the user's entry in the password database. Call it before any thread
// starts: it changes the process environment.
void unset_relative_folder_variables();

}  // namespace orbitdesk
