#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace orbitdesk::agent {

inline constexpr const char* kMcpAccessTokenFileName = "mcp_access_token";

// The credential of the MCP endpoint that the agent makes itself: 256 bits from the kernel's
// random source as 64 hex digits. It is kept in the data folder in a file of its own (mode 0600,
// written atomically) so that AI clients configured with it keep working across restarts. A file
// that is missing, unreadable, not exactly a token, not a regular file of this user, or open to
// other users gives way to a new token.
class McpAccessToken {
public:
    // Loads the token of `data_dir`, or makes and saves a new one. Fails only when no token can be
    // made or saved (no randomness, data folder not writable). Never logs the token.
    static Result<McpAccessToken> load_or_create(const std::filesystem::path& data_dir, spdlog::logger& log);

    [[nodiscard]] const std::string& value() const { return value_; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    // Whether `presented` is the token; takes the same time wherever the two differ.
    [[nodiscard]] bool matches(std::string_view presented) const;

    // Replaces the token in memory, so the old one is refused from now on; answers the new one,
    // which the caller saves with save().
    Result<std::string> regenerate();

    // Writes `token` to `file` atomically with mode 0600.
    static Status save(const std::filesystem::path& file, std::string_view token);

private:
    McpAccessToken(std::filesystem::path file, std::string value)
        : file_(std::move(file)), value_(std::move(value)) {}

    std::filesystem::path file_;
    std::string value_;
};

}  // namespace orbitdesk::agent
