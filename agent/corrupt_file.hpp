#pragma once

#include <chrono>
#include <filesystem>

#include "common/result.hpp"

namespace orbitdesk::agent {

// Renames an unreadable file to "<name>.corrupt-<UTC timestamp>" (with a counter if that exists)
// so that it is never silently overwritten; answers the new path.
Result<std::filesystem::path> move_aside_corrupt_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point now);

}  // namespace orbitdesk::agent
