#include "agent/servers/search_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_dir.hpp"
#include "agent/servers/server_environment.hpp"
#include "fake_login_shell.hpp"

namespace orbitdesk::agent::servers {
namespace {

using orbitdesk::test::TempDir;
using std::chrono::milliseconds;
using test::fake_login_shell;
using test::write_executable;

TEST(SearchPath, LoginShellPathIsReadBetweenItsMarkers) {
    TempDir dir;
    const auto shell = fake_login_shell(dir.path(), dir.path() / "login-tools");
    const auto path = login_shell_path(shell, milliseconds(3000));
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->rfind((dir.path() / "login-tools").string() + ":", 0), 0u) << *path;
    EXPECT_EQ(path->find("profile noise"), std::string::npos);
}

TEST(SearchPath, ShellThatFailsOrHangsGivesNothingWithinTheLimit) {
    TempDir dir;
    const auto failing = dir.path() / "failing-shell";
    write_executable(failing, "#!/bin/sh\nexit 1\n");
    EXPECT_FALSE(login_shell_path(failing, milliseconds(3000)).has_value());
    EXPECT_FALSE(login_shell_path(dir.path() / "missing-shell", milliseconds(3000)).has_value());

    const auto hanging = fake_login_shell(dir.path(), dir.path() / "tools", "sleep 30\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(login_shell_path(hanging, milliseconds(300)).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));
}

TEST(SearchPath, ServerEnvironmentJoinsLoginPathAgentPathAndExistingUserFolders) {
    TempDir dir;
    const auto home = dir.path() / "home";
    std::filesystem::create_directories(home / ".local/bin");
    std::filesystem::create_directories(home / ".nvm/versions/node/v9.11.0/bin");
    std::filesystem::create_directories(home / ".nvm/versions/node/v18.2.0/bin");
    const auto login_tools = dir.path() / "login-tools";
    write_executable(login_tools / "only-in-login-path", "#!/bin/sh\n");
    const auto shell = fake_login_shell(dir.path(), login_tools);

    const auto environment = build_server_environment(
        {{"HOME", home.string()}, {"SHELL", shell.string()}, {"PATH", "/usr/bin:/bin"}, {"OTHER", "kept"}},
        milliseconds(3000));
    const std::string path = environment.variables.at("PATH");
    EXPECT_EQ(environment.variables.at("OTHER"), "kept");
    EXPECT_EQ(environment.home, home);
    EXPECT_EQ(path.rfind(login_tools.string() + ":", 0), 0u) << path;
    EXPECT_NE(path.find((home / ".local/bin").string()), std::string::npos) << path;
    EXPECT_NE(path.find("v18.2.0/bin"), std::string::npos) << path;
    EXPECT_EQ(path.find("v9.11.0"), std::string::npos) << path;
    EXPECT_EQ(path.find(".volta"), std::string::npos) << path;  // absent folders are left out
    EXPECT_EQ(path.find("/usr/bin:"), path.rfind("/usr/bin:")) << "each folder once: " << path;
    EXPECT_EQ(find_executable("only-in-login-path", path), login_tools / "only-in-login-path");
}

TEST(SearchPath, AHomeThatIsNotAnAbsolutePathIsNotTheServersWorkingFolder) {
    for (const std::string home : {"", "home", "./home"}) {
        const auto environment =
            build_server_environment({{"HOME", home}, {"PATH", "/usr/bin:/bin"}}, milliseconds(0));
        EXPECT_EQ(environment.home, std::filesystem::path()) << home;
        EXPECT_EQ(environment.variables.at("HOME"), home) << "the variable itself is passed on";
    }
}

TEST(SearchPath, FindExecutableSkipsFilesThatCannotRun) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "text";
    write_executable(dir.path() / "sub/tool", "#!/bin/sh\n");
    const std::string path = dir.path().string() + "::" + (dir.path() / "sub").string();
    EXPECT_FALSE(find_executable("plain", path).has_value());
    EXPECT_EQ(find_executable("tool", path), dir.path() / "sub/tool");
    EXPECT_EQ(find_executable((dir.path() / "sub/tool").string(), ""), dir.path() / "sub/tool");
    EXPECT_FALSE(find_executable("", path).has_value());
}

TEST(SearchPath, JoinKeepsFirstOccurrenceOrder) {
    EXPECT_EQ(join_search_path({"/a:/b", "", "/b:/c::/a", "/d"}), "/a:/b:/c:/d");
}

}  // namespace
}  // namespace orbitdesk::agent::servers
