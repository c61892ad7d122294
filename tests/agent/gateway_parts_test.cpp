#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "../support/temp_dir.hpp"
#include "agent/gateway/request_guard.hpp"
#include "agent/gateway/tool_directory.hpp"
#include "agent/gateway/workspace_files.hpp"

namespace orbitdesk::gateway {
namespace {

namespace fs = std::filesystem;

TEST(RequestGuardTest, OnlyLoopbackHostsAndOrigins) {
    for (const char* host :
         {"localhost", "LOCALHOST:9528", "127.0.0.1", "127.0.0.1:80", "[::1]", "[::1]:9528"}) {
        EXPECT_TRUE(is_loopback_host(host)) << host;
    }
    for (const char* host :
         {"", "evil.com", "localhost.evil.com", "127.0.0.1.nip.io", "localhost:", "localhost:x", "[::1",
          "[::2]:9528", "127.0.0.2", "0.0.0.0", "localhost:9528/x"}) {
        EXPECT_FALSE(is_loopback_host(host)) << host;
    }
    EXPECT_TRUE(is_loopback_origin(std::nullopt));
    for (const char* origin : {"http://localhost:5173", "https://127.0.0.1", "http://[::1]:3000"}) {
        EXPECT_TRUE(is_loopback_origin(origin)) << origin;
    }
    for (const char* origin : {"null", "https://evil.com", "http://localhost.evil.com",
                               "orbitdesk://localhost", "file://", "http://localhost:1/path"}) {
        EXPECT_FALSE(is_loopback_origin(origin)) << origin;
    }
}

TEST(RequestGuardTest, BearerTokenOnly) {
    EXPECT_EQ(bearer_token("Bearer abc"), "abc");
    EXPECT_EQ(bearer_token("bearer   abc  "), "abc");
    EXPECT_FALSE(bearer_token("Basic abc"));
    EXPECT_FALSE(bearer_token("Bearer "));
    EXPECT_FALSE(bearer_token("Bearerabc"));
}

std::vector<std::string> names_of(const ToolDirectory& directory) {
    std::vector<std::string> names;
    for (const auto& tool : directory.tools) names.push_back(tool["name"]);
    return names;
}

TEST(ToolDirectoryTest, NamesAreValidForModelProvidersAndStable) {
    const std::string long_tool(80, 't');
    const std::vector<ServerTools> servers = {
        {"my server", {{{"name", "do.it"}}, {{"name", long_tool}}, {{"name", "ünï"}}}},
        {"my-server", {{{"name", "do-it"}}}},  // sanitizes to the same name as "my server"/"do.it"
        {"x", {{{"title", "no name"}}}},
    };
    const auto directory = build_tool_directory(servers);
    const auto names = names_of(directory);
    ASSERT_EQ(names.size(), 4u);
    const std::regex valid("^[a-zA-Z0-9_-]{1,64}$");
    for (const auto& name : names) EXPECT_TRUE(std::regex_match(name, valid)) << name;
    EXPECT_EQ(names[0], "my-server_do-it");
    EXPECT_EQ(names[1].size(), kMaxToolNameLength);
    EXPECT_TRUE(names[1].starts_with("my-server_ttt"));
    EXPECT_EQ(names[2], "my-server_--n--");
    EXPECT_NE(names[3], names[0]);
    EXPECT_TRUE(names[3].starts_with("my-server_do-it_"));

    EXPECT_EQ(directory.routes.at(names[0]).server_id, "my server");
    EXPECT_EQ(directory.routes.at(names[0]).tool, "do.it");
    EXPECT_EQ(directory.routes.at(names[3]).server_id, "my-server");
    EXPECT_EQ(directory.routes.at(names[1]).tool, long_tool);

    EXPECT_EQ(names_of(build_tool_directory(servers)), names);
}

TEST(ToolDirectoryTest, OnlyANameOverTheLimitIsCut) {
    // "s_" and the tool: 63, 64 and 65 characters in all.
    struct Case {
        std::size_t tool_length;
        bool kept_whole;
    };
    for (const auto& c : {Case{61, true}, Case{62, true}, Case{63, false}}) {
        const std::string tool(c.tool_length, 'n');
        const auto names = names_of(build_tool_directory({{"s", {{{"name", tool}}}}}));
        ASSERT_EQ(names.size(), 1u);
        if (c.kept_whole) {
            EXPECT_EQ(names[0], "s_" + tool) << c.tool_length;
        } else {
            EXPECT_EQ(names[0].size(), kMaxToolNameLength);
            EXPECT_TRUE(std::regex_match(names[0], std::regex("^s_n+_[0-9a-f]{8}$"))) << names[0];
        }
    }
}

class WorkspaceFilesTest : public ::testing::Test {
protected:
    WorkspaceFilesTest() {
        fs::create_directories(root() / "inner");
        fs::create_directories(outside());
        std::ofstream(outside() / "victim.txt") << "keep";
    }
    fs::path root() const { return dir_.path() / "ws"; }
    fs::path outside() const { return dir_.path() / "out"; }
    Result<fs::path> write(const std::string& path, WriteMode mode = WriteMode::create_new) {
        return write_workspace_file({root()}, path, "new", mode);
    }
    std::string victim() const {
        std::string text;
        std::getline(std::ifstream(outside() / "victim.txt"), text);
        return text;
    }
    test::TempDir dir_;
};

TEST_F(WorkspaceFilesTest, NothingIsWrittenOutsideTheWorkspace) {
    fs::create_symlink(outside(), root() / "inner" / "escape");
    fs::create_symlink(outside() / "victim.txt", root() / "victim-link.txt");
    fs::create_hard_link(outside() / "victim.txt", root() / "victim-hard.txt");
    ::mkfifo((root() / "pipe").c_str(), 0600);

    struct Case {
        std::string path;
        WriteMode mode;
    };
    const std::vector<Case> refused = {
        {(outside() / "victim.txt").string(), WriteMode::replace_existing},
        {"../out/new.txt", WriteMode::create_new},
        {"inner/../../out/new.txt", WriteMode::create_new},
        {(root() / ".." / "out" / "new.txt").string(), WriteMode::create_new},
        {"inner/escape/new.txt", WriteMode::create_new},
        {"inner/escape/victim.txt", WriteMode::replace_existing},
        {"victim-link.txt", WriteMode::replace_existing},
        {"victim-link.txt", WriteMode::create_new},
        {"victim-hard.txt", WriteMode::replace_existing},
        {"pipe", WriteMode::replace_existing},
        {"", WriteMode::create_new},
        {".", WriteMode::create_new},
        {root().string(), WriteMode::create_new},
    };
    for (const auto& c : refused) EXPECT_FALSE(write(c.path, c.mode)) << c.path;
    EXPECT_EQ(victim(), "keep");
    EXPECT_FALSE(fs::exists(outside() / "new.txt"));
    EXPECT_FALSE(write_workspace_file({}, "a.txt", "x", WriteMode::create_new));
}

TEST_F(WorkspaceFilesTest, WritesInsideAnyWorkspaceFolder) {
    const auto second = dir_.path() / "second";
    fs::create_directories(second);
    const auto made = write("inner/deeper/a.txt");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made.value(), root() / "inner" / "deeper" / "a.txt");
    EXPECT_FALSE(write("inner/deeper/a.txt")) << "create_new must not replace a file";
    EXPECT_FALSE(write("inner/none.txt", WriteMode::replace_existing)) << "replace_existing must not create";
    const auto replaced =
        write_workspace_file({root(), second}, (second / "b.txt").string(), "x", WriteMode::create_new);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(fs::exists(second / "b.txt"));
    // A workspace reached through a link of its own still counts, by either name.
    fs::create_symlink(root(), dir_.path() / "ws-link");
    const auto through_link = write_workspace_file({dir_.path() / "ws-link"}, (root() / "c.txt").string(),
                                                   "x", WriteMode::create_new);
    EXPECT_TRUE(through_link) << through_link.error();
}

}  // namespace
}  // namespace orbitdesk::gateway
