#include "agent/ai_client_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "../support/temp_dir.hpp"
#include "common/file_io.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Kind = AiClientWrite::Kind;

const std::vector<AiClientEntry> kClients = {
    {"cursor", "json", "~/.cursor/mcp.json", "~/.cursor"},
    {"vscode", "jsonc", "$CONFIG/Code/User/mcp.json", "$CONFIG/Code"},
    {"codex", "toml", "~/.codex/config.toml", "~/.codex"},
};

std::string file_text(const fs::path& path) {
    auto text = read_whole_file(path);
    return text ? text.value() : "<" + text.error() + ">";
}

void put_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every entry below `folder`, as paths relative to it.
std::vector<std::string> entries_below(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class AiClientFilesTest : public ::testing::Test {
protected:
    AiClientFilesTest()
        : log_(std::make_shared<spdlog::logger>("ai-clients",
                                                std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_))),
          files_(kClients, AiClientFolders{home(), home() / ".config"}, log_) {}

    [[nodiscard]] fs::path home() const { return dir_.path() / "home"; }
    [[nodiscard]] fs::path cursor_file() const { return home() / ".cursor" / "mcp.json"; }

    // Reads the file through the agent and writes `text` with the version that read answered.
    AiClientWrite read_then_write(const std::string& id, std::string_view text) {
        auto read = files_.read(id);
        EXPECT_TRUE(read) << read.error();
        return files_.write(id, text, read.value()["version"].get<std::string>());
    }

    TempDir dir_;
    std::ostringstream log_text_;
    std::shared_ptr<spdlog::logger> log_;
    AiClientFiles files_;
};

TEST(AiClientTableTest, TheCompiledTableNamesEveryClientTheInterfaceOffers) {
    auto parsed = parse_ai_client_table(compiled_ai_client_table_text());
    ASSERT_TRUE(parsed) << parsed.error();
    std::map<std::string, std::string> formats;
    for (const auto& client : parsed.value()) formats[client.id] = client.format;
    const std::map<std::string, std::string> expected = {
        {"claude-desktop", "json"}, {"claude-code", "json"},      {"cursor", "json"},
        {"vscode", "jsonc"},        {"vscode-insiders", "jsonc"}, {"windsurf", "json"},
        {"zed", "jsonc"},           {"gemini-cli", "jsonc"},      {"codex", "toml"},
        {"lm-studio", "json"}};
    EXPECT_EQ(formats, expected);
    EXPECT_EQ(compiled_ai_clients().size(), parsed.value().size());
}

TEST(AiClientTableTest, RowsWhosePathsLeaveTheirBaseAreRefused) {
    for (const std::string path : {"~/../etc/passwd", "/etc/passwd", "$CONFIG/../x.json", "$HOME/x.json",
                                   "~/a/./b.json", "~/", "relative/x.json"}) {
        const std::string table = R"({"clients":[{"id":"x","format":"json","paths":{"linux":")" + path +
                                  R"("},"installedWhen":"~/.x"}]})";
        EXPECT_FALSE(parse_ai_client_table(table)) << path;
    }
    EXPECT_TRUE(parse_ai_client_table(
        R"({"clients":[{"id":"x","format":"toml","paths":{"linux":"$CONFIG/x/y.toml"},"installedWhen":"~/.x"}]})"));
    EXPECT_FALSE(parse_ai_client_table(
        R"({"clients":[{"id":"x","format":"yaml","paths":{"linux":"~/x.yaml"},"installedWhen":"~/.x"}]})"));
}

TEST(AiClientFoldersTest, HomeAndConfigFolderFollowTheXdgRules) {
    struct Case {
        std::optional<std::string> home;
        std::optional<std::string> xdg_config;
        std::optional<std::string> expected_config;  // nothing: no folders at all
    };
    const Case cases[] = {
        {"/home/ada", std::nullopt, "/home/ada/.config"},
        {"/home/ada", "/elsewhere/conf", "/elsewhere/conf"},
        {"/home/ada", "relative/conf", "/home/ada/.config"},
        {"/home/ada", "", "/home/ada/.config"},
        {"relative", "/elsewhere/conf", std::nullopt},
        {std::nullopt, "/elsewhere/conf", std::nullopt},
    };
    for (const auto& c : cases) {
        const EnvLookup env = [&c](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return c.home;
            if (name == "XDG_CONFIG_HOME") return c.xdg_config;
            return std::nullopt;
        };
        const auto folders = ai_client_folders_from(env);
        ASSERT_EQ(folders.has_value(), c.expected_config.has_value()) << c.home.value_or("-");
        if (folders) {
            EXPECT_EQ(folders->home, fs::path(*c.home));
            EXPECT_EQ(folders->config, fs::path(*c.expected_config));
        }
    }
}

TEST_F(AiClientFilesTest, ListShowsInstalledClientsAndHomeRelativePaths) {
    fs::create_directories(home() / ".cursor");
    put_file(home() / ".config" / "Code" / "User" / "mcp.json", "{}");
    const auto list = files_.list();
    ASSERT_EQ(list.size(), kClients.size());
    EXPECT_EQ(
        list[0],
        (Json{{"id", "cursor"}, {"installed", true}, {"exists", false}, {"path", "~/.cursor/mcp.json"}}));
    EXPECT_EQ(list[1], (Json{{"id", "vscode"},
                             {"installed", true},
                             {"exists", true},
                             {"path", "~/.config/Code/User/mcp.json"}}));
    EXPECT_EQ(
        list[2],
        (Json{{"id", "codex"}, {"installed", false}, {"exists", false}, {"path", "~/.codex/config.toml"}}));
}

TEST_F(AiClientFilesTest, ReadAnswersTheBytesAndTheirVersion) {
    auto missing = files_.read("cursor");
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing.value(),
              (Json{{"exists", false}, {"text", ""}, {"version", kMissingFileVersion}, {"backup", nullptr}}));

    const std::string text = "{\r\n  \"mcpServers\": {}\r\n}\r\n";
    put_file(cursor_file(), text);
    auto present = files_.read("cursor");
    ASSERT_TRUE(present) << present.error();
    EXPECT_EQ(present.value()["text"], text);
    EXPECT_EQ(present.value()["version"], ai_client_file_version(text));
    EXPECT_NE(ai_client_file_version(text), ai_client_file_version(text + " "));

    put_file(cursor_file(), "{\"a\": \"\xff\"}");
    EXPECT_FALSE(files_.read("cursor")) << "bytes that are not UTF-8 cannot travel as text";
}

TEST_F(AiClientFilesTest, OnlyTheTablesPathIsEverWritten) {
    fs::create_directories(home() / ".cursor");
    for (const std::string id : {"../../etc/passwd", "/tmp/x", "~/.cursor/mcp.json", "Cursor", ""}) {
        EXPECT_EQ(files_.write(id, "{}", kMissingFileVersion).kind, Kind::kRefused) << id;
    }
    EXPECT_EQ(files_.write("cursor", "{\"mcpServers\":{}}", kMissingFileVersion).kind, Kind::kDone);
    EXPECT_EQ(entries_below(dir_.path()),
              (std::vector<std::string>{"home", "home/.cursor", "home/.cursor/mcp.json"}));
    EXPECT_EQ(file_text(cursor_file()), "{\"mcpServers\":{}}");
    EXPECT_EQ(mode_of(cursor_file()), 0600) << "a new file holds a token";
}

TEST_F(AiClientFilesTest, AWriteKeepsTheModeAndReplacesTheFileAtomically) {
    put_file(cursor_file(), "{\"old\": true}");
    ::chmod(cursor_file().c_str(), 0664);
    const mode_t old_umask = ::umask(077);
    // A reader that opened the old file keeps reading it whole: the new bytes come by rename.
    const int reader = ::open(cursor_file().c_str(), O_RDONLY | O_CLOEXEC);
    const auto written = read_then_write("cursor", "{\"new\": true}");
    ::umask(old_umask);
    ASSERT_EQ(written.kind, Kind::kDone) << written.detail;
    EXPECT_EQ(written.detail, ai_client_file_version("{\"new\": true}"));

    char buffer[64] = {};
    const ssize_t count = ::read(reader, buffer, sizeof buffer - 1);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, count > 0 ? static_cast<std::size_t>(count) : 0), "{\"old\": true}");
    EXPECT_EQ(file_text(cursor_file()), "{\"new\": true}");
    EXPECT_EQ(mode_of(cursor_file()), 0664) << "the umask must not narrow the user's mode";
    EXPECT_EQ(entries_below(home() / ".cursor"),
              (std::vector<std::string>{"mcp.json", "mcp.json.orbitdesk-backup"}))
        << "no temporary file is left";
}

TEST_F(AiClientFilesTest, TheBackupIsMadeBeforeTheFirstChangeAndNeverReplaced) {
    put_file(cursor_file(), "{\"original\": 1}");
    ::chmod(cursor_file().c_str(), 0640);
    const fs::path backup = home() / ".cursor" / "mcp.json.orbitdesk-backup";
    ASSERT_EQ(read_then_write("cursor", "{\"first\": 2}").kind, Kind::kDone);
    EXPECT_EQ(file_text(backup), "{\"original\": 1}");
    EXPECT_EQ(mode_of(backup), 0640);
    ASSERT_EQ(read_then_write("cursor", "{\"second\": 3}").kind, Kind::kDone);
    EXPECT_EQ(file_text(backup), "{\"original\": 1}");
    EXPECT_EQ(file_text(cursor_file()), "{\"second\": 3}");
    EXPECT_EQ(files_.read("cursor").value()["backup"], "{\"original\": 1}")
        << "the page gives it back on disconnect";
}

TEST_F(AiClientFilesTest, EmptyTextRemovesOnlyAFileTheAgentMade) {
    fs::create_directories(home() / ".cursor");
    ASSERT_EQ(files_.write("cursor", "{\"made\": 1}", kMissingFileVersion).kind, Kind::kDone);
    ASSERT_EQ(read_then_write("cursor", "").kind, Kind::kDone);
    EXPECT_FALSE(fs::exists(cursor_file())) << "no backup: the file was the agent's own";

    put_file(cursor_file(), "");
    ASSERT_EQ(read_then_write("cursor", "{\"mine\": 1}").kind, Kind::kDone);
    ASSERT_EQ(read_then_write("cursor", "").kind, Kind::kDone);
    EXPECT_EQ(file_text(cursor_file()), "") << "the user's empty file comes back as it was";
}

TEST_F(AiClientFilesTest, ALinkIsFollowedToItsTargetAndStaysALink) {
    const fs::path real = dir_.path() / "dotfiles" / "cursor.json";
    put_file(real, "{\"linked\": 1}");
    fs::create_directories(home() / ".cursor");
    fs::create_symlink(real, cursor_file());
    ASSERT_EQ(read_then_write("cursor", "{\"linked\": 2}").kind, Kind::kDone);
    EXPECT_TRUE(fs::is_symlink(cursor_file()));
    EXPECT_EQ(fs::read_symlink(cursor_file()), real);
    EXPECT_EQ(file_text(real), "{\"linked\": 2}");
    EXPECT_EQ(file_text(fs::path(real.string() + kAiClientBackupSuffix)), "{\"linked\": 1}");

    fs::remove(real);
    const auto dangling = files_.write("cursor", "{}", kMissingFileVersion);
    EXPECT_EQ(dangling.kind, Kind::kFailed) << "a link to nothing is not replaced by a file";
    EXPECT_TRUE(fs::is_symlink(cursor_file()));
}

TEST_F(AiClientFilesTest, AFileChangedSinceItWasReadIsLeftAsItIs) {
    put_file(cursor_file(), "{\"a\": 1}");
    const auto read = files_.read("cursor");
    ASSERT_TRUE(read);
    put_file(cursor_file(), "{\"a\": 1, \"b\": 2}");
    const auto written = files_.write("cursor", "{\"mine\": 1}", read.value()["version"].get<std::string>());
    EXPECT_EQ(written.kind, Kind::kConflict);
    EXPECT_EQ(file_text(cursor_file()), "{\"a\": 1, \"b\": 2}");
    EXPECT_EQ(files_.write("cursor", "{\"mine\": 1}", kMissingFileVersion).kind, Kind::kConflict)
        << "a file created since a read that found none";
    fs::remove(cursor_file());
    EXPECT_EQ(files_.write("cursor", "{}", read.value()["version"].get<std::string>()).kind, Kind::kConflict)
        << "a file removed since it was read";
    EXPECT_FALSE(fs::exists(cursor_file()));
}

TEST_F(AiClientFilesTest, FoldersAreCreatedOnlyForAnInstalledClient) {
    EXPECT_EQ(files_.write("codex", "x = 1\n", kMissingFileVersion).kind, Kind::kRefused);
    EXPECT_FALSE(fs::exists(home() / ".codex"));

    fs::create_directories(home() / ".config" / "Code");
    ASSERT_EQ(files_.write("vscode", "{}", kMissingFileVersion).kind, Kind::kDone);
    EXPECT_EQ(file_text(home() / ".config" / "Code" / "User" / "mcp.json"), "{}");
}

TEST_F(AiClientFilesTest, TextIsCheckedAsFarAsTheAgentCan) {
    fs::create_directories(home() / ".cursor");
    fs::create_directories(home() / ".config" / "Code");
    struct Case {
        const char* id;
        std::string text;
        Kind expected;
    };
    const Case cases[] = {
        {"cursor", "{\"a\": [1,]}", Kind::kRefused},  // strict JSON: no trailing comma
        {"cursor", "// note\n{}", Kind::kRefused},    // strict JSON: no comment
        {"cursor", "[1, 2]", Kind::kRefused},         // not an object
        {"cursor", std::string("{\"a\": \"\0\"}", 10), Kind::kRefused},
        {"cursor", std::string(kMaxAiClientFileBytes + 1, ' '), Kind::kRefused},
        {"vscode", "// note\n{\"servers\": {},}", Kind::kDone},  // the page checked JSON with comments
    };
    for (const auto& c : cases) {
        const auto read = files_.read(c.id);
        ASSERT_TRUE(read);
        EXPECT_EQ(files_.write(c.id, c.text, read.value()["version"].get<std::string>()).kind, c.expected)
            << c.id << ": " << c.text.substr(0, 40);
    }
    EXPECT_FALSE(fs::exists(cursor_file()));
}

TEST_F(AiClientFilesTest, TheLogNamesTheFileButNeverItsContent) {
    fs::create_directories(home() / ".cursor");
    ASSERT_EQ(files_.write("cursor", "{\"secret\": \"Bearer 0123456789abcdef\"}", kMissingFileVersion).kind,
              Kind::kDone);
    log_->flush();
    EXPECT_NE(log_text_.str().find("~/.cursor/mcp.json"), std::string::npos) << log_text_.str();
    EXPECT_EQ(log_text_.str().find("0123456789abcdef"), std::string::npos) << log_text_.str();
}

// The requests over the app's link: signed in only, conflicts told apart from failures.
TEST(AiClientRequestsTest, TheLinkReadsAndWritesTheTablesFilesWhenSignedIn) {
    TempDir dir;
    const fs::path home = dir.path() / "home";
    fs::create_directories(home / ".cursor");
    auto options = options_for(dir.path() / "data");
    options.ai_client_folders = AiClientFolders{home, home / ".config"};
    RunningAgent agent(options);
    WsTestClient client(agent.port());

    EXPECT_EQ(client.call("list_ai_clients")["error"]["code"], -32001);
    EXPECT_EQ(client.call("login", {{"apiKey", "any-key"}})["result"]["status"], "success");

    const auto list = client.call("list_ai_clients");
    ASSERT_TRUE(list["result"]["clients"].is_array()) << list.dump();
    bool cursor_listed = false;
    for (const auto& row : list["result"]["clients"]) {
        if (row["id"] == "cursor")
            cursor_listed = row["installed"] == true && row["path"] == "~/.cursor/mcp.json";
    }
    EXPECT_TRUE(cursor_listed) << list.dump();

    const auto read = client.call("read_ai_client_config", {{"clientId", "cursor"}});
    ASSERT_EQ(read["result"]["version"], kMissingFileVersion) << read.dump();
    const auto written =
        client.call("write_ai_client_config",
                    {{"clientId", "cursor"}, {"text", "{\"mcpServers\": {}}"}, {"version", "missing"}});
    EXPECT_EQ(written["result"]["status"], "success") << written.dump();
    const auto stale = client.call("write_ai_client_config",
                                   {{"clientId", "cursor"}, {"text", "{}"}, {"version", "missing"}});
    EXPECT_EQ(stale["error"]["code"], -32002) << stale.dump();
    EXPECT_EQ(
        client.call("write_ai_client_config", {{"clientId", "cursor"}, {"text", "{}"}})["error"]["code"],
        -32602);
    EXPECT_EQ(client.call("read_ai_client_config", {{"clientId", "../../etc/passwd"}})["error"]["code"],
              -32000);
    EXPECT_EQ(file_text(home / ".cursor" / "mcp.json"), "{\"mcpServers\": {}}");
}

}  // namespace
}  // namespace orbitdesk::agent
