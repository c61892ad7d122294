#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "agent/agent_log.hpp"
#include "agent/agent_options.hpp"
#include "agent/connection_caps.hpp"
#include "agent/edge_agent.hpp"

int main(int argc, char** argv) {
    using namespace orbitdesk::agent;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_agent_options(args, orbitdesk::process_env);
    // Read once: the programs the agent starts must neither inherit the token nor read it from
    // /proc/PID/environ of the agent or of the watchdog forked below.
    erase_launch_token_from_environment();
    if (!options) {
        std::cerr << "orbitdesk-edge-sidecar: " << options.error() << "\n" << agent_usage();
        return 2;
    }
    if (options.value().show_help) {
        std::cout << agent_usage();
        return 0;
    }
    // A supervisor that goes away closes our output pipe; that must not kill the agent.
    std::signal(SIGPIPE, SIG_IGN);
    // Every descriptor the system allows: the connection caps are sized from it.
    raise_open_files_limit();
    // Forked while this process has one thread; it ends the servers' groups if we are killed.
    const auto watchdog = orbitdesk::agent::servers::GroupWatchdog::start();
    AgentOptions agent_options = options.value();
    agent_options.server_groups = watchdog.get();
    agent_options.stop_on_signals = true;

    auto log = make_agent_logger();
    auto agent = EdgeAgent::create(agent_options, log);
    if (!agent) {
        log->critical("Cannot start the agent: {}", agent.error());
        return 1;
    }
    agent.value()->run();
    log->info("Agent stopped");
    return 0;
}
