#include "agent/mcp_access_token.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "../support/temp_dir.hpp"
#include "common/file_io.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;

constexpr const char* kValidToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct TokenFileCase {
    const char* name;
    // Prepares the data folder; `file` is where the token is kept.
    std::function<void(const fs::path& data, const fs::path& file)> prepare;
    bool kept;  // the stored token is taken over rather than replaced
};

void write_token_file(const fs::path& file, const std::string& text, fs::perms mode) {
    std::ofstream(file) << text;
    fs::permissions(file, mode);
}

const auto kPrivate = fs::perms::owner_read | fs::perms::owner_write;

class TokenFileTest : public ::testing::TestWithParam<TokenFileCase> {};

// A stored token is taken over only when nobody else could have read or planted it; anything
// else gives way to a new token from the kernel's random source, saved privately.
TEST_P(TokenFileTest, TakesOverOnlyAPrivateWellFormedToken) {
    test::TempDir dir;
    const auto file = dir.path() / kMcpAccessTokenFileName;
    GetParam().prepare(dir.path(), file);
    std::ostringstream log_text;
    spdlog::logger log("token-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));

    const auto token = McpAccessToken::load_or_create(dir.path(), log);

    ASSERT_TRUE(token) << token.error();
    EXPECT_THAT(token.value().value(), ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(token.value().value() == kValidToken, GetParam().kept);
    EXPECT_TRUE(token.value().matches(token.value().value()));
    EXPECT_FALSE(token.value().matches(token.value().value().substr(1)));
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    const auto saved = read_whole_file(file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved.value().substr(0, 64), token.value().value());
    EXPECT_EQ(log_text.str().find(token.value().value()), std::string::npos) << log_text.str();
}

INSTANTIATE_TEST_SUITE_P(
    Files, TokenFileTest,
    ::testing::Values(TokenFileCase{"Private",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, kValidToken, kPrivate);
                                    },
                                    true},
                      TokenFileCase{"PrivateWithLineFeed",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, std::string(kValidToken) + "\n", kPrivate);
                                    },
                                    true},
                      TokenFileCase{"Missing", [](const fs::path&, const fs::path&) {}, false},
                      TokenFileCase{"ReadableByOthers",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, kValidToken,
                                                         kPrivate | fs::perms::others_read);
                                    },
                                    false},
                      TokenFileCase{"OwnedByAnotherUser",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, kValidToken, kPrivate);
                                        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                                    },
                                    false},
                      TokenFileCase{"ALinkToAToken",
                                    [](const fs::path& data, const fs::path& file) {
                                        write_token_file(data / "elsewhere", kValidToken, kPrivate);
                                        fs::create_symlink(data / "elsewhere", file);
                                    },
                                    false},
                      TokenFileCase{"Short",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, std::string(kValidToken).substr(1), kPrivate);
                                    },
                                    false},
                      TokenFileCase{"NotHex",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, std::string(kValidToken).replace(0, 1, "g"),
                                                         kPrivate);
                                    },
                                    false},
                      TokenFileCase{"Longer",
                                    [](const fs::path&, const fs::path& file) {
                                        write_token_file(file, std::string(kValidToken) + "00", kPrivate);
                                    },
                                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(McpAccessTokenTest, RegeneratingRefusesTheOldTokenAndLeftoversAreRemoved) {
    test::TempDir dir;
    std::ofstream(dir.path() / ".mcp_access_token.0123456789abcdef.tmp") << kValidToken;
    spdlog::logger log("token-test");
    auto token = std::move(McpAccessToken::load_or_create(dir.path(), log)).value();
    EXPECT_FALSE(fs::exists(dir.path() / ".mcp_access_token.0123456789abcdef.tmp"));
    const std::string old_value = token.value();

    const auto renewed = token.regenerate();

    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed.value(), old_value);
    EXPECT_EQ(token.value(), renewed.value());
    EXPECT_FALSE(token.matches(old_value));
    EXPECT_TRUE(token.matches(renewed.value()));
    ASSERT_TRUE(McpAccessToken::save(token.file(), token.value()));
    EXPECT_EQ(McpAccessToken::load_or_create(dir.path(), log).value().value(), renewed.value());
}

}  // namespace
}  // namespace orbitdesk::agent
