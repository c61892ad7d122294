#include "common/environment.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    ASSERT_EQ(::setenv("ORBITDESK_ENVIRONMENT_TEST", "", 1), 0);
    EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::optional<std::string>(""));
    ASSERT_EQ(::setenv("ORBITDESK_ENVIRONMENT_TEST", "a=b c", 1), 0);
    EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::optional<std::string>("a=b c"));
    ASSERT_EQ(::unsetenv("ORBITDESK_ENVIRONMENT_TEST"), 0);
    EXPECT_EQ(process_env("ORBITDESK_ENVIRONMENT_TEST"), std::nullopt);
}

TEST(RelativeFolderVariables, AreRemovedWhileAbsoluteOnesAndOtherVariablesStay) {
    const std::vector<std::pair<const char*, const char*>> start{{"HOME", ""},
                                                                 {"XDG_CONFIG_HOME", "/srv/cfg"},
                                                                 {"XDG_DATA_HOME", "data"},
                                                                 {"XDG_STATE_HOME", "."},
                                                                 {"XDG_CACHE_HOME", "./cache"},
                                                                 {"XDG_RUNTIME_DIR", "/run/user/1"},
                                                                 {"XDG_DATA_DIRS", "rel:/usr/share"},
                                                                 {"ORBITDESK_HOST", "relative"}};
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [name, value] : start) {
        saved[name] = process_env(name);
        ASSERT_EQ(::setenv(name, value, 1), 0);
    }

    unset_relative_folder_variables();
    const std::map<std::string, std::optional<std::string>> left{
        {"HOME", process_env("HOME")},
        {"XDG_CONFIG_HOME", process_env("XDG_CONFIG_HOME")},
        {"XDG_DATA_HOME", process_env("XDG_DATA_HOME")},
        {"XDG_STATE_HOME", process_env("XDG_STATE_HOME")},
        {"XDG_CACHE_HOME", process_env("XDG_CACHE_HOME")},
        {"XDG_RUNTIME_DIR", process_env("XDG_RUNTIME_DIR")},
        {"XDG_DATA_DIRS", process_env("XDG_DATA_DIRS")},
        {"ORBITDESK_HOST", process_env("ORBITDESK_HOST")}};
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    EXPECT_EQ(left, (std::map<std::string, std::optional<std::string>>{
                        {"HOME", std::nullopt},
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
