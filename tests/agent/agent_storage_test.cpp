#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "../support/temp_dir.hpp"
#include "running_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A launch record whose arguments nest `depth` arrays deep.
std::string deeply_nested_mcp_document(int depth) {
    return R"({"mcpServers":{"deep":{"command":"npx","args":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}}}";
}

class AgentStorageTest : public ::testing::Test {
protected:
    fs::path data_dir() const { return dir_.path() / "data"; }
    fs::path record_file() const { return data_dir() / "edge_config.json"; }
    fs::path mcp_file() const { return data_dir() / "mcp_config.json"; }

    static TestJson sign_in(WsTestClient& client) {
        const auto response = client.call("login", {{"apiKey", "storage-key-1"}});
        EXPECT_EQ(response["result"]["status"], "success") << response.dump();
        return client.wait_for_settled_config();
    }

    TempDir dir_;
};

// A pipe without writer, or a device, must not hang or flood the agent: a clear error comes back
// in time and every client, this one included, is still served.
TEST_F(AgentStorageTest, ConfigPathThatIsNotARegularFileIsRefusedPromptly) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    WsTestClient bystander(agent.port());
    const TestJson before = sign_in(client);
    const fs::path fifo = dir_.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const fs::path pipe = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
    // Lets a reader stuck on either pipe go, so a failure is reported instead of hanging the suite.
    const auto release_readers = [&] {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ::close(pipe_ends[1]);
        pipe_ends[1] = -1;
    };

    for (const fs::path& path : {fifo, pipe, fs::path("/dev/zero")}) {
        std::vector<TestJson> pushed;
        TestJson response;
        try {
            response = client.call("refresh_mcp_config", {{"configPath", path.string()}}, "r", &pushed);
        } catch (const std::exception& failure) {
            release_readers();
            FAIL() << path << ": " << failure.what();
        }
        EXPECT_EQ(response["error"]["code"], -32000) << path << response.dump();
        EXPECT_NE(response["error"]["data"].get<std::string>().find("not a regular file"), std::string::npos)
            << response.dump();
        EXPECT_TRUE(pushed.empty());
        EXPECT_EQ(bystander.call("ping")["result"]["message"], "pong");
    }
    ::close(pipe_ends[0]);
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    WsTestClient later(agent.port());
    EXPECT_EQ(sign_in(later)["mcp_json"], before["mcp_json"]);
}

TEST_F(AgentStorageTest, ConfigFileOverTheReadLimitIsRefused) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    sign_in(client);
    const fs::path big = dir_.path() / "big.json";
    write_bytes(big, R"({"mcpServers":{},"pad":")" + std::string(kMaxConfigFileBytes, 'x') + "\"}");
    const auto response = client.call("refresh_mcp_config", {{"configPath", big.string()}});
    EXPECT_EQ(response["error"]["code"], -32000);
    EXPECT_NE(response["error"]["data"].get<std::string>().find("larger than"), std::string::npos)
        << response["error"].dump();
}

// Another program's configuration may be imported, but the agent writes, chmods and moves aside
// only its own files.
TEST_F(AgentStorageTest, ForeignConfigFileIsReadButNeverWrittenRenamedOrChmodded) {
    const fs::path foreign = dir_.path() / "other-program" / "settings.json";
    const std::string foreign_text =
        R"({"mcpServers":{"fs":{"command":"npx","args":["-y","fs"]}},"theme":"dark"})";
    write_bytes(foreign, foreign_text);
    ASSERT_EQ(::chmod(foreign.c_str(), 0644), 0);
    struct stat original {};
    ASSERT_EQ(::stat(foreign.c_str(), &original), 0);
    const auto expect_untouched = [&](const std::string& text) {
        struct stat now {};
        ASSERT_EQ(::stat(foreign.c_str(), &now), 0) << "the foreign file was moved";
        EXPECT_EQ(now.st_ino, original.st_ino) << "the foreign file was replaced";
        EXPECT_EQ(now.st_mode & 07777, 0644u) << "the foreign file was chmodded";
        EXPECT_EQ(read_bytes(foreign), text);
        EXPECT_EQ(names_in(foreign.parent_path()), std::vector<std::string>{"settings.json"});
    };
    const TestJson edited = {{"mcpServers", {{"git", {{"command", "uvx"}}}}}};
    {
        RunningAgent agent(options_for(data_dir()));
        WsTestClient client(agent.port());
        sign_in(client);
        const auto imported = client.call("refresh_mcp_config", {{"configPath", foreign.string()}});
        EXPECT_EQ(imported["result"]["mcp_config_path"], mcp_file().string()) << imported.dump();
        EXPECT_EQ(client.wait_for_event("edge:config_update")["mcp_json"], TestJson::parse(foreign_text));
        EXPECT_EQ(TestJson::parse(read_bytes(mcp_file())), TestJson::parse(foreign_text));

        // Later edits go to the agent's own file only.
        EXPECT_EQ(client.call("update_edge_config", {{"mcp_json", edited}})["result"]["status"], "success");
        EXPECT_EQ(TestJson::parse(read_bytes(mcp_file())), edited);
        expect_untouched(foreign_text);
    }
    // A restart that would find the foreign file unreadable leaves it alone too.
    std::ofstream(foreign, std::ios::binary | std::ios::trunc) << "{ broken";
    RunningAgent restarted(options_for(data_dir()));
    WsTestClient client(restarted.port());
    EXPECT_EQ(sign_in(client)["mcp_json"], edited);
    expect_untouched("{ broken");
}

TEST_F(AgentStorageTest, DeeplyNestedFilesAreRefusedAndWhatIsSavedStaysProportional) {
    const fs::path deep = dir_.path() / "deep.json";
    write_bytes(deep, deeply_nested_mcp_document(5000));
    {
        RunningAgent agent(options_for(data_dir()));
        WsTestClient client(agent.port());
        const TestJson before = sign_in(client);
        const std::string mcp_before = read_bytes(mcp_file());
        const auto response = client.call("refresh_mcp_config", {{"configPath", deep.string()}});
        EXPECT_EQ(response["error"]["code"], -32000);
        EXPECT_NE(response["error"]["data"].get<std::string>().find("nested deeper than 64 levels"),
                  std::string::npos)
            << response.dump();
        EXPECT_EQ(read_bytes(mcp_file()), mcp_before);

        // As deep as a message may be: the files written stay close to the compact size.
        const auto nested = TestJson::parse(deeply_nested_mcp_document(55));
        EXPECT_EQ(client.call("update_edge_config", {{"mcp_json", nested}})["result"]["status"], "success");
        EXPECT_LT(fs::file_size(mcp_file()), 4 * nested.dump().size() + 1024);
        EXPECT_LT(fs::file_size(record_file()),
                  4 * TestJson::parse(read_bytes(record_file())).dump().size() + 1024);
    }
    // A hand-edited file nested that deeply is moved aside at start like any unreadable one.
    write_bytes(mcp_file(), deeply_nested_mcp_document(5000));
    RunningAgent restarted(options_for(data_dir()));
    WsTestClient client(restarted.port());
    EXPECT_EQ(sign_in(client)["mcp_json"]["mcpServers"]["deep"]["command"], "npx");
    const auto names = names_in(data_dir());
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with("mcp_config.json.corrupt-");
    }));
}

TEST_F(AgentStorageTest, FieldOfTheWrongTypeIsDroppedAndTheRecordKept) {
    write_bytes(record_file(), R"({"id": "edge-keep-1", "name": "Lab box", "isShellEnabled": "false",
        "createdAt": "yesterday", "workspacepaths": ["/src", 7],
        "installedMCPs": {"good": {"serverId": "good"}, "bad": 5},
        "mcp_json": {"mcpServers": {"good": {"command": "npx"}}}})");
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    const auto config = sign_in(client);
    EXPECT_EQ(config["id"], "edge-keep-1");
    EXPECT_EQ(config["name"], "Lab box");
    EXPECT_EQ(config["isShellEnabled"], false);
    EXPECT_TRUE(config["createdAt"].is_number());
    EXPECT_EQ(config["workspacepaths"], (TestJson{"/src"}));
    EXPECT_TRUE(config["installedMCPs"].contains("good"));
    EXPECT_FALSE(config["installedMCPs"].contains("bad"));
    EXPECT_EQ(config["mcp_json"]["mcpServers"]["good"]["command"], "npx");
    for (const auto& name : names_in(data_dir())) EXPECT_EQ(name.find("corrupt"), std::string::npos) << name;

    agent.stop();
    const std::string log = agent.log_text();
    for (const char* field :
         {"\"isShellEnabled\"", "\"createdAt\"", "\"workspacepaths\"", "\"installedMCPs\""}) {
        EXPECT_NE(log.find(field), std::string::npos) << field << " not named in:\n" << log;
    }
}

TEST_F(AgentStorageTest, UpdateThatWouldMakeTheRecordTooLargeIsRefused) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    sign_in(client);
    const std::string blob(600 * 1024, 'x');
    EXPECT_EQ(client.call("update_edge_config", {{"notesA", blob}})["result"]["status"], "success");
    client.wait_for_event("edge:config_update");
    const std::string saved = read_bytes(record_file());

    const auto refused = client.call("update_edge_config", {{"notesB", blob}});
    EXPECT_EQ(refused["error"]["code"], -32602) << refused["error"].dump().substr(0, 300);
    // The client is put right with the record in force.
    const auto in_force = client.wait_for_event("edge:config_update");
    EXPECT_FALSE(in_force.contains("notesB"));
    EXPECT_EQ(read_bytes(record_file()), saved);

    // Replacing the large field with a small one is still fine.
    EXPECT_EQ(client.call("update_edge_config",
                          {{"notesA", "short"}, {"notesB", "also short"}})["result"]["status"],
              "success");
}

// Saving must replace the file, never rewrite it in place: a crash or a full disk half-way through
// an in-place write would leave a truncated record. A second name of the old file shows which it was.
TEST_F(AgentStorageTest, SavesReplaceTheFilesInsteadOfRewritingThem) {
    RunningAgent agent(options_for(data_dir()));
    WsTestClient client(agent.port());
    sign_in(client);
    const std::string record_before = read_bytes(record_file());
    const std::string mcp_before = read_bytes(mcp_file());
    fs::create_hard_link(record_file(), dir_.path() / "record-old");
    fs::create_hard_link(mcp_file(), dir_.path() / "mcp-old");

    const TestJson mcp_json = {{"mcpServers", {{"fs", {{"command", "npx"}}}}}};
    const auto response = client.call("update_edge_config", {{"name", "Renamed"}, {"mcp_json", mcp_json}});
    EXPECT_EQ(response["result"]["status"], "success") << response.dump();

    EXPECT_EQ(TestJson::parse(read_bytes(record_file()))["name"], "Renamed");
    EXPECT_EQ(TestJson::parse(read_bytes(mcp_file())), mcp_json);
    EXPECT_EQ(read_bytes(dir_.path() / "record-old"), record_before);
    EXPECT_EQ(read_bytes(dir_.path() / "mcp-old"), mcp_before);
}

}  // namespace
}  // namespace orbitdesk::agent
