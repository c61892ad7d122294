// The agent against a real Secret Service: run inside tests/support/keyring-session, which gives
// each test process a D-Bus session of its own with an unlocked gnome-keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "../agent/running_agent.hpp"
#include "../agent/ws_test_client.hpp"
#include "../agent_servers/fixture_paths.hpp"
#include "../support/scoped_env.hpp"
#include "../support/temp_dir.hpp"

namespace orbitdesk::agent {
namespace {

namespace fs = std::filesystem;
using servers::test::kTinyServer;
using test::TempDir;

constexpr auto kPatience = std::chrono::seconds(30);

std::string unique_value(const std::string& what) {
    std::random_device random;
    return what + "-" + std::to_string(random()) + std::to_string(random());
}

std::string command_output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

// What the keyring holds for these attributes, asked with the desktop's own tool.
std::string keyring_lookup(const std::string& attributes) {
    return command_output("secret-tool lookup app orbitdesk-edge " + attributes + " 2>/dev/null");
}

std::string server_secret(const std::string& server, const std::string& name) {
    return keyring_lookup("server '" + server + "' name '" + name + "'");
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `folder` whose bytes hold `value`.
std::vector<std::string> files_holding(const fs::path& folder, const std::string& value) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && file_text(entry.path()).find(value) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// The environment of this process's child whose environment names `variable` (the agent runs
// in-process, so the servers are its direct children).
std::map<std::string, std::string> child_environment_with(const std::string& variable) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = file_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != ::getpid()) continue;
        std::map<std::string, std::string> variables;
        const std::string environ = file_text(entry.path() / "environ");
        for (std::size_t at = 0; at < environ.size();) {
            const auto end = environ.find('\0', at);
            const std::string line = environ.substr(at, end - at);
            if (const auto equals = line.find('='); equals != std::string::npos)
                variables[line.substr(0, equals)] = line.substr(equals + 1);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (variables.contains(variable)) return variables;
    }
    return {};
}

template <typename Check>
bool eventually(Check check, std::chrono::seconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

AgentOptions keyring_options(const fs::path& data_dir) {
    AgentOptions options = options_for(data_dir);
    options.use_keyring = true;
    options.secret_removal_delay = std::chrono::milliseconds(1500);
    return options;
}

TestJson tiny_launch(const TestJson& env) {
    return TestJson{{"command", kTinyServer.string()}, {"args", TestJson::array()}, {"env", env}};
}

TestJson installed_entry(const std::string& id, const TestJson& env, const TestJson& secret_names) {
    return TestJson{{"serverId", id},
                    {"id", id},
                    {"command", kTinyServer.string()},
                    {"args", TestJson::array()},
                    {"env", env},
                    {"registryId", id},
                    {"status", "INSTALLING"},
                    {"secretNames", secret_names}};
}

// A signed-in link that keeps every frame it was sent.
class AppLink {
public:
    explicit AppLink(std::uint16_t port) : client_(port) {
        EXPECT_EQ(call("login", {{"apiKey", "local-key"}})["result"]["status"], "success");
    }
    TestJson call(const std::string& method, const TestJson& params = TestJson::object()) {
        latest_record_ = TestJson::object();  // only what is pushed from this request on counts
        std::vector<TestJson> before;
        TestJson answer = client_.call(method, params, TestJson("r" + std::to_string(++calls_)), &before);
        for (auto& frame : before) keep(frame.dump());
        return answer;
    }
    // Reads pushes until the record shows server `id` with `status`; answers that record.
    // Pushes read while the last call waited for its answer count too.
    TestJson record_when(const std::string& id, const std::string& status) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (server_status(latest_record_, id) == status) return latest_record_;
            if (std::chrono::steady_clock::now() >= deadline) return nullptr;
            if (const auto text = client_.read_text(std::chrono::milliseconds(500))) keep(*text);
        }
    }
    // Whether any push (an event, not the answer to a request) held `value`.
    [[nodiscard]] bool ever_pushed(const std::string& value) const {
        return std::any_of(seen_.begin(), seen_.end(), [&value](const std::string& frame) {
            return frame.find(value) != std::string::npos;
        });
    }

private:
    void keep(const std::string& text) {
        seen_.push_back(text);
        const auto frame = TestJson::parse(text);
        if (frame.value("method", "") == "_event" && frame["params"]["type"] == "edge:config_update")
            latest_record_ = frame["params"]["payload"];
    }

    WsTestClient client_;
    std::vector<std::string> seen_;  // the pushes
    TestJson latest_record_ = TestJson::object();
    int calls_ = 0;
};

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
            << "run these tests through tests/support/keyring-session run";
        // Tests run one after another in one session: each starts from an empty keyring.
        command_output("secret-tool clear app orbitdesk-edge 2>/dev/null");
    }
    TempDir dir_;
    fs::path data_ = dir_.path() / "data";
};

// A token typed into the app goes to the keyring and into the server's environment, and nowhere
// else: not into the files, the record sent to the app, or the log.
TEST_F(KeyringTest, SecretsLiveInTheKeyringAndOnlyTheServerReceivesThem) {
    const std::string token = unique_value("tok");
    const std::string marked = unique_value("marked");
    const std::string bearer = "Bearer " + unique_value("hdr");
    RunningAgent agent(keyring_options(data_));
    AppLink app(agent.port());
    const TestJson env{{"API_TOKEN", token}, {"REGION", "eu-west"}, {"NOTE", marked}};
    const TestJson update{
        {"installedMCPs", {{"tiny", installed_entry("tiny", env, {"NOTE"})}}},
        {"mcp_json",
         {{"mcpServers",
           {{"tiny", tiny_launch(env)},
            {"remote",
             {{"url", "https://mcp.example.invalid/mcp"}, {"headers", {{"Authorization", bearer}}}}}}}}}};
    ASSERT_EQ(app.call("update_edge_config", update)["result"]["status"], "success");

    const TestJson record = app.record_when("tiny", "RUNNING");
    ASSERT_FALSE(record.is_null()) << "the server did not start";
    EXPECT_EQ(record["secretStorage"], "keyring");
    EXPECT_EQ(record["mcp_json"]["mcpServers"]["tiny"]["env"],
              (TestJson{{"API_TOKEN", "${keyring:tiny/API_TOKEN}"},
                        {"REGION", "eu-west"},
                        {"NOTE", "${keyring:tiny/NOTE}"}}));
    EXPECT_EQ(record["mcp_json"]["mcpServers"]["remote"]["headers"]["Authorization"],
              "${keyring:remote/Authorization}");

    EXPECT_EQ(server_secret("tiny", "API_TOKEN"), token);
    EXPECT_EQ(server_secret("tiny", "NOTE"), marked);
    EXPECT_EQ(server_secret("remote", "Authorization"), bearer);
    EXPECT_EQ(server_secret("tiny", "REGION"), "") << "a plain variable stays in the files";

    const auto child_env = child_environment_with("API_TOKEN");
    EXPECT_EQ(child_env.count("API_TOKEN") ? child_env.at("API_TOKEN") : "", token);
    EXPECT_EQ(child_env.count("NOTE") ? child_env.at("NOTE") : "", marked);
    EXPECT_EQ(child_env.count("REGION") ? child_env.at("REGION") : "", "eu-west");

    // Only a signed-in link may read a value back, and only a stored secret's.
    EXPECT_EQ(
        app.call("get_server_secret", {{"serverId", "tiny"}, {"name", "API_TOKEN"}})["result"]["secret"],
        token);
    EXPECT_EQ(app.call("get_server_secret",
                       {{"serverId", "remote"}, {"name", "Authorization"}})["result"]["secret"],
              bearer);
    EXPECT_EQ(app.call("get_server_secret", {{"serverId", "tiny"}, {"name", "REGION"}})["error"]["code"],
              -32602);
    WsTestClient stranger(agent.port());
    EXPECT_EQ(
        stranger.call("get_server_secret", {{"serverId", "tiny"}, {"name", "API_TOKEN"}})["error"]["code"],
        -32001);

    agent.stop();
    for (const auto& value : {token, marked, bearer}) {
        EXPECT_THAT(files_holding(dir_.path(), value), ::testing::IsEmpty()) << value;
        EXPECT_EQ(agent.log_text().find(value), std::string::npos) << "the log holds " << value;
    }
    for (const auto& value : {token, marked, bearer}) EXPECT_FALSE(app.ever_pushed(value)) << value;
}

// Files written by an agent before the keyring are rewritten with references at the first start,
// their values moved into the keyring, the access token's file too; the log names what moved.
TEST_F(KeyringTest, ClearValuesOfAnOlderAgentMoveIntoTheKeyringAtStart) {
    const std::string token = unique_value("old-tok");
    const std::string access = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    fs::create_directories(data_);
    const TestJson env{{"GITHUB_TOKEN", token}, {"DEBUG", "1"}};
    const TestJson mcp_json{{"mcpServers", {{"gh", tiny_launch(env)}}}};
    std::ofstream(data_ / "edge_config.json") << TestJson{
        {"id", "older-edge"},
        {"installedMCPs", {{"gh", installed_entry("gh", env, TestJson::array())}}},
        {"mcp_json", mcp_json}}.dump(2);
    std::ofstream(data_ / "mcp_config.json") << mcp_json.dump(2);
    std::ofstream(data_ / "mcp_access_token") << access;
    fs::permissions(data_ / "mcp_access_token", fs::perms::owner_read | fs::perms::owner_write);

    RunningAgent agent(keyring_options(data_));
    ASSERT_TRUE(eventually([&] { return files_holding(data_, token).empty(); }))
        << "still in clear: " << ::testing::PrintToString(files_holding(data_, token));
    EXPECT_EQ(server_secret("gh", "GITHUB_TOKEN"), token);
    EXPECT_EQ(keyring_lookup("kind mcp-access-token"), access);
    EXPECT_FALSE(fs::exists(data_ / "mcp_access_token"));
    const auto stored = TestJson::parse(file_text(data_ / "mcp_config.json"));
    EXPECT_EQ(stored["mcpServers"]["gh"]["env"],
              (TestJson{{"GITHUB_TOKEN", "${keyring:gh/GITHUB_TOKEN}"}, {"DEBUG", "1"}}));
    EXPECT_EQ(
        TestJson::parse(file_text(data_ / "edge_config.json"))["installedMCPs"]["gh"]["env"]["GITHUB_TOKEN"],
        "${keyring:gh/GITHUB_TOKEN}");

    AppLink app(agent.port());
    EXPECT_EQ(app.call("get_mcp_access")["result"]["token"], access) << "AI clients keep their token";
    ASSERT_FALSE(app.record_when("gh", "RUNNING").is_null());
    const auto child_env = child_environment_with("GITHUB_TOKEN");
    EXPECT_EQ(child_env.count("GITHUB_TOKEN") ? child_env.at("GITHUB_TOKEN") : "", token);

    agent.stop();
    EXPECT_THAT(agent.log_text(), ::testing::HasSubstr("into the secret store: gh/GITHUB_TOKEN\n"));
    EXPECT_EQ(agent.log_text().find(token), std::string::npos);
    EXPECT_EQ(agent.log_text().find(access), std::string::npos);
}

struct RemovalCase {
    const char* name;
    bool undone;  // the removal is undone before the delay has passed
};

class RemovalTest : public KeyringTest, public ::testing::WithParamInterface<RemovalCase> {};

// Removing a server deletes its secrets once the Undo notice has passed; an Undo within it sends
// the references back, and the values are still there.
TEST_P(RemovalTest, RemovalDeletesTheSecretsUnlessUndone) {
    const std::string token = unique_value("rm-tok");
    RunningAgent agent(keyring_options(data_));
    AppLink app(agent.port());
    const TestJson env{{"API_KEY", token}};
    ASSERT_EQ(app.call("update_edge_config",
                       {{"installedMCPs", {{"tiny", installed_entry("tiny", env, TestJson::array())}}},
                        {"mcp_json", {{"mcpServers", {{"tiny", tiny_launch(env)}}}}}})["result"]["status"],
              "success");
    const TestJson record = app.record_when("tiny", "RUNNING");
    ASSERT_FALSE(record.is_null());
    ASSERT_EQ(server_secret("tiny", "API_KEY"), token);

    ASSERT_EQ(app.call("update_edge_config",
                       {{"installedMCPs", TestJson::object()},
                        {"mcp_json", {{"mcpServers", TestJson::object()}}}})["result"]["status"],
              "success");
    if (GetParam().undone) {
        // What the interface puts back: the records as it last had them, references and all.
        ASSERT_EQ(app.call("update_edge_config", {{"installedMCPs", record["installedMCPs"]},
                                                  {"mcp_json", record["mcp_json"]}})["result"]["status"],
                  "success");
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));  // well past the removal delay
        EXPECT_EQ(server_secret("tiny", "API_KEY"), token);
        ASSERT_FALSE(app.record_when("tiny", "RUNNING").is_null());
        const auto child_env = child_environment_with("API_KEY");
        EXPECT_EQ(child_env.count("API_KEY") ? child_env.at("API_KEY") : "", token);
    } else {
        EXPECT_TRUE(eventually([] { return server_secret("tiny", "API_KEY").empty(); }))
            << "the item outlived its server";
    }
}

INSTANTIATE_TEST_SUITE_P(Removal, RemovalTest,
                         ::testing::Values(RemovalCase{"Removed", false}, RemovalCase{"Undone", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a Secret Service the agent says so once and keeps secrets in a private file of its own;
// the record tells the interface, which warns.
TEST_F(KeyringTest, WithoutASecretServiceSecretsGoToAPrivateFile) {
    const std::string token = unique_value("file-tok");
    TempDir empty_runtime;
    {
        test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        test::ScopedEnv no_runtime_bus("XDG_RUNTIME_DIR", empty_runtime.path().string());
        RunningAgent agent(keyring_options(data_));
        AppLink app(agent.port());
        const TestJson env{{"SERVICE_PASSWORD", token}};
        ASSERT_EQ(
            app.call("update_edge_config",
                     {{"installedMCPs", {{"tiny", installed_entry("tiny", env, TestJson::array())}}},
                      {"mcp_json", {{"mcpServers", {{"tiny", tiny_launch(env)}}}}}})["result"]["status"],
            "success");
        const TestJson record = app.record_when("tiny", "RUNNING");
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record["secretStorage"], "file");
        const auto child_env = child_environment_with("SERVICE_PASSWORD");
        EXPECT_EQ(child_env.count("SERVICE_PASSWORD") ? child_env.at("SERVICE_PASSWORD") : "", token);
        agent.stop();
        EXPECT_THAT(agent.log_text(), ::testing::HasSubstr("No keyring (there is no D-Bus session bus)"));
        EXPECT_EQ(agent.log_text().find(token), std::string::npos);
    }
    EXPECT_EQ(files_holding(dir_.path(), token),
              (std::vector<std::string>{(data_ / "secrets.json").string()}));
    struct stat info {};
    ASSERT_EQ(::stat((data_ / "secrets.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(server_secret("tiny", "SERVICE_PASSWORD"), "") << "the keyring was not used";
}

}  // namespace
}  // namespace orbitdesk::agent
