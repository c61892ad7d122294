#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk {

// The whole content of a file, or the system's error text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces the file at `target` with `bytes` so that readers see either the old content or the
// new one, never a torn or empty file: the bytes go to a fresh temporary file in the same folder,
// are flushed to disk and then renamed over the target. The folder must exist. On failure the
// target is untouched, the temporary file is removed and the error is the system's text for it.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orbitdesk
