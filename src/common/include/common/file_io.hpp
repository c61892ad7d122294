#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk {

// Far above any file the app reads whole; keeps a mistaken or hostile path from filling memory.
inline constexpr std::size_t kDefaultReadLimit = 16 * 1024 * 1024;

// The whole content of a regular file (links are followed), or an error text: the system's text
// ("No such file or directory", "Is a directory", ...), "not a regular file" for a pipe, device or
// socket (refused without waiting for a writer or reading a device), or "larger than N bytes".
Result<std::string> read_whole_file(const std::filesystem::path& path,
                                    std::size_t max_bytes = kDefaultReadLimit);

// Replaces the file at `target` with `bytes` so that readers, and a crash at any moment, see
// either the old content or the new one, never a torn or empty file: the bytes go to a new file
// with an unpredictable name in the same folder (created exclusively, so a planted file or link is
// never written through), are flushed to disk, renamed over the target, and the folder is flushed.
// A link at `target` is replaced, not followed. The new file gets `mode` less the umask, or exactly
// `mode` with ModeRule::kExact (to keep the mode of a file the user chose). The folder must exist.
// On failure the target is untouched, the temporary file is removed and the error is the system's
// text for the failed step.
enum class ModeRule { kLessUmask, kExact };
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                               mode_t mode = 0666, ModeRule rule = ModeRule::kLessUmask);

// Removes what replace_file_atomically leaves beside these files when the process is killed
// mid-write: only entries named exactly as its temporary files are, and only regular files or
// links (a link is removed, never followed). Answers how many were removed.
std::size_t remove_leftover_temporaries(const std::filesystem::path& folder,
                                        std::initializer_list<std::string_view> target_names);

}  // namespace orbitdesk
