#pragma once

#include <spdlog/formatter.h>

#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/result.hpp"

namespace orbitdesk::logging {

// Only one log file is kept: one larger than this at start is deleted and a new one begun.
inline constexpr std::uintmax_t kLogFileSizeLimit = 40000;

// Deletes the log file when it is larger than `limit` bytes; a file of exactly `limit` bytes is kept.
Status enforce_log_size_limit(const std::filesystem::path& file, std::uintmax_t limit = kLogFileSizeLimit);

// The record layout: [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message, in local time.
std::unique_ptr<spdlog::formatter> make_record_formatter();

// Installs the shell's sinks: standard output and `<log_dir>/<file_name>` (the folder is created with
// its parents; records are appended), debug level and above. Every logger of the process that
// logs after this (the shell's and spdlog's default one) writes through these sinks.
Status install_logging(const std::filesystem::path& log_dir, const std::string& file_name);

}  // namespace orbitdesk::logging
