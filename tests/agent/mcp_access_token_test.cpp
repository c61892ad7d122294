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

// An older agent's token file is taken over only when nobody else could have read or planted it;
// anything else gives way to a new token from the kernel's random source. Either way the token is
// then kept in the secret store (here the private secrets file) and the old file is gone.
TEST_P(TokenFileTest, TakesOverOnlyAPrivateWellFormedTokenFile) {
    test::TempDir dir;
    const auto file = dir.path() / kMcpAccessTokenFileName;
    GetParam().prepare(dir.path(), file);
    std::ostringstream log_text;
    spdlog::logger log("token-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text));
    auto store = open_secrets_file(dir.path() / kSecretsFileName);

    const auto token = load_or_create_access_token(*store, dir.path(), log);

    ASSERT_TRUE(token) << token.error();
    EXPECT_THAT(token.value(), ::testing::MatchesRegex("[0-9a-f]{64}"));
    EXPECT_EQ(token.value() == kValidToken, GetParam().kept);
    // A file taken over is deleted; one that was not trusted is left as it was.
    if (GetParam().kept) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    }
    const auto stored = store->lookup(agent_secret_attributes(kMcpAccessTokenKind));
    ASSERT_TRUE(stored && stored.value());
    EXPECT_EQ(*stored.value(), token.value());
    struct stat info {};
    ASSERT_EQ(::lstat((dir.path() / kSecretsFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(log_text.str().find(token.value()), std::string::npos) << log_text.str();
    // The next start takes the stored token.
    EXPECT_EQ(load_or_create_access_token(*store, dir.path(), log).value(), token.value());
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

TEST(McpAccessTokenTest, RegeneratingRefusesTheOldTokenAndNoTokenMatchesBeforeLoading) {
    McpAccessToken token;
    EXPECT_FALSE(token.matches(""));
    EXPECT_FALSE(token.matches(kValidToken));
    token.set(kValidToken);
    EXPECT_TRUE(token.matches(kValidToken));

    const auto renewed = token.regenerate();

    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed.value(), kValidToken);
    EXPECT_EQ(token.value(), renewed.value());
    EXPECT_FALSE(token.matches(kValidToken));
    EXPECT_TRUE(token.matches(renewed.value()));
    EXPECT_FALSE(token.matches(renewed.value().substr(1)));
}

}  // namespace
}  // namespace orbitdesk::agent
