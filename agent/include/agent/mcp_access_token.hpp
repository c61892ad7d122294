#pragma once

#include <spdlog/logger.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/secret_store.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

// Where agents before the keyring kept the token; taken over once, then deleted.
inline constexpr const char* kMcpAccessTokenFileName = "mcp_access_token";
// Its item among the stored secrets.
inline constexpr const char* kMcpAccessTokenKind = "mcp-access-token";

// The credential of the MCP endpoint that the agent makes itself: 256 bits from the kernel's
// random source as 64 hex digits, kept with the other secrets (keyring, else the private secrets
// file) so that AI clients configured with it keep working across restarts. Until it is loaded
// it matches nothing.
class McpAccessToken {
public:
    [[nodiscard]] const std::string& value() const { return value_; }
    [[nodiscard]] bool loaded() const { return !value_.empty(); }
    void set(std::string token) { value_ = std::move(token); }

    // Whether `presented` is the token; takes the same time wherever the two differ.
    [[nodiscard]] bool matches(std::string_view presented) const;

    // Replaces the token in memory, so the old one is refused from now on; answers the new one,
    // which the caller stores.
    Result<std::string> regenerate();

    // The token in an older agent's file, when that file is a regular file of this user open to
    // nobody else and holds exactly a token.
    static Result<std::string> read_file(const std::filesystem::path& file);

private:
    std::string value_;
};

// The stored token; else the one of an older agent's file in `data_dir` (stored, then the file is
// deleted); else a new one, stored. Fails only when no token can be made or stored. Never logs it.
Result<std::string> load_or_create_access_token(SecretStore& store, const std::filesystem::path& data_dir,
                                                spdlog::logger& log);

}  // namespace orbitdesk::agent
