#include "common/environment.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <string>

#include "../support/scoped_env.hpp"

namespace orbitdesk {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup_in(const Variables& variables) {
    return [&variables](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
}

struct BaseDirCase {
    std::string name;
    Variables variables;
    std::string folder;  // empty when the folder cannot be determined
    std::string error;   // the error text then
};

void PrintTo(const BaseDirCase& c, std::ostream* os) { *os << c.name; }

class UserBaseDir : public ::testing::TestWithParam<BaseDirCase> {};

TEST_P(UserBaseDir, TakesAnAbsoluteXdgValueElseHomeAndNeverARelativePath) {
    const BaseDirCase& c = GetParam();
    const auto folder = user_base_dir(lookup_in(c.variables), "XDG_CONFIG_HOME", ".config");
    if (c.folder.empty()) {
        ASSERT_FALSE(folder.ok()) << folder.value();
        EXPECT_EQ(folder.error(), c.error);
        return;
    }
    ASSERT_TRUE(folder.ok()) << folder.error();
    EXPECT_EQ(folder.value(), c.folder);
    EXPECT_TRUE(folder.value().is_absolute());
}

const std::string kNoBase = " and XDG_CONFIG_HOME is not an absolute path";

INSTANTIATE_TEST_SUITE_P(
    Cases, UserBaseDir,
    ::testing::Values(
        BaseDirCase{"HomeOnly", {{"HOME", "/home/ada"}}, "/home/ada/.config", ""},
        BaseDirCase{"XdgWins", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "/srv/cfg"}}, "/srv/cfg", ""},
        BaseDirCase{"XdgWithoutHome", {{"XDG_CONFIG_HOME", "/srv/cfg"}}, "/srv/cfg", ""},
        BaseDirCase{"EmptyXdgFallsBackToHome",
                    {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", ""}},
                    "/home/ada/.config",
                    ""},
        BaseDirCase{"RelativeXdgFallsBackToHome",
                    {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", "cfg"}},
                    "/home/ada/.config",
                    ""},
        BaseDirCase{"NothingSet", {}, "", "cannot determine the home directory: HOME is not set" + kNoBase},
        BaseDirCase{
            "EmptyHome", {{"HOME", ""}}, "", "cannot determine the home directory: HOME is empty" + kNoBase},
        BaseDirCase{"RelativeHome",
                    {{"HOME", "home/ada"}},
                    "",
                    "cannot determine the home directory: HOME is not an absolute path" + kNoBase},
        BaseDirCase{"EmptyHomeAndRelativeXdg",
                    {{"HOME", ""}, {"XDG_CONFIG_HOME", "./cfg"}},
                    "",
                    "cannot determine the home directory: HOME is empty" + kNoBase},
        BaseDirCase{"OtherXdgVariableDoesNotCount",
                    {{"XDG_DATA_HOME", "/srv/data"}},
                    "",
                    "cannot determine the home directory: HOME is not set" + kNoBase}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessEnv, ReadsTheLiveEnvironmentTellingEmptyFromUnset) {
    {
        const test::ScopedEnv empty("ORBITDESK_ENVIRONMENT_TEST", "");
        EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::optional<std::string>(""));
    }
    {
        const test::ScopedEnv value("ORBITDESK_ENVIRONMENT_TEST", "a=b c");
        EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::optional<std::string>("a=b c"));
    }
    const test::ScopedEnv unset("ORBITDESK_ENVIRONMENT_TEST", std::nullopt);
    EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::nullopt);
}

TEST(RelativeFolderVariables, AreRemovedWhileAbsoluteOnesAndOtherVariablesStay) {
    using Values = std::map<std::string, std::optional<std::string>>;
    const Values start{{"HOME", ""},
                       {"XDG_CONFIG_HOME", "/srv/cfg"},
                       {"XDG_DATA_HOME", "data"},
                       {"XDG_STATE_HOME", "."},
                       {"XDG_CACHE_HOME", "./cache"},
                       {"XDG_RUNTIME_DIR", "/run/user/1"},
                       {"XDG_DATA_DIRS", "rel:/usr/share"},
                       {"ORBITDESK_HOST", "relative"}};
    std::deque<test::ScopedEnv> restore;
    for (const auto& [name, value] : start) restore.emplace_back(name, value);

    unset_relative_folder_variables();
    Values left;
    for (const auto& [name, value] : start) left[name] = process_env(name);

    EXPECT_EQ(left, (Values{{"HOME", std::nullopt},
                            {"XDG_CONFIG_HOME", "/srv/cfg"},
                            {"XDG_DATA_HOME", std::nullopt},
                            {"XDG_STATE_HOME", std::nullopt},
                            {"XDG_CACHE_HOME", std::nullopt},
                            {"XDG_RUNTIME_DIR", "/run/user/1"},
                            // Lists and the app's own variables are not folders of this kind.
                            {"XDG_DATA_DIRS", "rel:/usr/share"},
                            {"ORBITDESK_HOST", "relative"}}));
}

}  // namespace
}  // namespace orbitdesk
