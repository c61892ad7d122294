#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_dir.hpp"
#include "agent/api_key_registry.hpp"
#include "agent/origin_policy.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

struct OriginCase {
    std::optional<std::string_view> origin;
    bool allowed;
};

// Keeps test names readable and stable for test discovery.
void PrintTo(const OriginCase& c, std::ostream* out) {
    *out << (!c.origin ? "none" : c.origin->empty() ? "empty" : std::string(*c.origin));
}

class OriginPolicyTest : public ::testing::TestWithParam<OriginCase> {};

TEST_P(OriginPolicyTest, AllowsOnlyTheAppAndLoopbackPages) {
    const auto& [origin, allowed] = GetParam();
    EXPECT_EQ(is_allowed_origin(origin), allowed) << (origin ? *origin : "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Origins, OriginPolicyTest,
    ::testing::Values(OriginCase{std::nullopt, true}, OriginCase{"orbitdesk://localhost", true},
                      OriginCase{"http://localhost", true}, OriginCase{"http://localhost:5173", true},
                      OriginCase{"http://127.0.0.1:9528", true}, OriginCase{"https://localhost:8443", true},
                      OriginCase{"https://127.0.0.1", true}, OriginCase{"HTTP://LOCALHOST:3000", true},
                      OriginCase{"https://evil.example", false},
                      OriginCase{"http://localhost.evil.example", false},
                      OriginCase{"http://127.0.0.1.evil.example:80", false},
                      OriginCase{"http://localhost:80@evil.example", false},
                      OriginCase{"http://localhost:", false}, OriginCase{"orbitdesk://localhost.evil", false},
                      OriginCase{"null", false}, OriginCase{"", false}, OriginCase{"file://", false}));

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
