#include "agent/mcp_access_token.hpp"

#include "agent/upgrade_policy.hpp"
#include "common/file_io.hpp"
#include "common/random_hex.hpp"
#include "private_file.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTokenDigits = kTokenBytes * 2;

bool is_token(std::string_view text) {
    return text.size() == kTokenDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The token in the file, or why it cannot be used.
Result<std::string> read_token(const std::filesystem::path& file) {
    using R = Result<std::string>;
    auto text = read_private_file(file, kTokenDigits + 1);
    if (!text) return R::failure(text.error());
    std::string_view token(text.value());
    if (token.ends_with('\n')) token.remove_suffix(1);
    if (!is_token(token)) return R::failure("not a token");
    return R::success(std::string(token));
}

Result<std::string> new_token() {
    auto token = random_hex(kTokenBytes);
    if (!token) return Result<std::string>::failure("cannot make an MCP access token: " + token.error());
    return token;
}

}  // namespace

Result<std::string> load_or_create_access_token(SecretStore& store, const std::filesystem::path& data_dir,
                                                spdlog::logger& log) {
    using R = Result<std::string>;
    const auto attributes = agent_secret_attributes(kMcpAccessTokenKind);
    auto stored = store.lookup(attributes);
    if (!stored) return R::failure(stored.error());
    if (stored.value() && is_token(*stored.value())) return R::success(std::move(*stored.value()));

    const auto file = data_dir / kMcpAccessTokenFileName;
    remove_leftover_temporaries(data_dir, {kMcpAccessTokenFileName});
    auto token = McpAccessToken::read_file(file);
    const bool from_file = static_cast<bool>(token);
    if (!token) token = new_token();
    if (!token) return token;
    if (auto saved = store.store(attributes, token.value()); !saved) return R::failure(saved.error());
    if (from_file) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        log.info("Moved the MCP access token out of {} into the secret store", file.string());
    } else {
        log.info("Made a new MCP access token");
    }
    return token;
}

bool McpAccessToken::matches(std::string_view presented) const {
    // Compared in full either way, so the time taken does not tell whether a token is loaded.
    const bool same = equal_in_constant_time(presented, value_);
    return same && loaded();
}

Result<std::string> McpAccessToken::regenerate() {
    auto token = new_token();
    if (token) value_ = token.value();
    return token;
}

Result<std::string> McpAccessToken::read_file(const std::filesystem::path& file) { return read_token(file); }

}  // namespace orbitdesk::agent
