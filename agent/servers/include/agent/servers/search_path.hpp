#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbitdesk::agent::servers {

// A desktop launch inherits a bare PATH, so "npx" and friends are not found. Servers get the
// user's login-shell PATH plus the usual user tool folders.

// The PATH that `shell -ilc` prints between markers, or nothing when the shell fails, prints no
// markers or takes longer than `limit` (its whole process group is then killed).
std::optional<std::string> login_shell_path(const std::filesystem::path& shell,
                                            std::chrono::milliseconds limit);

// ~/.local/bin, ~/.volta/bin, the newest ~/.nvm/versions/node/*/bin, ~/.asdf/shims,
// ~/.local/share/mise/shims, /usr/local/bin and /opt/homebrew/bin: those that exist.
std::vector<std::string> user_tool_folders(const std::filesystem::path& home);

// The folders of every part in order, each once, empty entries dropped.
std::string join_search_path(const std::vector<std::string>& parts);

// `command` itself when it holds a slash, else the first executable file of that name in the
// folders of `search_path`.
std::optional<std::filesystem::path> find_executable(std::string_view command, std::string_view search_path);

}  // namespace orbitdesk::agent::servers
