#include "agent/mcp_access_token.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "agent/upgrade_policy.hpp"
#include "common/file_io.hpp"
#include "common/random_hex.hpp"

namespace orbitdesk::agent {

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTokenDigits = kTokenBytes * 2;

bool is_token(std::string_view text) {
    return text.size() == kTokenDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The token in the file, or why it cannot be used. Opened without following a link; a file that
// others could read (or write) may have leaked, so it is not trusted.
Result<std::string> read_token(const std::filesystem::path& file) {
    using R = Result<std::string>;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return R::failure(std::generic_category().message(errno));
    struct stat info {};
    std::array<char, kTokenDigits + 2> buffer{};
    ssize_t got = -1;
    std::string problem;
    if (::fstat(fd, &info) != 0) {
        problem = std::generic_category().message(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        problem = "owned by another user";
    } else if ((info.st_mode & 077) != 0) {
        problem = "open to other users";
    } else {
        while ((got = ::read(fd, buffer.data(), buffer.size())) < 0 && errno == EINTR) {
        }
        if (got < 0) problem = std::generic_category().message(errno);
    }
    ::close(fd);
    if (!problem.empty()) return R::failure(problem);
    std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (!is_token(text)) return R::failure("not a token");
    return R::success(std::string(text));
}

Result<std::string> new_token() {
    auto token = random_hex(kTokenBytes);
    if (!token) return Result<std::string>::failure("cannot make an MCP access token: " + token.error());
    return token;
}

}  // namespace

Result<McpAccessToken> McpAccessToken::load_or_create(const std::filesystem::path& data_dir,
                                                      spdlog::logger& log) {
    using R = Result<McpAccessToken>;
    const auto file = data_dir / kMcpAccessTokenFileName;
    if (const auto removed = remove_leftover_temporaries(data_dir, {kMcpAccessTokenFileName})) {
        log.info("Removed {} unfinished temporary file(s) of the MCP access token", removed);
    }
    auto stored = read_token(file);
    if (stored) return R::success(McpAccessToken(file, std::move(stored).value()));
    auto token = new_token();
    if (!token) return R::failure(token.error());
    if (auto saved = save(file, token.value()); !saved) return R::failure(saved.error());
    log.info("Made a new MCP access token ({} was {})", file.string(), stored.error());
    return R::success(McpAccessToken(file, std::move(token).value()));
}

bool McpAccessToken::matches(std::string_view presented) const {
    return equal_in_constant_time(presented, value_);
}

Result<std::string> McpAccessToken::regenerate() {
    auto token = new_token();
    if (token) value_ = token.value();
    return token;
}

Status McpAccessToken::save(const std::filesystem::path& file, std::string_view token) {
    if (auto written = replace_file_atomically(file, token, 0600); !written) {
        return Status::failure("cannot write " + file.string() + ": " + written.error());
    }
    return ok_status();
}

}  // namespace orbitdesk::agent
