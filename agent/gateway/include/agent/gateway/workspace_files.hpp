#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace orbitdesk::gateway {

enum class WriteMode {
    create_new,       // the file must not exist yet; missing folders are made inside the workspace
    replace_existing  // the file must exist as a regular file
};

// Writes `content` to `requested` (absolute, or relative to the first workspace folder) only if
// the path lies inside one of `workspaces`. The path is walked one component at a time from the
// opened workspace folder without following any symbolic link, so neither a "../" nor a link can
// lead the write outside. Answers the absolute path written.
Result<std::filesystem::path> write_workspace_file(const std::vector<std::filesystem::path>& workspaces,
                                                   std::string_view requested, std::string_view content,
                                                   WriteMode mode);

}  // namespace orbitdesk::gateway
