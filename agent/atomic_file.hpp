#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::agent {

// Replaces `target` with `contents` so that a crash at any moment leaves either the old or the new
// file: a temporary file in the same folder (mode 0600), fsync, rename over the target, fsync of
// the folder.
Status write_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Reads a whole file; fails with a text naming the file.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Renames an unreadable file to "<name>.corrupt-<UTC timestamp>" (with a counter if that exists)
// so that it is never silently overwritten; answers the new path.
Result<std::filesystem::path> move_aside_corrupt_file(const std::filesystem::path& file,
                                                      std::chrono::system_clock::time_point now);

}  // namespace orbitdesk::agent
