#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "agent/api_key_registry.hpp"
#include "agent/upgrade_policy.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

struct VerdictCase {
    const char* name;
    std::optional<std::string_view> origin;
    std::vector<std::string_view> offered;
    int status;
    std::string_view subprotocol;
};

// Keeps test names readable and stable for test discovery.
void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
constexpr std::string_view kOffer = "orbitdesk-token.00112233445566778899aabbccddeeff";

class TokenPolicyTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TokenPolicyTest, RequiresTheAppOriginAndTheToken) {
    const auto& c = GetParam();
    const auto verdict = UpgradePolicy::with_launch_token(std::string(kToken)).judge(c.origin, c.offered);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.subprotocol, c.subprotocol);
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, TokenPolicyTest,
    ::testing::Values(VerdictCase{"app_with_both",
                                  "orbitdesk://localhost",
                                  {"orbitdesk, orbitdesk-token.00112233445566778899aabbccddeeff"},
                                  101,
                                  "orbitdesk"},
                      VerdictCase{
                          "two_headers", "orbitdesk://localhost", {"orbitdesk", kOffer}, 101, "orbitdesk"},
                      VerdictCase{"token_only", "orbitdesk://localhost", {kOffer}, 101, ""},
                      VerdictCase{"scheme_in_capitals", "ORBITDESK://LOCALHOST", {kOffer}, 101, ""},
                      VerdictCase{"no_token", "orbitdesk://localhost", {"orbitdesk"}, 401, ""},
                      VerdictCase{"nothing_offered", "orbitdesk://localhost", {}, 401, ""},
                      VerdictCase{"token_in_capitals",
                                  "orbitdesk://localhost",
                                  {"orbitdesk-token.00112233445566778899AABBCCDDEEFF"},
                                  401,
                                  ""},
                      VerdictCase{"token_cut_short",
                                  "orbitdesk://localhost",
                                  {"orbitdesk-token.00112233445566778899aabbccddeef"},
                                  401,
                                  ""},
                      VerdictCase{"token_longer",
                                  "orbitdesk://localhost",
                                  {"orbitdesk-token.00112233445566778899aabbccddeeff0"},
                                  401,
                                  ""},
                      VerdictCase{"no_origin", std::nullopt, {kOffer}, 403, ""},
                      VerdictCase{"loopback_page", "http://localhost:1440", {kOffer}, 403, ""},
                      VerdictCase{"foreign_page", "https://evil.example", {kOffer}, 403, ""},
                      VerdictCase{"app_lookalike", "orbitdesk://localhost.evil", {kOffer}, 403, ""}));

TEST(AllowedOriginsPolicyTest, AcceptsOnlyTheNamedOriginsAndNeedsNoToken) {
    const auto policy = UpgradePolicy::with_allowed_origins({"http://localhost:1440"});
    EXPECT_FALSE(policy.has_launch_token());
    EXPECT_EQ(policy.judge("http://localhost:1440", {}).status, 101);
    EXPECT_EQ(policy.judge("http://LOCALHOST:1440", {"orbitdesk"}).subprotocol, "orbitdesk");
    EXPECT_EQ(policy.judge("http://localhost:1441", {}).status, 403);
    EXPECT_EQ(policy.judge("orbitdesk://localhost", {}).status, 403);
    EXPECT_EQ(policy.judge(std::nullopt, {}).status, 403);
    EXPECT_EQ(UpgradePolicy::with_allowed_origins({}).judge("http://localhost:1440", {}).status, 403);
}

TEST(ConstantTimeEqualityTest, EqualOnlyForTheSameBytes) {
    EXPECT_TRUE(equal_in_constant_time("", ""));
    EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
    EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
    EXPECT_FALSE(equal_in_constant_time("abc", "ab"));
    EXPECT_FALSE(equal_in_constant_time("", "a"));
    EXPECT_FALSE(equal_in_constant_time(std::string_view("a\0", 2), "a"));
}

TEST(ApiKeyRegistryTest, WithoutKeysFileAcceptsAnyNonEmptyKeyAsLocalUser) {
    const auto registry = ApiKeyRegistry::accept_any_key();
    const auto verdict = registry.judge("anything-at-all");
    EXPECT_TRUE(verdict.accepted);
    EXPECT_EQ(verdict.account_name, "Local user");
    EXPECT_FALSE(registry.judge("").accepted);
}

TEST(ApiKeyRegistryTest, KeysFileAcceptsOnlyListedKeysWithTheirAccounts) {
    TempDir dir;
    const auto path = dir.path() / "keys.json";
    std::ofstream(path) << R"({"key-alice-0001": "Alice", "key-bob-0002": "Bob"})";
    const auto registry = ApiKeyRegistry::from_keys_file(path);
    ASSERT_TRUE(registry) << registry.error();
    EXPECT_EQ(registry.value().judge("key-bob-0002").account_name, "Bob");
    const auto refused = registry.value().judge("key-carol-0003");
    EXPECT_FALSE(refused.accepted);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_FALSE(registry.value().judge("").accepted);
}

TEST(ApiKeyRegistryTest, RejectsUnusableKeysFiles) {
    TempDir dir;
    for (const std::string contents : {"not json", "[\"key\"]", R"({"key": 42})", R"({"key": ""})"}) {
        const auto path = dir.path() / "keys.json";
        std::ofstream(path) << contents;
        EXPECT_FALSE(ApiKeyRegistry::from_keys_file(path)) << contents;
    }
    EXPECT_FALSE(ApiKeyRegistry::from_keys_file(dir.path() / "missing.json"));
}

TEST(MaskApiKeyTest, NeverShowsMoreThanEightCharactersOrAWholeKey) {
    EXPECT_EQ(mask_api_key("sk-live-1234567890abcdef"), "sk-live-...");
    EXPECT_EQ(mask_api_key("123456789"), "12345678...");
    EXPECT_EQ(mask_api_key("12345678"), "1234...");
    EXPECT_EQ(mask_api_key("a"), "...");
    EXPECT_EQ(mask_api_key(""), "...");
}

}  // namespace
}  // namespace orbitdesk::agent
