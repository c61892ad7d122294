#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ai_client_files.hpp"
#include "agent/gateway/mcp_protocol.hpp"
#include "agent/gateway/shell_command.hpp"
#include "agent/servers/group_watchdog.hpp"
#include "agent/servers/supervisor_options.hpp"
#include "common/environment.hpp"
#include "common/result.hpp"

namespace orbitdesk::agent {

inline constexpr std::uint16_t kDefaultPort = 9528;
inline constexpr const char* kKeysFileEnv = "ORBITDESK_AGENT_KEYS_FILE";
// Set by the shell that launches the agent; main() removes it from the environment once read.
inline constexpr const char* kLaunchTokenEnv = "ORBITDESK_AGENT_TOKEN";

struct AgentOptions {
    std::uint16_t port = kDefaultPort;  // 0 lets the system pick a free port
    std::optional<std::filesystem::path> keys_file;
    std::filesystem::path data_dir;
    // With a launch token only the app's page presenting it may connect; without one only these.
    std::optional<std::string> launch_token;
    std::vector<std::string> allowed_origins;
    bool show_help = false;
    // Where the AI clients' files are (from HOME and XDG_CONFIG_HOME); none without a home.
    std::optional<AiClientFolders> ai_client_folders;
    // Limits of the MCP gateway; tests shorten them.
    gateway::GatewayOptions gateway;
    gateway::ShellLimits shell_limits;
    // Not on the command line: tests shorten the servers' time limits.
    servers::SupervisorOptions servers;
    // The watchdog that kills the servers' and shell commands' groups if the agent dies; none in
    // tests that run the agent inside the test process.
    servers::GroupRegistry* server_groups = nullptr;
    // SIGINT and SIGTERM stop the agent cleanly, its servers in parallel: set by the executable;
    // tests that run the agent in-process call stop() instead.
    bool stop_on_signals = false;
};

// $XDG_DATA_HOME/com.orbitdesk.edge/agent, else $HOME/.local/share/com.orbitdesk.edge/agent. Like the
// shell, the agent refuses to guess: with neither variable an absolute path this is an error.
Result<std::filesystem::path> default_data_dir(const EnvLookup& env);

// Accepts "--port N", "--keys-file PATH", "--data-dir PATH", repeatable "--allow-origin ORIGIN"
// (also as "--opt=value") and "--help". The keys file falls back to the environment variable
// ORBITDESK_AGENT_KEYS_FILE; the launch token comes from ORBITDESK_AGENT_TOKEN only.
Result<AgentOptions> parse_agent_options(std::span<const std::string_view> args, const EnvLookup& env);

std::string agent_usage();

// Overwrites the launch token's value where the environment holds it, then removes the variable.
// unsetenv alone leaves the bytes in the block the kernel shows as /proc/PID/environ, which a
// program the agent starts could read. Call before any thread starts or any process is forked.
void erase_launch_token_from_environment();

}  // namespace orbitdesk::agent
