#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/process.hpp>
#include <fstream>
#include <regex>

#include "../support/temp_dir.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {
namespace {

using test::TempDir;

namespace bp = boost::process;
namespace asio = boost::asio;

const std::filesystem::path kAgentExecutable =
    std::filesystem::path(ORBITDESK_BINARY_DIR) / "orbitdesk-edge-sidecar";

// The built executable run as a child process, its standard output and error read line by line.
class AgentProcess {
public:
    explicit AgentProcess(std::vector<std::string> args)
        : output_(io_),
          child_(kAgentExecutable.string(), bp::args(std::move(args)), (bp::std_out & bp::std_err) > output_,
                 bp::std_in < bp::null, io_) {}

    ~AgentProcess() {
        if (child_.running()) {
            ::kill(child_.id(), SIGKILL);
            child_.wait();
        }
    }

    // The port from the "listening on 127.0.0.1:PORT" line; throws when it does not come.
    std::uint16_t wait_for_port() {
        static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        for (;;) {
            auto line = read_line();
            if (!line) throw std::runtime_error("the agent printed no listening line:\n" + text_);
            std::smatch match;
            if (std::regex_search(*line, match, listening)) {
                return static_cast<std::uint16_t>(std::stoi(match[1]));
            }
        }
    }

    void signal(int number) { ::kill(child_.id(), number); }

    // The exit code once the process ended within the wait, else nothing.
    std::optional<int> wait_for_exit(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (child_.running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (child_.running()) return std::nullopt;
        child_.wait();
        return child_.exit_code();
    }

    // Everything printed so far and up to the end of the output.
    std::string all_output() {
        while (read_line()) {
        }
        return text_;
    }

private:
    std::optional<std::string> read_line() {
        bool done = false;
        boost::system::error_code result;
        asio::async_read_until(output_, buffer_, '\n', [&](boost::system::error_code error, std::size_t) {
            result = error;
            done = true;
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(10));
        if (!done || result) {
            if (!done) output_.cancel();
            io_.restart();
            io_.poll();
            return std::nullopt;
        }
        std::istream in(&buffer_);
        std::string line;
        std::getline(in, line);
        text_ += line + "\n";
        return line;
    }

    asio::io_context io_;
    bp::async_pipe output_;
    asio::streambuf buffer_;
    std::string text_;
    bp::child child_;
};

std::vector<std::string> agent_args(const std::filesystem::path& data_dir) {
    return {"--port", "0", "--data-dir", data_dir.string()};
}

TEST(AgentProcessTest, SigtermClosesClientsAndExitsCleanly) {
    TempDir dir;
    AgentProcess agent(agent_args(dir.path()));
    WsTestClient client(agent.wait_for_port(), "orbitdesk://localhost");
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

TEST(AgentProcessTest, BadArgumentsAreRefusedWithUsage) {
    TempDir dir;
    AgentProcess agent({"--port", "70000", "--data-dir", dir.path().string()});
    EXPECT_EQ(agent.wait_for_exit(), 2);
    const auto output = agent.all_output();
    EXPECT_NE(output.find("invalid port"), std::string::npos) << output;
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
}

}  // namespace
}  // namespace orbitdesk::agent
