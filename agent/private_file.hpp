#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "common/result.hpp"

namespace orbitdesk::agent {

// Reads at most `max_bytes` of a file that holds a secret, or answers why it cannot be trusted:
// opened without following a link, and only a regular file of this user open to nobody else (a
// file others could read may have leaked; one they could write may have been planted). A file
// over `max_bytes` is refused.
Result<std::string> read_private_file(const std::filesystem::path& file, std::size_t max_bytes);

}  // namespace orbitdesk::agent
