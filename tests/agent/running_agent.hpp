#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "agent/edge_agent.hpp"
#include "ws_test_client.hpp"

namespace orbitdesk::agent {

// An agent served on its own thread of this test process, on a free port, logging into a buffer.
class RunningAgent {
public:
    explicit RunningAgent(AgentOptions options) {
        options.port = 0;
        log_ = std::make_shared<spdlog::logger>("agent-under-test",
                                                std::make_shared<spdlog::sinks::ostream_sink_mt>(log_text_));
        log_->set_level(spdlog::level::trace);
        auto agent = EdgeAgent::create(options, log_);
        if (!agent) throw std::runtime_error("agent did not start: " + agent.error());
        agent_ = std::move(agent).value();
        thread_ = std::thread([this] { agent_->run(); });
    }
    ~RunningAgent() { stop(); }
    RunningAgent(const RunningAgent&) = delete;
    RunningAgent& operator=(const RunningAgent&) = delete;

    [[nodiscard]] std::uint16_t port() const { return agent_->port(); }

    // Stops the agent and waits for its thread; its log is complete afterwards.
    void stop() {
        if (!thread_.joinable()) return;
        agent_->stop();
        thread_.join();
    }

    // Everything the agent logged; call after stop().
    [[nodiscard]] std::string log_text() const { return log_text_.str(); }

private:
    std::ostringstream log_text_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<EdgeAgent> agent_;
    std::thread thread_;
};

inline AgentOptions options_for(const std::filesystem::path& data_dir,
                                std::optional<std::filesystem::path> keys_file = std::nullopt) {
    AgentOptions options;
    options.data_dir = data_dir;
    options.keys_file = std::move(keys_file);
    options.launch_token = kTestLaunchToken;
    // Servers start from the test's own PATH; a login shell here only slows every test down.
    options.servers.login_shell_limit = std::chrono::milliseconds(0);
    // The desktop's keyring is not the tests' to fill: secrets go to the data folder's file.
    options.use_keyring = false;
    return options;
}

}  // namespace orbitdesk::agent
