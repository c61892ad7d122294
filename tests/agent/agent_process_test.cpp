#include "agent_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/process.hpp>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "../agent_servers/fixture_paths.hpp"
#include "../support/temp_dir.hpp"
#include "http_test_client.hpp"
#include "process_groups.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

namespace asio = boost::asio;

std::vector<std::string> agent_args(const std::filesystem::path& data_dir) {
    return {"--port", "0", "--data-dir", data_dir.string()};
}

TEST(AgentProcessTest, SigtermClosesClientsAndExitsCleanly) {
    TempDir dir;
    AgentProcess agent(agent_args(dir.path()));
    WsTestClient client(agent.wait_for_port());
    client.call("login", {{"apiKey", "any-key-123456"}});
    client.wait_for_event("edge:config_update");

    agent.signal(SIGTERM);
    EXPECT_FALSE(client.read_text());
    EXPECT_EQ(client.close_code(), 1001);
    EXPECT_EQ(agent.wait_for_exit(), 0);
    EXPECT_NE(agent.all_output().find("Agent stopped"), std::string::npos);
}

TEST(AgentProcessTest, SigkillDuringUpdatesLeavesAReadableConfiguration) {
    TempDir dir;
    constexpr int kUpdates = 60;
    constexpr int kAnsweredBeforeKill = 10;
    {
        AgentProcess agent(agent_args(dir.path()));
        WsTestClient client(agent.wait_for_port());
        client.call("login", {{"apiKey", "any-key-123456"}});
        client.wait_for_event("edge:config_update");
        for (int i = 0; i < kUpdates; ++i) {
            client.send(TestJson{{"jsonrpc", "2.0"},
                                 {"id", i},
                                 {"method", "update_edge_config"},
                                 {"params", {{"name", "name-" + std::to_string(i)}}}});
        }
        for (int answered = 0; answered < kAnsweredBeforeKill;) {
            if (client.read_json().contains("result")) ++answered;
        }
        agent.signal(SIGKILL);
        ASSERT_TRUE(agent.wait_for_exit().has_value());
    }

    // Each update is saved before it is answered, so the file holds at least the tenth name.
    const auto saved = TestJson::parse(std::ifstream(dir.path() / "edge_config.json"));
    std::smatch match;
    const std::string name = saved["name"];
    ASSERT_TRUE(std::regex_match(name, match, std::regex("name-([0-9]+)"))) << name;
    EXPECT_GE(std::stoi(match[1]), kAnsweredBeforeKill - 1);

    AgentProcess restarted(agent_args(dir.path()));
    WsTestClient client(restarted.wait_for_port());
    client.call("login", {{"apiKey", "any-key-123456"}});
    EXPECT_EQ(client.wait_for_event("edge:config_update")["name"], name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos) << entry.path();
    }
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The watchdog the agent forked: its child named orbitdesk-watch.
std::optional<pid_t> watchdog_of(pid_t agent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_whole(entry.path() / "stat");
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == agent && stat.substr(open + 1, close - open - 1) == "orbitdesk-watch")
            return std::stoi(name);
    }
    return std::nullopt;
}

// A program the agent starts can read /proc/PPID/environ: the launch token must not be there,
// in the agent's nor in the watchdog's, once it has been read.
TEST(AgentProcessTest, TheLaunchTokenLeavesNoTraceInTheProcessEnvironments) {
    TempDir dir;
    AgentProcess agent(agent_args(dir.path()));
    agent.wait_for_port();
    const auto watchdog = watchdog_of(agent.pid());
    ASSERT_TRUE(watchdog) << "no watchdog found";
    for (const pid_t pid : {agent.pid(), *watchdog}) {
        const std::string environment = read_whole("/proc/" + std::to_string(pid) + "/environ");
        EXPECT_NE(environment.find("PATH="), std::string::npos) << "environment of " << pid << " not read";
        EXPECT_EQ(environment.find(kTestLaunchToken), std::string::npos)
            << "token in the environment of " << pid;
        EXPECT_EQ(environment.find(std::string(kTestLaunchToken).substr(0, 8)), std::string::npos) << pid;
    }
}

// A shell command still running when the agent is killed goes with it, as the servers do, and so
// does what it started that left its group with setsid and lost its parent.
TEST(AgentProcessTest, NoShellCommandOutlivesAnAgentKilledWithSigkill) {
    TempDir dir;
    const auto workspace = dir.path() / "workspace";
    std::filesystem::create_directories(workspace);
    std::ofstream(dir.path() / "edge_config.json") << TestJson{
        {"id", "edge-with-a-shell"},
        {"isShellEnabled", true},
        {"workspacepaths", {workspace.string()}}}.dump();
    AgentProcess agent(agent_args(dir.path()));
    const auto port = agent.wait_for_port();
    WsTestClient link(port);
    ASSERT_EQ(link.call("login", {{"apiKey", "any-key-123456"}})["result"]["status"], "success");
    McpTestClient client(port, link.call("get_mcp_access")["result"]["token"].get<std::string>());
    client.initialize();
    const std::string escaped = unique_sleep_seconds();
    auto call = std::async(std::launch::async, [&client, &escaped] {
        try {
            client.call_tool("orbitdesk_execute_shell",
                             {{"command", "echo $$ > group; (setsid sleep " + escaped +
                                              " >/dev/null 2>&1 &); sleep 300 | cat"}});
        } catch (const std::exception&) {
            // The agent dies under the call.
        }
    });
    const auto group_file = workspace / "group";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t group = 0;
    while ((group == 0 || group_members(group).size() < 3 || processes_with_argument(escaped).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string text = read_whole(group_file);
        if (!text.empty() && text.back() == '\n') group = std::stoi(text);
    }
    ASSERT_GT(group, 0) << "the command did not start";
    ASSERT_EQ(group_members(group).size(), 3u) << "the shell, sleep and cat run";
    ASSERT_EQ(processes_with_argument(escaped).size(), 1u) << "the sleep that left the group runs";

    agent.signal(SIGKILL);
    ASSERT_TRUE(agent.wait_for_exit().has_value());
    EXPECT_TRUE(wait_for_no_members(group, std::chrono::seconds(3)));
    const auto deadline_after = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!processes_with_argument(escaped).empty() && std::chrono::steady_clock::now() < deadline_after)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto left = processes_with_argument(escaped);
    EXPECT_TRUE(left.empty()) << "the sleep that left the group outlived the agent";
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    call.wait();
}

TEST(AgentProcessTest, BadArgumentsAreRefusedWithUsage) {
    TempDir dir;
    AgentProcess agent({"--port", "70000", "--data-dir", dir.path().string()});
    EXPECT_EQ(agent.wait_for_exit(), 2);
    const auto output = agent.all_output();
    EXPECT_NE(output.find("invalid port"), std::string::npos) << output;
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
}

// Without --data-dir the folder comes from XDG_DATA_HOME or HOME; when neither is an absolute path
// the agent stops at once and says why instead of writing below its working folder.
TEST(AgentProcessTest, WithoutAUsableHomeOrDataFolderOptionTheAgentRefusesToStart) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> xdg_data_home;
        const char* reason;
    };
    for (const Case& c : {Case{"HOME unset", std::nullopt, std::nullopt, "HOME is not set"},
                          Case{"HOME empty", "", std::nullopt, "HOME is empty"},
                          Case{"HOME relative", "home", "data", "HOME is not an absolute path"}}) {
        SCOPED_TRACE(c.name);
        TempDir cwd;
        ProcessSetup setup{.environment = {{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg_data_home}}};
        setup.working_dir = cwd.path();
        AgentProcess agent({"--port", "0"}, setup);
        EXPECT_EQ(agent.wait_for_exit(), 2);
        const auto output = agent.all_output();
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        EXPECT_NE(output.find("--data-dir"), std::string::npos) << output;
        EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "nothing is written below the working folder";
    }
    // The option still works in the same environment.
    TempDir dir;
    AgentProcess agent(agent_args(dir.path() / "data"), ProcessSetup{.environment = {{"HOME", ""}}});
    EXPECT_NE(agent.wait_for_port(), 0);
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.all_output();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data"));
}

TEST(AgentProcessTest, ADataFolderWhoseNameIsNotUtf8Works) {
    TempDir dir;
    const auto data_dir = dir.path() / "data-\xff\xfe";
    std::string id;
    for (int run = 0; run < 2; ++run) {
        AgentProcess agent(agent_args(data_dir));
        WsTestClient client(agent.wait_for_port());
        client.call("login", {{"apiKey", "any-key-123456"}});
        const auto config = client.wait_for_event("edge:config_update");
        EXPECT_EQ(config["mcp_config_path"],
                  (dir.path() / "data-\xEF\xBF\xBD\xEF\xBF\xBD/mcp_config.json").string());
        if (run == 0) id = config["id"];
        EXPECT_EQ(config["id"], id) << "the record was not kept across a restart";
        EXPECT_EQ(client.call("refresh_mcp_config")["result"]["status"], "success");
        agent.signal(SIGTERM);
        EXPECT_EQ(agent.wait_for_exit(), 0) << agent.all_output();
    }
    // Everything stays in the real folder; no look-alike folder spelled with U+FFFD appears.
    EXPECT_TRUE(std::filesystem::exists(data_dir / "edge_config.json"));
    EXPECT_TRUE(std::filesystem::exists(data_dir / "mcp_config.json"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Open descriptors of a process: the fd number with its flags from /proc/PID/fdinfo and what it is.
struct OpenDescriptor {
    int fd;
    bool close_on_exec;
    std::string target;
};

std::vector<OpenDescriptor> open_descriptors(pid_t pid) {
    std::vector<OpenDescriptor> found;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(proc / "fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error).string();
        std::ifstream info(proc / "fdinfo" / std::to_string(fd));
        std::string line;
        unsigned long flags = 0;
        while (std::getline(info, line)) {
            if (line.starts_with("flags:")) flags = std::stoul(line.substr(6), nullptr, 8);
        }
        found.push_back({fd, (flags & O_CLOEXEC) != 0, target});
    }
    return found;
}

TEST(AgentProcessTest, TheAgentsSocketsAreCloseOnExec) {
    TempDir dir;
    AgentProcess agent(agent_args(dir.path()));
    const auto port = agent.wait_for_port();
    WsTestClient client(port);
    EXPECT_EQ(client.call("ping")["result"]["message"], "pong");
    // A plain connection that has not sent its request yet is open as well.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket probe(io);
    probe.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    EXPECT_EQ(client.call("ping")["result"]["message"], "pong");

    // The listening socket, the WebSocket client and the plain connection, once it is accepted.
    std::vector<OpenDescriptor> sockets;
    for (int attempt = 0; attempt < 100 && sockets.size() < 3; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sockets.clear();
        for (const auto& descriptor : open_descriptors(agent.pid())) {
            if (descriptor.target.starts_with("socket:")) sockets.push_back(descriptor);
        }
    }
    EXPECT_GE(sockets.size(), 3u);
    for (const auto& socket : sockets) {
        EXPECT_TRUE(socket.close_on_exec) << "fd " << socket.fd << " " << socket.target;
    }
}

TEST(AgentProcessTest, RunningOutOfDescriptorsPausesAcceptingAndSaysSoOnce) {
    TempDir dir;
    AgentProcess agent(agent_args(dir.path()), ProcessSetup{.open_files_limit = 24});
    const auto port = agent.wait_for_port();
    // Reading the login shell's PATH holds a pipe for a while at start; its closing would free
    // descriptors in the middle of the shortage.
    ASSERT_TRUE(agent.wait_for_line(std::regex("search path is ready")));

    // Idle connections hold the agent's descriptors until it has none left for the next one.
    boost::asio::io_context io;
    std::vector<boost::asio::ip::tcp::socket> idle;
    for (int i = 0; i < 40; ++i) {
        idle.emplace_back(io).connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    }
    ASSERT_TRUE(agent.wait_for_line(std::regex("Accepting a connection failed")));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    idle.clear();

    // Once descriptors are free again the agent serves as before.
    ASSERT_TRUE(agent.wait_for_line(std::regex("Accepting connections again")));
    WsTestClient client(port);
    EXPECT_EQ(client.call("ping")["result"]["message"], "pong");
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.wait_for_exit(), 0);
    // One warning per shortage: a descriptor freed for a moment can end one shortage and begin
    // another, but a shortage never warns twice.
    const std::string output = agent.all_output();
    std::istringstream lines(output);
    int failures = 0;
    bool short_of_descriptors = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Accepting a connection failed") != std::string::npos) {
            EXPECT_FALSE(short_of_descriptors) << "a second warning in one shortage:\n" << output;
            short_of_descriptors = true;
            ++failures;
        } else if (line.find("Accepting connections again") != std::string::npos) {
            short_of_descriptors = false;
        }
    }
    EXPECT_GE(failures, 1) << output;
    EXPECT_FALSE(short_of_descriptors) << output;
}

class AgentWithServerTest : public ::testing::Test {
protected:
    // Stores a configuration with one fixture server that also starts a grandchild, starts the
    // agent (which runs the server without any link) and answers the server's process group
    // once the grandchild runs too.
    pid_t start_agent_with_server(std::vector<std::string> fixture_args) {
        fixture_args.push_back("--spawn-child");
        std::ofstream(dir_.path() / "edge_config.json")
            << TestJson{{"id", "edge-with-a-server"},
                        {"installedMCPs", {{"fix", {{"serverId", "fix"}, {"id", "fix"}}}}},
                        {"mcp_json",
                         {{"mcpServers", {{"fix", servers::test::fixture_launch(fixture_args)}}}}}}
                   .dump();
        // A quick login shell: the servers' PATH is read from it before anything starts.
        agent_.emplace(agent_args(dir_.path()), ProcessSetup{.environment = {{"SHELL", "/bin/sh"}}});
        static const std::regex started("MCP server fix started \\(pid ([0-9]+)\\)");
        const auto line = agent_->wait_for_line(started);
        if (!line) throw std::runtime_error("the agent did not start the server");
        std::smatch match;
        std::regex_search(*line, match, started);
        const pid_t group = std::stoi(match[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (group_members(group).size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return group;
    }

    TempDir dir_;
    std::optional<AgentProcess> agent_;
};

TEST_F(AgentWithServerTest, NoServerProcessOutlivesAnAgentKilledWithSigkill) {
    const pid_t group = start_agent_with_server({});
    ASSERT_EQ(group_members(group).size(), 2u) << "the server and its grandchild run";
    agent_->signal(SIGKILL);
    ASSERT_TRUE(agent_->wait_for_exit().has_value());
    EXPECT_TRUE(wait_for_no_members(group, std::chrono::seconds(3)));
}

TEST_F(AgentWithServerTest, SigtermStopsEvenAServerThatIgnoresStdinAndSigtermWithinFiveSeconds) {
    const pid_t group = start_agent_with_server({"--ignore-eof", "--ignore-sigterm"});
    ASSERT_EQ(group_members(group).size(), 2u);
    const auto started = std::chrono::steady_clock::now();
    agent_->signal(SIGTERM);
    EXPECT_EQ(agent_->wait_for_exit(std::chrono::seconds(6)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(group_members(group).empty());
    EXPECT_NE(agent_->all_output().find("Every MCP server has stopped"), std::string::npos);
}

TEST_F(AgentWithServerTest, AGrandchildThatLeftTheServersGroupDoesNotOutliveAnAgentKilledWithSigkill) {
    std::ofstream(dir_.path() / "edge_config.json")
        << TestJson{{"id", "edge-with-an-escaper"},
                    {"installedMCPs", {{"bad", {{"serverId", "bad"}, {"id", "bad"}}}}},
                    {"mcp_json", {{"mcpServers", {{"bad", servers::test::hostile_launch("setsid")}}}}}}
               .dump();
    agent_.emplace(agent_args(dir_.path()), ProcessSetup{.environment = {{"SHELL", "/bin/sh"}}});
    static const std::regex started("MCP server bad started \\(pid ([0-9]+)\\)");
    const auto line = agent_->wait_for_line(started);
    ASSERT_TRUE(line.has_value());
    std::smatch match;
    std::regex_search(*line, match, started);
    const pid_t server = std::stoi(match[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (children_outside_group(server).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto escaped = children_outside_group(server);
    ASSERT_EQ(escaped.size(), 1u) << "the server's grandchild in a session of its own";
    const pid_t grandchild = escaped[0];

    agent_->signal(SIGKILL);
    ASSERT_TRUE(agent_->wait_for_exit().has_value());
    const auto gone_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (::kill(grandchild, 0) == 0 && std::chrono::steady_clock::now() < gone_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const bool survived = ::kill(grandchild, 0) == 0 && group_members(::getpgid(grandchild)).size() == 1;
    if (survived) ::kill(grandchild, SIGKILL);
    EXPECT_FALSE(survived);
}

}  // namespace
}  // namespace orbitdesk::agent
